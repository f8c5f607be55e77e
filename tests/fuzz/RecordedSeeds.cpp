// The application's side of the recorded seeds: plain OpenCL calls on the
// library's interposition functions, which call the driver and record each
// call on the top program of the thread's program stack through its
// Vopa_Attachcl* function. The calls only the object-model interface
// records (the Arm import, the device copy kernel) go through
// ZQProgram_AttachCL* beside the driver call.
#include "fuzz/RecordedSeeds.h"

#include <sys/mman.h>
#include <unistd.h>

#include <CL/cl_ext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Config.h"
#include "Program.h"
#include "cl/OpenCL.h"
#include "vopa.h"
#include "vopa_attach.h"
#include "zq_object.h"
#include "zq_program_cl.h"
#include "zq_program_stack.h"

namespace vopa_fuzz {

using namespace ZQ;

void FillTensor(void* bytes, size_t size) {
  auto* b = static_cast<u8*>(bytes);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<u8>(i * 7 + 1);
}

namespace {

// A recording must not go on past a call that failed: the seed would not
// be what it claims.
#define REQUIRE_CL(call)                                                                        \
  do {                                                                                          \
    const cl_int status_ = (call);                                                              \
    if (status_ != CL_SUCCESS) {                                                                \
      std::fprintf(stderr, "make_corpus: %s:%d: %s is %d\n", __FILE__, __LINE__, #call, status_); \
      std::exit(1);                                                                             \
    }                                                                                           \
  } while (0)

#define REQUIRE_OK(call)                                                                              \
  do {                                                                                                \
    const u32 result_ = (call);                                                                       \
    if (result_ != ZQ_OK) {                                                                           \
      std::fprintf(stderr, "make_corpus: %s:%d: %s answers %u\n", __FILE__, __LINE__, #call, result_); \
      std::exit(1);                                                                                   \
    }                                                                                                 \
  } while (0)

template <class T>
T Created(T object, cl_int status, const char* what) {
  if (status != CL_SUCCESS || !object) {
    std::fprintf(stderr, "make_corpus: %s failed (%d)\n", what, status);
    std::exit(1);
  }
  return object;
}

// The tree of one recording: the tensors first, then one program per stage.
// The application's calls go to the stage it is in.
class CRecording {
 public:
  ~CRecording() { Leave(); }

  void Enter(CProgram* stage) {
    Leave();
    REQUIRE_OK(ZQProgramStack_Push(stage));
    m_bPushed = true;
  }
  void Leave() {
    if (m_bPushed) ZQProgramStack_Pop();
    m_bPushed = false;
  }
  // Before the stages, so that every stage finds them bound.
  void Input(i32 index, std::vector<u8>& memory, void* fdPtr = nullptr) {
    REQUIRE_OK(ZQProgram_AttachInputTensor(root.get(), index, memory.data(), static_cast<u32>(memory.size()), fdPtr));
  }
  void Output(i32 index, std::vector<u8>& memory) {
    REQUIRE_OK(
        ZQProgram_AttachOutputTensor(root.get(), index, memory.data(), static_cast<u32>(memory.size()), nullptr));
  }
  void Save(CStream& stream) {
    Leave();
    for (CProgram* stage : {init.get(), exec.get(), end.get()}) root->AttachCommand(stage);
    stream.Insert(root.get());
  }

  TRef<CProgram> root{new CProgram(ZQ_PROGRAM_ANY)};
  TRef<CProgram> init{new CProgram(ZQ_PROGRAM_INIT)};
  TRef<CProgram> exec{new CProgram(ZQ_PROGRAM_EXECUTE)};
  TRef<CProgram> end{new CProgram(ZQ_PROGRAM_END)};

 private:
  bool m_bPushed = false;
};

struct SLive {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
};

// Platform, device, context and queue, recorded in the stage entered.
SLive Open(cl_command_queue_properties properties = 0) {
  SLive live;
  REQUIRE_CL(clGetPlatformIDs(1, &live.platform, nullptr));
  REQUIRE_CL(clGetDeviceIDs(live.platform, CL_DEVICE_TYPE_ALL, 1, &live.device, nullptr));
  cl_int status = CL_SUCCESS;
  const cl_context_properties list[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(live.platform),
                                        0};
  live.context = Created(clCreateContext(list, 1, &live.device, nullptr, nullptr, &status), status, "context");
  live.queue =
      Created(clCreateCommandQueue(live.context, live.device, properties, &status), status, "command queue");
  return live;
}

void Close(const SLive& live) {
  REQUIRE_CL(clReleaseCommandQueue(live.queue));
  REQUIRE_CL(clReleaseContext(live.context));
}

cl_mem Buffer(const SLive& live, cl_mem_flags flags, size_t size, void* host = nullptr) {
  cl_int status = CL_SUCCESS;
  return Created(clCreateBuffer(live.context, flags, size, host, &status), status, "buffer");
}

cl_program Built(const SLive& live, const char* source, const char* options) {
  cl_int status = CL_SUCCESS;
  cl_program program =
      Created(clCreateProgramWithSource(live.context, 1, &source, nullptr, &status), status, "program");
  REQUIRE_CL(clBuildProgram(program, 1, &live.device, options, nullptr, nullptr));
  return program;
}

cl_kernel Kernel(cl_program program, const char* name) {
  cl_int status = CL_SUCCESS;
  return Created(clCreateKernel(program, name, &status), status, name);
}

// The arguments of kScaleSource's kernel: out = in * 3.
void SetScaleArgs(cl_kernel kernel, cl_mem in, cl_mem out) {
  const float factor = 3.0f;
  REQUIRE_CL(clSetKernelArg(kernel, 0, sizeof(cl_mem), &in));
  REQUIRE_CL(clSetKernelArg(kernel, 1, sizeof(cl_mem), &out));
  REQUIRE_CL(clSetKernelArg(kernel, 2, sizeof(factor), &factor));
}

std::vector<u8> Tensor(size_t size) {
  std::vector<u8> bytes(size);
  FillTensor(bytes.data(), size);
  return bytes;
}

const char* const kScaleSource =
    "kernel void scale(global const float* in, global float* out, float factor) {\n"
    "  size_t i = get_global_id(0) + get_global_id(1) * get_global_size(0);\n"
    "  out[i] = in[i] * factor;\n"
    "}\n";

const char* const kTwoKernelsSource =
    "// Two kernels, the second with a local scratch and a vector scalar.\n"
    "kernel void fill(global int* out, int value) { out[get_global_id(0)] = value; }\n"
    "__kernel __attribute__((reqd_work_group_size(16, 1, 1)))\n"
    "void sum(__global const float4* in, __local float4* scratch, __global float* out, uint4 shape) {\n"
    "  scratch[get_local_id(0)] = in[get_global_id(0)];\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  if (get_local_id(0) == 0) out[get_group_id(0)] = scratch[0].x * shape.x;\n"
    "}\n";

// Contexts and queues: retained in the initialisation, used and released.
void ContextsAndQueues(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open(CL_QUEUE_PROFILING_ENABLE);
  REQUIRE_CL(clRetainContext(live.context));
  REQUIRE_CL(clRetainCommandQueue(live.queue));
  r.Enter(r.exec.get());
  REQUIRE_CL(clRetainCommandQueue(live.queue));
  REQUIRE_CL(clFlush(live.queue));
  REQUIRE_CL(clFinish(live.queue));
  REQUIRE_CL(clReleaseCommandQueue(live.queue));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseCommandQueue(live.queue));
  REQUIRE_CL(clReleaseContext(live.context));
  Close(live);
  r.Save(s);
}

// Buffers of every host-memory kind, images and a dma-buf import; the
// buffer-to-image copy that fills one from the other.
void Memory(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256), fdInput = Tensor(256), output = Tensor(256);
  int fd = memfd_create("vopa-seed", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, 256) != 0) std::exit(1);
  r.Input(0, input);
  r.Input(1, fdInput, &fd);
  r.Output(0, output);
  r.Enter(r.init.get());
  const SLive live = Open();
  static const u8 kStatic[64] = {3, 1, 4, 1, 5, 9, 2, 6};
  REQUIRE_OK(ZQProgram_AttachStaticData(r.init.get(), kStatic, sizeof(kStatic)));
  cl_mem plain = Buffer(live, CL_MEM_READ_WRITE, 256);
  cl_mem used = Buffer(live, CL_MEM_READ_WRITE | CL_MEM_USE_HOST_PTR, 256, input.data());
  cl_mem copied = Buffer(live, CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, sizeof(kStatic), const_cast<u8*>(kStatic));
  cl_int status = CL_SUCCESS;
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 8;
  desc.image_height = 8;
  const cl_image_format rgba = {CL_RGBA, CL_UNORM_INT8};
  cl_mem image = Created(clCreateImage(live.context, CL_MEM_READ_WRITE, &rgba, &desc, nullptr, &status), status,
                         "image");
  const cl_image_format red = {CL_R, CL_FLOAT};
  cl_mem overOutput = Created(
      clCreateImage(live.context, CL_MEM_READ_ONLY | CL_MEM_USE_HOST_PTR, &red, &desc, output.data(), &status),
      status, "image over host memory");
  const cl_import_properties_arm dmaBuf[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
  cl_mem imported = Created(COpenCL::clImportMemoryARM(live.context, CL_MEM_READ_WRITE, dmaBuf, &fd, 256, &status),
                            status, "dma-buf import");
  REQUIRE_OK(ZQProgram_AttachCLImportMemory(r.init.get(), live.context, CL_MEM_READ_WRITE, dmaBuf, &fd, 256,
                                            imported));
  r.Enter(r.exec.get());
  const size_t origin[3] = {0, 0, 0}, region[3] = {8, 8, 1};
  cl_event copiedEvent = nullptr;
  REQUIRE_CL(clEnqueueCopyBufferToImage(live.queue, plain, image, 0, origin, region, 0, nullptr, &copiedEvent));
  REQUIRE_CL(clWaitForEvents(1, &copiedEvent));
  REQUIRE_CL(clReleaseEvent(copiedEvent));
  r.Enter(r.end.get());
  for (cl_mem mem : {overOutput, image, imported, copied, used, plain}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
  close(fd);
}

// A host import over an input tensor.
void HostImport(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256);
  r.Input(0, input);
  r.Enter(r.init.get());
  const SLive live = Open();
  const cl_import_properties_arm host[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_HOST_ARM, 0};
  cl_int status = CL_SUCCESS;
  cl_mem imported = Created(
      COpenCL::clImportMemoryARM(live.context, CL_MEM_READ_WRITE, host, input.data(), 256, &status), status,
      "host import");
  REQUIRE_OK(ZQProgram_AttachCLImportMemory(r.init.get(), live.context, CL_MEM_READ_WRITE, host, input.data(), 256,
                                            imported));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseMemObject(imported));
  Close(live);
  r.Save(s);
}

// Programs from two sources and from the driver's binary of one, built
// with and without options; one more source program is turned into a
// binary one by the record interface while it is alive.
void Programs(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  const char* parts[] = {kScaleSource, kTwoKernelsSource};
  const size_t lengths[] = {std::strlen(kScaleSource), 0};
  cl_int status = CL_SUCCESS;
  cl_program fromSource =
      Created(clCreateProgramWithSource(live.context, 2, parts, lengths, &status), status, "two-part program");
  REQUIRE_CL(clBuildProgram(fromSource, 1, &live.device, "-DSCALE=2 -cl-fast-relaxed-math", nullptr, nullptr));
  size_t size = 0;
  REQUIRE_CL(clGetProgramInfo(fromSource, CL_PROGRAM_BINARY_SIZES, sizeof(size), &size, nullptr));
  std::vector<unsigned char> binary(size);
  unsigned char* address = binary.data();
  REQUIRE_CL(clGetProgramInfo(fromSource, CL_PROGRAM_BINARIES, sizeof(address), &address, nullptr));
  const unsigned char* binaries[] = {binary.data()};
  cl_int binaryStatus = CL_SUCCESS;
  cl_program fromBinary = Created(
      clCreateProgramWithBinary(live.context, 1, &live.device, &size, binaries, &binaryStatus, &status), status,
      "binary program");
  REQUIRE_CL(clBuildProgram(fromBinary, 0, nullptr, nullptr, nullptr, nullptr));
  REQUIRE_CL(clRetainProgram(fromBinary));
  // Recorded in a program of its own, which the record interface converts.
  TRef<CProgram> converted(new CProgram(ZQ_PROGRAM_INIT));
  REQUIRE_OK(ZQProgram_AttachProgram(r.init.get(), converted.get()));
  r.Enter(converted.get());
  cl_program toConvert = Built(live, kScaleSource, nullptr);
  REQUIRE_OK(ZQProgram_ReplaceWithCLCreateProgramWithBinary(converted.get()));
  r.Enter(r.exec.get());
  REQUIRE_CL(clRetainProgram(fromSource));
  REQUIRE_CL(clReleaseProgram(fromSource));
  r.Enter(r.end.get());
  for (cl_program program : {toConvert, fromBinary, fromBinary, fromSource}) REQUIRE_CL(clReleaseProgram(program));
  Close(live);
  r.Save(s);
}

// Kernels by name and all of a program's at once, with buffer, local,
// scalar and vector arguments set in the initialisation and again in each
// execution.
void Kernels(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_program program = Built(live, kTwoKernelsSource, nullptr);
  cl_kernel fill = Kernel(program, "fill");
  cl_kernel all[2] = {};
  cl_uint count = 0;
  REQUIRE_CL(clCreateKernelsInProgram(program, 2, all, &count));
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 1024), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  const cl_int value = 42;
  REQUIRE_CL(clSetKernelArg(fill, 0, sizeof(cl_mem), &out));
  REQUIRE_CL(clSetKernelArg(fill, 1, sizeof(value), &value));
  REQUIRE_CL(clRetainKernel(fill));
  r.Enter(r.exec.get());
  const cl_uint shape[4] = {16, 4, 1, 1};
  for (cl_kernel kernel : all) {
    cl_uint args = 0;
    REQUIRE_CL(clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr));
    if (args != 4) continue;
    REQUIRE_CL(clSetKernelArg(kernel, 0, sizeof(cl_mem), &in));
    // The handle record interface refuses a null value: local memory is
    // recorded through the object-model one.
    const size_t scratch = 16 * 4 * sizeof(float);
    REQUIRE_CL(COpenCL::clSetKernelArg(kernel, 1, scratch, nullptr));
    REQUIRE_OK(ZQProgram_AttachCLSetKernelArg(r.exec.get(), kernel, 1, scratch, nullptr));
    REQUIRE_CL(clSetKernelArg(kernel, 2, sizeof(cl_mem), &out));
    REQUIRE_CL(clSetKernelArg(kernel, 3, sizeof(shape), shape));
  }
  REQUIRE_CL(clSetKernelArg(fill, 1, sizeof(value), &value));
  r.Enter(r.end.get());
  for (cl_kernel kernel : {fill, fill, all[0], all[1]}) REQUIRE_CL(clReleaseKernel(kernel));
  REQUIRE_CL(clReleaseProgram(program));
  for (cl_mem mem : {in, out}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
}

// A kernel made, given its arguments, launched and released in the
// execution stage, which a replay runs twice: a driver that hands addresses
// out again makes the second run's kernel where the first run's was.
void KernelPerRun(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_program program = Built(live, kScaleSource, "-DSCALE=3");
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 256), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  r.Enter(r.exec.get());
  cl_kernel kernel = Kernel(program, "scale");
  SetScaleArgs(kernel, in, out);
  const size_t global[1] = {64};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global, nullptr, 0, nullptr, nullptr));
  REQUIRE_CL(clFinish(live.queue));
  REQUIRE_CL(clReleaseKernel(kernel));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseProgram(program));
  for (cl_mem mem : {in, out}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
}

// Launches in one and two dimensions, the second waiting for the first and
// both for the input's write, recorded in the bit-true mode so that each
// keeps golden copies of its memory arguments.
void Launches(CStream& s) {
  CConfig& config = CConfig::GetInstance();
  config.m_bDebugBitTrue.store(1);
  CRecording r;
  std::vector<u8> input = Tensor(256), output = Tensor(256);
  r.Input(0, input);
  r.Output(0, output);
  r.Enter(r.init.get());
  const SLive live = Open(CL_QUEUE_PROFILING_ENABLE);
  cl_program program = Built(live, kScaleSource, "-DSCALE=3");
  cl_kernel kernel = Kernel(program, "scale");
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 256), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  SetScaleArgs(kernel, in, out);
  r.Enter(r.exec.get());
  cl_event written = nullptr, first = nullptr, second = nullptr;
  REQUIRE_CL(clEnqueueWriteBuffer(live.queue, in, CL_FALSE, 0, 256, input.data(), 0, nullptr, &written));
  const size_t global1[1] = {64}, local1[1] = {16};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global1, local1, 1, &written, &first));
  const size_t offset2[2] = {0, 0}, global2[2] = {8, 8};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 2, offset2, global2, nullptr, 1, &first, &second));
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global1, nullptr, 0, nullptr, nullptr));
  REQUIRE_CL(clWaitForEvents(1, &second));
  REQUIRE_CL(clEnqueueReadBuffer(live.queue, out, CL_TRUE, 0, 256, output.data(), 1, &second, nullptr));
  for (cl_event event : {written, first, second}) REQUIRE_CL(clReleaseEvent(event));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseKernel(kernel));
  REQUIRE_CL(clReleaseProgram(program));
  for (cl_mem mem : {in, out}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
  config.m_bDebugBitTrue.store(0);
}

// Writes from a tensor and from static data, blocking and not, and reads
// into parts of an output tensor, chained by events.
void Transfers(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256), output = Tensor(256);
  r.Input(0, input);
  r.Output(0, output);
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_mem whole = Buffer(live, CL_MEM_READ_WRITE, 256), part = Buffer(live, CL_MEM_READ_WRITE, 128);
  static const u8 kStatic[128] = {2, 7, 1, 8, 2, 8};
  r.Enter(r.exec.get());
  REQUIRE_OK(ZQProgram_AttachStaticData(r.exec.get(), kStatic, sizeof(kStatic)));
  cl_event staticWritten = nullptr, read = nullptr;
  REQUIRE_CL(clEnqueueWriteBuffer(live.queue, whole, CL_TRUE, 0, 256, input.data(), 0, nullptr, nullptr));
  REQUIRE_CL(clEnqueueWriteBuffer(live.queue, part, CL_FALSE, 0, 128, kStatic, 0, nullptr, &staticWritten));
  REQUIRE_CL(clEnqueueReadBuffer(live.queue, whole, CL_FALSE, 64, 128, output.data() + 64, 1, &staticWritten, &read));
  REQUIRE_CL(clEnqueueReadBuffer(live.queue, part, CL_TRUE, 0, 64, output.data(), 1, &read, nullptr));
  REQUIRE_CL(clFinish(live.queue));
  for (cl_event event : {staticWritten, read}) REQUIRE_CL(clReleaseEvent(event));
  r.Enter(r.end.get());
  for (cl_mem mem : {whole, part}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
}

// A buffer mapped for writing, filled by a host copy from the input
// through the mapping, unmapped after the map's event; then a part of it
// mapped for reading.
void MapAndUnmap(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256);
  r.Input(0, input);
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_mem buffer = Buffer(live, CL_MEM_READ_WRITE, 256);
  r.Enter(r.exec.get());
  cl_int status = CL_SUCCESS;
  cl_event mapped = nullptr, unmapped = nullptr;
  void* whole = clEnqueueMapBuffer(live.queue, buffer, CL_TRUE, CL_MAP_WRITE, 0, 256, 0, nullptr, &mapped, &status);
  REQUIRE_CL(status);
  // Length, four destination strides, four source strides, four counts.
  const u32 desc[13] = {256, 256, 0, 0, 0, 256, 0, 0, 0, 1, 1, 1, 1};
  REQUIRE_OK(Vopa_TreeNodeAttachDataCopy(r.exec.get(), 0, whole, input.data(), desc));
  std::memcpy(whole, input.data(), 256);
  REQUIRE_CL(clEnqueueUnmapMemObject(live.queue, buffer, whole, 1, &mapped, &unmapped));
  void* part = clEnqueueMapBuffer(live.queue, buffer, CL_TRUE, CL_MAP_READ, 64, 64, 1, &unmapped, nullptr, &status);
  REQUIRE_CL(status);
  REQUIRE_CL(clEnqueueUnmapMemObject(live.queue, buffer, part, 0, nullptr, nullptr));
  for (cl_event event : {mapped, unmapped}) REQUIRE_CL(clReleaseEvent(event));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseMemObject(buffer));
  Close(live);
  r.Save(s);
}

// Shared virtual memory: allocated, mapped, written by a host copy,
// unmapped after the map, freed.
void SharedVirtualMemory(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256);
  r.Input(0, input);
  r.Enter(r.init.get());
  const SLive live = Open();
  void* svm = clSVMAlloc(live.context, CL_MEM_READ_WRITE, 256, 0);
  if (!svm) std::exit(1);
  r.Enter(r.exec.get());
  cl_event mapped = nullptr, unmapped = nullptr;
  REQUIRE_CL(clEnqueueSVMMap(live.queue, CL_TRUE, CL_MAP_WRITE, svm, 256, 0, nullptr, &mapped));
  const u32 desc[13] = {16, 16, 0, 0, 0, 16, 0, 0, 0, 16, 1, 1, 1};
  REQUIRE_OK(Vopa_TreeNodeAttachDataCopy(r.exec.get(), 0, svm, input.data(), desc));
  std::memcpy(svm, input.data(), 256);
  REQUIRE_CL(clEnqueueSVMUnmap(live.queue, svm, 1, &mapped, &unmapped));
  for (cl_event event : {mapped, unmapped}) REQUIRE_CL(clReleaseEvent(event));
  r.Enter(r.end.get());
  clSVMFree(live.context, svm);
  Close(live);
  r.Save(s);
}

// Markers with and without wait lists and events, waits, flush and finish.
void Synchronisation(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  r.Enter(r.exec.get());
  cl_event marker = nullptr, listed = nullptr;
  REQUIRE_CL(clEnqueueMarker(live.queue, &marker));
  REQUIRE_CL(clEnqueueMarkerWithWaitList(live.queue, 1, &marker, &listed));
  REQUIRE_CL(clEnqueueMarkerWithWaitList(live.queue, 0, nullptr, nullptr));
  const cl_event both[2] = {marker, listed};
  REQUIRE_CL(clWaitForEvents(2, both));
  REQUIRE_CL(clFlush(live.queue));
  REQUIRE_CL(clRetainEvent(listed));
  REQUIRE_CL(clFinish(live.queue));
  for (cl_event event : {listed, listed, marker}) REQUIRE_CL(clReleaseEvent(event));
  r.Enter(r.end.get());
  Close(live);
  r.Save(s);
}

// Retains and releases of every kind in every stage: what a stage creates
// it releases, what it retains it gives back.
void RetainAndRelease(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_mem kept = Buffer(live, CL_MEM_READ_WRITE, 64);
  REQUIRE_CL(clRetainMemObject(kept));
  REQUIRE_CL(clReleaseMemObject(kept));
  REQUIRE_CL(clRetainContext(live.context));
  REQUIRE_CL(clReleaseContext(live.context));
  cl_program program = Built(live, kScaleSource, nullptr);
  cl_kernel kernel = Kernel(program, "scale");
  r.Enter(r.exec.get());
  cl_mem scratch = Buffer(live, CL_MEM_READ_WRITE, 32);
  REQUIRE_CL(clRetainMemObject(scratch));
  cl_event marker = nullptr;
  REQUIRE_CL(clEnqueueMarker(live.queue, &marker));
  REQUIRE_CL(clRetainEvent(marker));
  REQUIRE_CL(clRetainKernel(kernel));
  REQUIRE_CL(clRetainProgram(program));
  REQUIRE_CL(clReleaseProgram(program));
  REQUIRE_CL(clReleaseKernel(kernel));
  for (cl_event event : {marker, marker}) REQUIRE_CL(clReleaseEvent(event));
  for (cl_mem mem : {scratch, scratch}) REQUIRE_CL(clReleaseMemObject(mem));
  r.Enter(r.end.get());
  REQUIRE_CL(clRetainCommandQueue(live.queue));
  REQUIRE_CL(clReleaseCommandQueue(live.queue));
  REQUIRE_CL(clReleaseKernel(kernel));
  REQUIRE_CL(clReleaseProgram(program));
  REQUIRE_CL(clReleaseMemObject(kept));
  Close(live);
  r.Save(s);
}

// The library's own strided copy kernel, prepared under a key of the
// caller's choice and launched on two buffers; released by that key when
// releaseKey is set.
void CopyKernel(CStream& s, bool releaseKey) {
  CRecording r;
  static int s_keyStorage;
  const cl_kernel key = reinterpret_cast<cl_kernel>(&s_keyStorage);
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_mem from = Buffer(live, CL_MEM_READ_ONLY, 256), to = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  REQUIRE_OK(ZQProgram_AttachCLPrepareMemoryCopy(r.init.get(), live.context, 1, &live.device, key));
  r.Enter(r.exec.get());
  // 16 x 4 runs of 4 bytes, rows 64 bytes apart on both sides.
  const u32 stride[4] = {4, 64, 0, 0}, count[4] = {16, 4, 1, 1};
  REQUIRE_OK(ZQProgram_AttachCLEnqueueMemoryCopy(r.exec.get(), live.queue, key, CL_TRUE, to, from, 4, stride, stride,
                                                 count));
  r.Enter(r.end.get());
  if (releaseKey) REQUIRE_OK(Vopa_AttachclReleaseKernel(r.end.get(), key));
  for (cl_mem mem : {from, to}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
}

void DeviceCopyKernel(CStream& s) { CopyKernel(s, true); }

// A buffer set as a kernel's argument and released in the initialisation;
// the execution stage launches the kernel. The application itself never
// launches with the released buffer: the replay's launch must be refused,
// since the driver would run the kernel on a freed object.
void ReleasedKernelArgument(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_program program = Built(live, kScaleSource, "-DSCALE=3");
  cl_kernel kernel = Kernel(program, "scale");
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 256), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  SetScaleArgs(kernel, in, out);
  r.Enter(r.exec.get());
  const size_t global[1] = {64};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global, nullptr, 0, nullptr, nullptr));
  REQUIRE_CL(clFinish(live.queue));
  // Recorded after the launch, played before it.
  r.Enter(r.init.get());
  REQUIRE_CL(clReleaseMemObject(in));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseKernel(kernel));
  REQUIRE_CL(clReleaseProgram(program));
  REQUIRE_CL(clReleaseMemObject(out));
  Close(live);
  r.Save(s);
}

// A kernel keeps an argument released later while another one is launched:
// only the launched kernel's arguments count.
void ReleasedArgumentOfAnotherKernel(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_program program = Built(live, kScaleSource, "-DSCALE=3");
  cl_kernel idle = Kernel(program, "scale"), kernel = Kernel(program, "scale");
  cl_mem spare = Buffer(live, CL_MEM_READ_ONLY, 256);
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 256), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  SetScaleArgs(kernel, in, out);
  REQUIRE_CL(clSetKernelArg(idle, 0, sizeof(cl_mem), &spare));
  REQUIRE_CL(clReleaseMemObject(spare));
  r.Enter(r.exec.get());
  const size_t global[1] = {64};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global, nullptr, 0, nullptr, nullptr));
  REQUIRE_CL(clFinish(live.queue));
  r.Enter(r.end.get());
  REQUIRE_CL(clReleaseKernel(idle));
  REQUIRE_CL(clReleaseKernel(kernel));
  REQUIRE_CL(clReleaseProgram(program));
  REQUIRE_CL(clReleaseMemObject(in));
  REQUIRE_CL(clReleaseMemObject(out));
  Close(live);
  r.Save(s);
}

// A kernel with a memory argument is released, and the next kernel made
// (at the released one's address, when the driver hands addresses out
// again) gets arguments of its own; another kernel's argument is set
// between them and the launch. The new kernel's input is released before
// its launch: the replay's launch must be refused, whatever the address.
void KernelAtAReleasedKernelsAddress(CStream& s) {
  CRecording r;
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_program program = Built(live, kScaleSource, "-DSCALE=3");
  cl_mem spare = Buffer(live, CL_MEM_READ_ONLY, 256);
  cl_mem in = Buffer(live, CL_MEM_READ_ONLY, 256), out = Buffer(live, CL_MEM_WRITE_ONLY, 256);
  cl_kernel old = Kernel(program, "scale");
  REQUIRE_CL(clSetKernelArg(old, 0, sizeof(cl_mem), &spare));
  REQUIRE_CL(clReleaseKernel(old));
  cl_kernel kernel = Kernel(program, "scale");
  SetScaleArgs(kernel, in, out);
  cl_kernel other = Kernel(program, "scale");
  REQUIRE_CL(clSetKernelArg(other, 0, sizeof(cl_mem), &spare));
  r.Enter(r.exec.get());
  const size_t global[1] = {64};
  REQUIRE_CL(clEnqueueNDRangeKernel(live.queue, kernel, 1, nullptr, global, nullptr, 0, nullptr, nullptr));
  REQUIRE_CL(clFinish(live.queue));
  // Recorded after the launch, played before it.
  r.Enter(r.init.get());
  REQUIRE_CL(clReleaseMemObject(in));
  r.Enter(r.end.get());
  for (cl_kernel k : {kernel, other}) REQUIRE_CL(clReleaseKernel(k));
  REQUIRE_CL(clReleaseProgram(program));
  for (cl_mem mem : {out, spare}) REQUIRE_CL(clReleaseMemObject(mem));
  Close(live);
  r.Save(s);
}

// The input written to a buffer and read back into the output without
// blocking, in the execution stage; nothing waits for the read before the
// end stage.
void ReadLeftQueued(CStream& s) {
  CRecording r;
  std::vector<u8> input = Tensor(256), output = Tensor(256);
  r.Input(0, input);
  r.Output(0, output);
  r.Enter(r.init.get());
  const SLive live = Open();
  cl_mem buffer = Buffer(live, CL_MEM_READ_WRITE, 256);
  r.Enter(r.exec.get());
  REQUIRE_CL(clEnqueueWriteBuffer(live.queue, buffer, CL_TRUE, 0, 256, input.data(), 0, nullptr, nullptr));
  REQUIRE_CL(clEnqueueReadBuffer(live.queue, buffer, CL_FALSE, 0, 256, output.data(), 0, nullptr, nullptr));
  r.Enter(r.end.get());
  REQUIRE_CL(clFinish(live.queue));
  REQUIRE_CL(clReleaseMemObject(buffer));
  Close(live);
  r.Save(s);
}

// The library's copy kernel under a key that the recording never releases:
// the key's entry holds a reference of the library's own, which must go
// back with the play context.
void CopyKernelKeyKept(CStream& s) { CopyKernel(s, false); }

}  // namespace

const SRecordedSeed kRefusedRecordings[] = {
    {"released_kernel_argument", &ReleasedKernelArgument},
    {"released_argument_of_another_kernel", &ReleasedArgumentOfAnotherKernel},
    {"kernel_at_a_released_kernels_address", &KernelAtAReleasedKernelsAddress},
    {"copy_kernel_key_kept", &CopyKernelKeyKept},
    {"read_left_queued", &ReadLeftQueued},
};
const size_t kRefusedRecordingCount = std::size(kRefusedRecordings);

const SRecordedSeed kRecordedSeeds[] = {
    {"cl_contexts_queues", &ContextsAndQueues},
    {"cl_memory", &Memory},
    {"cl_import_host", &HostImport},
    {"cl_programs", &Programs},
    {"cl_kernels", &Kernels},
    {"cl_launches", &Launches},
    // With address reuse, so that the fuzzer starts where it matters.
    {"cl_kernel_per_run", &KernelPerRun, kSwitchReuseAddresses},
    {"cl_transfers", &Transfers},
    {"cl_map_unmap", &MapAndUnmap},
    {"cl_svm", &SharedVirtualMemory},
    {"cl_sync", &Synchronisation},
    {"cl_retain_release", &RetainAndRelease},
    {"cl_copy_kernel", &DeviceCopyKernel},
};
const size_t kRecordedSeedCount = std::size(kRecordedSeeds);

}  // namespace vopa_fuzz
