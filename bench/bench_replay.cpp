// The main job against its baseline, in the same process and the same run:
// replaying the execution stage of a recording against making the same
// OpenCL calls directly. The application opens the driver itself and calls
// its functions; it reports each call to the library (the shared library,
// as it ships), whose replay then re-issues them on objects of its own.
//
// Built twice: bench_replay runs on the real driver (PoCL, held to one
// worker thread; with POCL_DEVICES=basic, none), bench_replay_null re-executes itself with the null driver first
// on the library path, so that the difference per command is the library's
// own cost. Each step's times are medians over the iterations; replay and
// direct alternate which goes first.
#include <CL/cl.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Compare.h"
#include "vopa.h"
#include "vopa_attach.h"

using bench::Clock;

namespace {

constexpr size_t kItems = 64;
constexpr size_t kBytes = kItems * sizeof(float);
const char* kSource =
    "__kernel void bump(__global float* a, float b) { a[get_global_id(0)] += b; }\n";

// What one recorded step holds.
enum class EWork { Launch, ArgLaunch, WriteArgLaunchRead, Arg, Write, Read };

struct SWork {
  EWork work;
  const char* name;
  int commands;  // per step
};
constexpr SWork kWorks[] = {
    {EWork::Launch, "Launch", 1},
    {EWork::ArgLaunch, "ArgLaunch", 2},
    {EWork::WriteArgLaunchRead, "WriteArgLaunchRead", 4},
    {EWork::Arg, "Arg", 1},
    {EWork::Write, "Write", 1},
    {EWork::Read, "Read", 1},
};

#ifdef VOPA_BENCH_NULL_DRIVER_DIR
// The name the library's first candidate has: the same file through the
// same library path.
const char kDriverLibrary[] = "libPVROCL.so";
#else
const char kDriverLibrary[] = "libOpenCL.so";
#endif

void* Driver() {
  static void* library = dlopen(kDriverLibrary, RTLD_NOW);
  return library;
}

template <class Fn>
Fn Entry(Fn, const char* name) {
  void* symbol = Driver() ? dlsym(Driver(), name) : nullptr;
  Fn fn = nullptr;
  static_assert(sizeof(fn) == sizeof(symbol), "function and object pointers differ in size");
  std::memcpy(&fn, &symbol, sizeof(fn));
  return fn;
}
#define ENTRY(name) decltype(&::name) name = Entry(&::name, #name)

// The driver as the application calls it.
struct SDriver {
  ENTRY(clGetPlatformIDs);
  ENTRY(clGetDeviceIDs);
  ENTRY(clGetDeviceInfo);
  ENTRY(clCreateContext);
  ENTRY(clCreateCommandQueue);
  ENTRY(clCreateBuffer);
  ENTRY(clCreateProgramWithSource);
  ENTRY(clBuildProgram);
  ENTRY(clCreateKernel);
  ENTRY(clSetKernelArg);
  ENTRY(clEnqueueNDRangeKernel);
  ENTRY(clEnqueueWriteBuffer);
  ENTRY(clEnqueueReadBuffer);
  ENTRY(clFinish);
};
#undef ENTRY

// The application's objects, made once per process through the driver.
struct SApplication {
  SDriver cl;
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  cl_mem buffers[2] = {};
  cl_program program = nullptr;
  cl_kernel kernel = nullptr;
  float in[2][kItems] = {};
  float out[2][kItems] = {};
  cl_uint computeUnits = 0;
  char deviceName[256] = {};
  std::string error;

  bool Make() {
    cl_int err = CL_SUCCESS;
    if (!cl.clFinish) return Fail("the driver cannot be opened");
    if (cl.clGetPlatformIDs(1, &platform, nullptr) != CL_SUCCESS) return Fail("no platform");
    if (cl.clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) return Fail("no device");
    cl.clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof(computeUnits), &computeUnits, nullptr);
    cl.clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(deviceName) - 1, deviceName, nullptr);
    context = cl.clCreateContext(nullptr, 1, &device, nullptr, nullptr, &err);
    if (err != CL_SUCCESS) return Fail("clCreateContext");
    queue = cl.clCreateCommandQueue(context, device, 0, &err);
    if (err != CL_SUCCESS) return Fail("clCreateCommandQueue");
    for (cl_mem& buffer : buffers) {
      buffer = cl.clCreateBuffer(context, CL_MEM_READ_WRITE, kBytes, nullptr, &err);
      if (err != CL_SUCCESS) return Fail("clCreateBuffer");
    }
    program = cl.clCreateProgramWithSource(context, 1, &kSource, nullptr, &err);
    if (err != CL_SUCCESS) return Fail("clCreateProgramWithSource");
    if (cl.clBuildProgram(program, 1, &device, "", nullptr, nullptr) != CL_SUCCESS) return Fail("clBuildProgram");
    kernel = cl.clCreateKernel(program, "bump", &err);
    if (err != CL_SUCCESS) return Fail("clCreateKernel");
    const float b = 1.0f;
    if (cl.clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffers[0]) != CL_SUCCESS ||
        cl.clSetKernelArg(kernel, 1, sizeof(b), &b) != CL_SUCCESS)
      return Fail("clSetKernelArg");
    return true;
  }
  bool Fail(const char* what) {
    error = what;
    return false;
  }
};

SApplication& Application() {
  static SApplication* app = [] {
    auto* a = new SApplication;
    a->Make();
    return a;
  }();
  return *app;
}

constexpr size_t kGlobal = kItems;

// One step of the work, made directly (buffer x of the two).
void DirectStep(const SApplication& a, EWork work, int x) {
  cl_mem buffer = a.buffers[x];
  switch (work) {
    case EWork::Launch:
      a.cl.clEnqueueNDRangeKernel(a.queue, a.kernel, 1, nullptr, &kGlobal, nullptr, 0, nullptr, nullptr);
      return;
    case EWork::ArgLaunch:
      a.cl.clSetKernelArg(a.kernel, 0, sizeof(cl_mem), &buffer);
      a.cl.clEnqueueNDRangeKernel(a.queue, a.kernel, 1, nullptr, &kGlobal, nullptr, 0, nullptr, nullptr);
      return;
    case EWork::WriteArgLaunchRead:
      a.cl.clEnqueueWriteBuffer(a.queue, buffer, CL_FALSE, 0, kBytes, a.in[x], 0, nullptr, nullptr);
      a.cl.clSetKernelArg(a.kernel, 0, sizeof(cl_mem), &buffer);
      a.cl.clEnqueueNDRangeKernel(a.queue, a.kernel, 1, nullptr, &kGlobal, nullptr, 0, nullptr, nullptr);
      a.cl.clEnqueueReadBuffer(a.queue, buffer, CL_FALSE, 0, kBytes, const_cast<float*>(a.out[x]), 0, nullptr, nullptr);
      return;
    case EWork::Arg:
      a.cl.clSetKernelArg(a.kernel, 0, sizeof(cl_mem), &buffer);
      return;
    case EWork::Write:
      a.cl.clEnqueueWriteBuffer(a.queue, buffer, CL_FALSE, 0, kBytes, a.in[x], 0, nullptr, nullptr);
      return;
    case EWork::Read:
      a.cl.clEnqueueReadBuffer(a.queue, buffer, CL_FALSE, 0, kBytes, const_cast<float*>(a.out[x]), 0, nullptr, nullptr);
      return;
  }
}

// The same step as the application reports it.
void RecordStep(ZQProgram* exec, const SApplication& a, EWork work, int x) {
  cl_mem buffer = a.buffers[x];
  auto arg = [&] { Vopa_AttachclSetKernelArg(exec, a.kernel, 0, sizeof(cl_mem), &buffer); };
  auto launch = [&] {
    Vopa_AttachclEnqueueNDRangeKernel(exec, a.queue, a.kernel, 1, nullptr, &kGlobal, nullptr, 0, nullptr, nullptr);
  };
  auto write = [&] {
    Vopa_AttachclEnqueueWriteBuffer(exec, a.queue, buffer, CL_FALSE, 0, kBytes, a.in[x], 0, nullptr, nullptr);
  };
  auto read = [&] {
    Vopa_AttachclEnqueueReadBuffer(exec, a.queue, buffer, CL_FALSE, 0, kBytes, const_cast<float*>(a.out[x]), 0,
                                   nullptr, nullptr);
  };
  switch (work) {
    case EWork::Launch: launch(); return;
    case EWork::ArgLaunch: arg(); launch(); return;
    case EWork::WriteArgLaunchRead: write(); arg(); launch(); read(); return;
    case EWork::Arg: arg(); return;
    case EWork::Write: write(); return;
    case EWork::Read: read(); return;
  }
}

// A recording of the application's set-up (initialisation stage), n steps
// (execution stage) and a finish (end stage, so that the issue time and the
// whole time can be told apart), inserted into a handle whose
// initialisation stage has run.
class CReplay {
 public:
  CReplay(const SApplication& a, EWork work, int steps) {
    Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &m_tree);
    ZQProgram* init = nullptr;
    ZQProgram* exec = nullptr;
    ZQProgram* end = nullptr;
    Vopa_TreeNodeCreate(ZQ_PROGRAM_INIT, &init);
    Vopa_TreeNodeCreate(ZQ_PROGRAM_EXECUTE, &exec);
    Vopa_TreeNodeCreate(ZQ_PROGRAM_END, &end);
    Vopa_TreeNodeAttachNode(m_tree, reinterpret_cast<ZQObject*>(init));
    Vopa_TreeNodeAttachNode(m_tree, reinterpret_cast<ZQObject*>(exec));
    Vopa_TreeNodeAttachNode(m_tree, reinterpret_cast<ZQObject*>(end));

    Vopa_AttachclCreateContext(init, nullptr, 1, &a.device, a.context);
    Vopa_AttachclCreateCommandQueue(init, a.context, a.device, 0, a.queue);
    for (cl_mem buffer : a.buffers) Vopa_AttachclCreateBuffer(init, a.context, CL_MEM_READ_WRITE, kBytes, nullptr, buffer);
    Vopa_AttachclCreateProgramWithSource(init, a.context, 1, &kSource, nullptr, a.program);
    Vopa_AttachclBuildProgram(init, a.program, 1, &a.device, "");
    Vopa_AttachclCreateKernel(init, a.program, "bump", a.kernel);
    const float b = 1.0f;
    Vopa_AttachclSetKernelArg(init, a.kernel, 0, sizeof(cl_mem), &a.buffers[0]);
    Vopa_AttachclSetKernelArg(init, a.kernel, 1, sizeof(b), &b);

    for (int x = 0; x < 2; ++x) {
      Vopa_TreeNodeAttachHostPtr(exec, E_VOPA_HOST_SOURCE_INPUT, x, const_cast<float*>(a.in[x]), kBytes);
      Vopa_TreeNodeAttachHostPtr(exec, E_VOPA_HOST_SOURCE_OUTPUT, x, const_cast<float*>(a.out[x]), kBytes);
    }
    for (int i = 0; i < steps; ++i) RecordStep(exec, a, work, i & 1);
    Vopa_AttachclFinish(end, a.queue);
    Vopa_TreeNodeRelease(end);
    Vopa_TreeNodeRelease(exec);
    Vopa_TreeNodeRelease(init);

    Vopa_CreateHandle(&m_handle);
    Vopa_InsertTreeNode(m_handle, m_tree);  // the handle takes the reference
    for (int x = 0; x < 2; ++x) {
      Vopa_SetHostPtr(m_handle, m_tree, E_VOPA_HOST_SOURCE_INPUT, x, m_in[x]);
      Vopa_SetHostPtr(m_handle, m_tree, E_VOPA_HOST_SOURCE_OUTPUT, x, m_out[x]);
    }
    m_initResult = Vopa_Run(m_handle, ZQ_PROGRAM_INIT, m_tree);
  }
  // The replay's own driver objects stay until the process ends: the end
  // stage only finishes the queue.
  ~CReplay() { Vopa_ReleaseHandle(m_handle); }
  CReplay(const CReplay&) = delete;
  CReplay& operator=(const CReplay&) = delete;

  uint32_t InitResult() const { return m_initResult; }
  uint32_t Issue() { return Vopa_Run(m_handle, ZQ_PROGRAM_EXECUTE, m_tree); }
  uint32_t Finish() { return Vopa_Run(m_handle, ZQ_PROGRAM_END, m_tree); }

 private:
  ZQProgram* m_tree = nullptr;
  void* m_handle = nullptr;
  uint32_t m_initResult = 0;
  float m_in[2][kItems] = {};
  float m_out[2][kItems] = {};
};

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_Replay(benchmark::State& state, SWork work) {
  SApplication& a = Application();
  if (!a.error.empty()) return state.SkipWithError(a.error.c_str());
  const int steps = static_cast<int>(state.range(0));
  CReplay replay(a, work.work, steps);
  if (replay.InitResult() != 0) return state.SkipWithError("the initialisation stage failed");

  std::vector<double> replayIssue, replayWhole, directIssue, directWhole;
  bool replayFirst = true;
  for (auto _ : state) {
    double rIssue = 0, rWhole = 0, dIssue = 0, dWhole = 0;
    auto runReplay = [&] {
      const Clock::time_point t0 = Clock::now();
      const uint32_t issued = replay.Issue();
      const Clock::time_point t1 = Clock::now();
      const uint32_t finished = replay.Finish();
      const Clock::time_point t2 = Clock::now();
      if (issued != 0 || finished != 0) state.SkipWithError("the replay failed");
      rIssue = Seconds(t0, t1);
      rWhole = Seconds(t0, t2);
    };
    auto runDirect = [&] {
      const Clock::time_point t0 = Clock::now();
      for (int i = 0; i < steps; ++i) DirectStep(a, work.work, i & 1);
      const Clock::time_point t1 = Clock::now();
      a.cl.clFinish(a.queue);
      const Clock::time_point t2 = Clock::now();
      dIssue = Seconds(t0, t1);
      dWhole = Seconds(t0, t2);
    };
    if (replayFirst) {
      runReplay();
      runDirect();
    } else {
      runDirect();
      runReplay();
    }
    replayFirst = !replayFirst;
    state.SetIterationTime(rWhole);
    replayIssue.push_back(rIssue);
    replayWhole.push_back(rWhole);
    directIssue.push_back(dIssue);
    directWhole.push_back(dWhole);
  }
  const double commands = static_cast<double>(steps) * work.commands;
  const double rI = bench::Median(replayIssue), rW = bench::Median(replayWhole);
  const double dI = bench::Median(directIssue), dW = bench::Median(directWhole);
  state.counters["issue_ratio"] = dI > 0 ? rI / dI : 0;
  state.counters["whole_ratio"] = dW > 0 ? rW / dW : 0;
  state.counters["replay_issue_ns_per_cmd"] = rI / commands * 1e9;
  state.counters["direct_issue_ns_per_cmd"] = dI / commands * 1e9;
  state.counters["added_ns_per_cmd"] = (rI - dI) / commands * 1e9;
}

void RegisterAll() {
  for (const SWork& work : kWorks) {
    const std::string name = std::string("BM_Replay/") + work.name;
    benchmark::RegisterBenchmark(name.c_str(), &BM_Replay, work)
        ->Arg(1000)
        ->Arg(10000)
        ->UseManualTime()
        ->Unit(benchmark::kMicrosecond);
  }
}

size_t ThreadCount() {
  size_t n = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++n;
    closedir(tasks);
  }
  return n;
}

// The driver's file, as the application opened it.
std::string DriverFile() {
  Dl_info info{};
  void* symbol = Driver() ? dlsym(Driver(), "clFinish") : nullptr;
  if (!symbol || !dladdr(symbol, &info) || !info.dli_fname) return "none";
  return info.dli_fname;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef VOPA_BENCH_NULL_DRIVER_DIR
  // The library path is read when the process starts: run again with the
  // null driver in front.
  if (!std::getenv("VOPA_BENCH_NULL_DRIVER")) {
    const char* old = std::getenv("LD_LIBRARY_PATH");
    std::string path = VOPA_BENCH_NULL_DRIVER_DIR;
    if (old && *old) path += std::string(":") + old;
    setenv("LD_LIBRARY_PATH", path.c_str(), 1);
    setenv("VOPA_BENCH_NULL_DRIVER", "1", 1);
    execv("/proc/self/exe", argv);
    std::perror("bench_replay_null: exec");
    return 1;
  }
#else
  // One driver thread, read when the driver starts. POCL_DEVICES=basic
  // instead runs every command on the calling thread as it is issued.
  setenv("POCL_MAX_PTHREAD_COUNT", "1", 0);
#endif
  // The replay's warnings (one per run) are not part of the measure.
  Vopa_SetDebugLevel(1);
  const std::string driver = DriverFile();
#ifdef VOPA_BENCH_NULL_DRIVER_DIR
  if (driver.find(VOPA_BENCH_NULL_DRIVER_DIR) != 0) {
    std::fprintf(stderr, "bench_replay_null: opened %s, not the null driver\n", driver.c_str());
    return 1;
  }
#endif
  benchmark::AddCustomContext("driver", driver);
  benchmark::AddCustomContext("device", Application().deviceName);
  benchmark::AddCustomContext("compute_units", std::to_string(Application().computeUnits));
  // The driver's threads have started with its context: with one worker
  // the process has two, with the basic device one.
  benchmark::AddCustomContext("process_threads", std::to_string(ThreadCount()));
  benchmark::Initialize(&argc, argv);
  RegisterAll();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
