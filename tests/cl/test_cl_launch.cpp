// The kernel launch command on the real driver: record, replay, kernel
// times, the event it keeps across runs, and the bit-true check.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

#include "Config.h"
#include "Program.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/ContextGlobal.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "support/SlotOverride.h"

using namespace ZQ;

namespace {

using CLaunch = CCLEnqueueNDRangeKernel;

constexpr size_t kCount = 16;
constexpr float kScale = 3.0f;

const char* kSource =
    "__kernel void scale(__global float* out, __global const float* in, float k) {\n"
    "  size_t i = get_global_id(0);\n"
    "  out[i] = in[i] * k;\n"
    "}\n";

// A live buffer that reports 4 GiB and 16 bytes, and a read that counts
// what it was asked for without writing anything.
decltype(&::clGetMemObjectInfo) g_realMemInfo = nullptr;
cl_int CL_API_CALL HugeMemInfo(cl_mem mem, cl_mem_info name, size_t size, void* value, size_t* sizeRet) {
  if (name != CL_MEM_SIZE) return g_realMemInfo(mem, name, size, value, sizeRet);
  if (size < sizeof(size_t)) return CL_INVALID_VALUE;
  *static_cast<size_t*>(value) = static_cast<size_t>((u64{1} << 32) + 16);
  return CL_SUCCESS;
}
decltype(&::clEnqueueReadBuffer) g_realRead = nullptr;
unsigned g_reads = 0;
cl_int CL_API_CALL CountedRead(cl_command_queue, cl_mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*,
                               cl_event*) {
  ++g_reads;
  return CL_SUCCESS;
}

class LaunchCommand : public LiveCL {
 protected:
  static void SetUpTestSuite() {
    LiveCL::SetUpTestSuite();
    ASSERT_NE(s_context, nullptr);
    cl_int status = CL_OUT_OF_RESOURCES;
    s_program = COpenCL::clCreateProgramWithSource(s_context, 1, &kSource, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(COpenCL::clBuildProgram(s_program, 1, &s_device, "", nullptr, nullptr), CL_SUCCESS);
    s_kernel = COpenCL::clCreateKernel(s_program, "scale", &status);
    ASSERT_EQ(status, CL_SUCCESS);
  }

  static void TearDownTestSuite() {
    if (s_kernel) COpenCL::clReleaseKernel(s_kernel);
    if (s_program) COpenCL::clReleaseProgram(s_program);
    s_kernel = nullptr;
    s_program = nullptr;
    LiveCL::TearDownTestSuite();
  }

  void SetUp() override {
    LiveCL::SetUp();
    ASSERT_NE(s_kernel, nullptr);
    for (size_t i = 0; i < kCount; ++i) m_input.push_back(static_cast<float>(i) - 4.5f);
    m_in = NewBuffer(m_input);
    m_out = NewBuffer(std::vector<float>(kCount, 0.0f));
    ASSERT_EQ(COpenCL::clSetKernelArg(s_kernel, 0, sizeof(cl_mem), &m_out), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clSetKernelArg(s_kernel, 1, sizeof(cl_mem), &m_in), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clSetKernelArg(s_kernel, 2, sizeof(float), &kScale), CL_SUCCESS);
    // As the replayed creating commands would, under their recorded handles.
    Enter(s_queue);
    Enter(s_kernel);
    Enter(m_in);
    Enter(m_out);
  }

  void TearDown() override {
    CConfig::GetInstance().m_bProfileCL.store(0);
    CConfig::GetInstance().m_bDebugBitTrue.store(0);
    COpenCL::clFinish(s_queue);
    for (cl_mem mem : m_buffers) COpenCL::clReleaseMemObject(mem);
  }

  cl_mem NewBuffer(std::vector<float> values) {
    cl_int status = CL_OUT_OF_RESOURCES;
    cl_mem mem = COpenCL::clCreateBuffer(s_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR,
                                         values.size() * sizeof(float), values.data(), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    m_buffers.push_back(mem);
    return mem;
  }

  static std::vector<float> Read(cl_mem mem, size_t count = kCount) {
    std::vector<float> values(count);
    EXPECT_EQ(COpenCL::clEnqueueReadBuffer(s_queue, mem, CL_TRUE, 0, count * sizeof(float), values.data(), 0,
                                           nullptr, nullptr),
              CL_SUCCESS);
    return values;
  }

  static void Write(cl_mem mem, const std::vector<float>& values) {
    EXPECT_EQ(COpenCL::clEnqueueWriteBuffer(s_queue, mem, CL_TRUE, 0, values.size() * sizeof(float), values.data(),
                                            0, nullptr, nullptr),
              CL_SUCCESS);
  }

  template <class T>
  void Enter(T live) {
    SetHandleEntry(m_play.m_mapHandle, ZQ::Recorded(live), live, 0);
  }

  // A launch over every element as the runtime recorded it.
  static TRef<CLaunch> RecordLaunch(cl_event event = nullptr) {
    TRef<CLaunch> launch(new CLaunch);
    const size_t global = kCount;
    launch->Record(s_queue, s_kernel, 1, nullptr, &global, nullptr, 0, nullptr, event);
    return launch;
  }

  // The recorded launch itself, then its record with the golden copies.
  TRef<CLaunch> RecordBitTrue() {
    CContextGlobal::GetInstance().SetKernelArg(s_kernel, 0, m_out);
    CContextGlobal::GetInstance().SetKernelArg(s_kernel, 1, m_in);
    const size_t global = kCount;
    EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(s_queue, s_kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
              CL_SUCCESS);
    CConfig::GetInstance().m_bDebugBitTrue.store(1);
    TRef<CLaunch> launch = RecordLaunch();
    Write(m_out, std::vector<float>(kCount, 0.0f));
    return launch;
  }

  std::vector<float> Scaled() const {
    std::vector<float> values;
    for (float v : m_input) values.push_back(v * kScale);
    return values;
  }

  // The driver's count once the queue is idle; the queue and each buffer
  // also hold the event of the last command that used them, so reads of
  // both buffers go last. The driver drops its own references to finished
  // commands on a thread of its own, a little later: the count is read
  // until it shows what is expected, for at most two seconds.
  cl_uint RefCount(cl_event event, cl_uint expected) {
    Read(m_in, 1);
    Read(m_out, 1);
    cl_uint count = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    do {
      COpenCL::clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
      if (count == expected) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } while (std::chrono::steady_clock::now() < deadline);
    return count;
  }

  static inline cl_program s_program = nullptr;
  static inline cl_kernel s_kernel = nullptr;
  std::vector<float> m_input;
  cl_mem m_in = nullptr;
  cl_mem m_out = nullptr;
  std::vector<cl_mem> m_buffers;
};

TEST_F(LaunchCommand, RecordKeepsTheCallAndTheKernelsProgram) {
  TRef<CLaunch> launch(new CLaunch);
  const size_t offset[2] = {4, 0};
  const size_t global[2] = {8, 1};
  const cl_event waits[2] = {Recorded<cl_event>(0x7100), Recorded<cl_event>(0x7200)};
  EXPECT_EQ(launch->Record(s_queue, s_kernel, 2, offset, global, nullptr, 2, waits, Recorded<cl_event>(0x7300)),
            0u);
  EXPECT_EQ(launch->m_cmdQueue, ZQ::Recorded(s_queue));
  EXPECT_EQ(launch->m_kernel, ZQ::Recorded(s_kernel));
  EXPECT_EQ(launch->m_program, ZQ::Recorded(s_program));
  EXPECT_EQ(launch->m_uiWorkDim, 2u);
  EXPECT_EQ(launch->m_kGlobalWorkOffset, (std::vector<u32>{4, 0}));
  EXPECT_EQ(launch->m_kGlobalWorkSize, (std::vector<u32>{8, 1}));
  EXPECT_TRUE(launch->m_kLocalWorkSize.empty());
  EXPECT_EQ(launch->m_kEventWaitList, (std::vector<u32>{0x7100, 0x7200}));
  EXPECT_EQ(launch->m_event, 0x7300u);
  EXPECT_TRUE(launch->m_kGoldenList.empty());

  // A kernel the driver does not know: logged, program 0, Record goes on.
  TRef<CLaunch> unknown(new CLaunch);
  LogCapture log;
  EXPECT_EQ(unknown->Record(s_queue, nullptr, 1, nullptr, global, nullptr, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel::Record: clGetKernelInfo is fail(-48)"));
  EXPECT_EQ(unknown->m_program, 0u);
  EXPECT_EQ(unknown->m_kGlobalWorkSize, std::vector<u32>{8});
}

TEST_F(LaunchCommand, ReplayRunsTheKernel) {
  TRef<CLaunch> launch = RecordLaunch();
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(Read(m_out), Scaled());
  EXPECT_EQ(launch->m_playEvent, nullptr);  // profiling off, none recorded
  EXPECT_EQ(launch->m_playKernel, s_kernel);

  // Offset and local size are passed when recorded: the second half only.
  Write(m_out, std::vector<float>(kCount, 0.0f));
  TRef<CLaunch> half(new CLaunch);
  const size_t offset = kCount / 2, global = kCount / 2, local = 4;
  half->Record(s_queue, s_kernel, 1, &offset, &global, &local, 0, nullptr, nullptr);
  EXPECT_EQ(half->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  std::vector<float> expected = Scaled();
  for (size_t i = 0; i < kCount / 2; ++i) expected[i] = 0.0f;
  EXPECT_EQ(Read(m_out), expected);
}

TEST_F(LaunchCommand, UnresolvedHandlesAndFailedEnqueue) {
  TRef<CLaunch> launch = RecordLaunch();
  launch->m_kernel = 0x6666;
  LogCapture log;
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: kernel is null"));

  // A successful run with profiling keeps an event; a failed one after it
  // leaves none.
  CConfig::GetInstance().m_bProfileCL.store(1);
  TRef<CLaunch> failing = RecordLaunch();
  ASSERT_EQ(failing->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  ASSERT_NE(failing->m_playEvent, nullptr);
  failing->m_uiWorkDim = 0;
  log.Clear();
  EXPECT_EQ(failing->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: clEnqueueNDRangeKernel is fail(-53)"));
  EXPECT_EQ(failing->m_playEvent, nullptr);
  EXPECT_EQ(failing->GetProfiledTime(), -1.0);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: event for cl profiling is null"));
}

TEST_F(LaunchCommand, ProfiledTimesOfLaunchesAndOfAnOperation) {
  CConfig::GetInstance().m_bProfileCL.store(1);
  TRef<COp> op(new COp(ZQ_PROGRAM_ANY, "scale_twice"));
  TRef<CLaunch> first = RecordLaunch();
  TRef<CLaunch> second = RecordLaunch();
  op->AttachCommand(first.get());
  op->AttachCommand(second.get());
  ASSERT_EQ(op->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  ASSERT_NE(first->m_playEvent, nullptr);

  LogCapture log;
  const double a = first->GetProfiledTime();
  const double b = second->GetProfiledTime();
  EXPECT_GE(a, 0.0);
  EXPECT_GE(b, 0.0);
  // The line shows where the command keeps its event.
  EXPECT_TRUE(log.Contains(Format("CCLEnqueueNDRangeKernel: Profile cl kernel w/ event(%p)",
                                  static_cast<void*>(&first->m_playEvent))));
  EXPECT_DOUBLE_EQ(op->GetProfiledTime(), a + b);

  // A launch that ran without an event makes the operation's time invalid,
  // naming the kernel entered for its live kernel.
  CContextGlobal::GetInstance().SetKernelName(s_kernel, "scale");
  CConfig::GetInstance().m_bProfileCL.store(0);
  ASSERT_EQ(second->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  CConfig::GetInstance().m_bProfileCL.store(1);
  log.Clear();
  EXPECT_EQ(op->GetProfiledTime(), -1.0);
  EXPECT_TRUE(log.Contains("The profile result of kernel(scale) is invalid"));
}

TEST_F(LaunchCommand, TheCommandKeepsOneEventOfItsLastRun) {
  // A recorded event: entered under its handle, and the command owns a
  // reference of its own.
  TRef<CLaunch> launch = RecordLaunch(Recorded<cl_event>(0x7777));
  ASSERT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  cl_event first = launch->m_playEvent;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ResolveHandle<cl_event>(m_play.m_mapHandle, 0x7777), first);
  EXPECT_EQ(RefCount(first, 2), 2u);
  // A recorded release of the event leaves the command's reference.
  COpenCL::clReleaseEvent(first);
  CConfig::GetInstance().m_bProfileCL.store(1);
  EXPECT_GE(launch->GetProfiledTime(), 0.0);

  // The next run lets the earlier event go.
  COpenCL::clRetainEvent(first);
  ASSERT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(RefCount(first, 1), 1u);
  COpenCL::clReleaseEvent(first);
  cl_event second = launch->m_playEvent;
  ASSERT_NE(second, first);

  // Without a recorded event, profiling asks for one; many runs keep one.
  TRef<CLaunch> profiled = RecordLaunch();
  ASSERT_EQ(profiled->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  cl_event kept = profiled->m_playEvent;
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(RefCount(kept, 1), 1u);
  COpenCL::clRetainEvent(kept);
  for (int i = 0; i < 5; ++i) ASSERT_EQ(profiled->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(RefCount(kept, 1), 1u);
  COpenCL::clReleaseEvent(kept);

  // Destruction releases the command's reference.
  COpenCL::clRetainEvent(second);
  EXPECT_EQ(RefCount(second, 3), 3u);  // the map's, the command's, the test's
  launch.reset();
  EXPECT_EQ(RefCount(second, 2), 2u);
  COpenCL::clReleaseEvent(second);
  COpenCL::clReleaseEvent(second);  // the entry's: nothing else releases it here
  m_play.m_mapHandle.erase(0x7777);
}

TEST_F(LaunchCommand, BitTrueRecordTakesTheGoldenCopies) {
  TRef<CLaunch> launch = RecordBitTrue();
  ASSERT_EQ(launch->m_kGoldenList.size(), 2u);
  EXPECT_EQ(launch->m_kGoldenList[0].m_mem, ZQ::Recorded(m_out));
  EXPECT_EQ(launch->m_kGoldenList[1].m_mem, ZQ::Recorded(m_in));
  const std::vector<float> scaled = Scaled();
  const ByteVector& golden = launch->m_kGoldenList[0].m_data->m_kBuffer;
  ASSERT_EQ(golden.size(), kCount * sizeof(float));
  EXPECT_EQ(std::vector<float>(reinterpret_cast<const float*>(golden.data()),
                               reinterpret_cast<const float*>(golden.data()) + kCount),
            scaled);
  EXPECT_EQ(launch->m_kGoldenList[1].m_data->m_ptr, 0u);
  EXPECT_EQ(launch->m_kGoldenList[1].m_data->m_size, 0u);

  LogCapture log;
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(log.Count("Result is matched!!"), 2u);
}

TEST_F(LaunchCommand, BitTrueMismatchesStopAtTheFirstDifference) {
  TRef<CLaunch> launch = RecordBitTrue();
  // Other input: the output differs from its golden copy (pair 0), and so
  // does the input (pair 1), which is then not compared.
  std::vector<float> other(kCount, 100.0f);
  Write(m_in, other);
  LogCapture log;
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_BIT_TRUE_VALUE);
  EXPECT_TRUE(log.Contains("Result is not matched to golden value"));
  EXPECT_EQ(log.Count("Check Result 0 = 300.000000"), 1u);
  EXPECT_FALSE(log.Contains("Check Result 0 = 100.000000"));

  // The output's memory object replaced by a larger one: 30 before any
  // value is compared.
  Write(m_in, m_input);
  cl_mem larger = NewBuffer(std::vector<float>(kCount * 2, 0.0f));
  SetHandleEntry(m_play.m_mapHandle, ZQ::Recorded(m_out), larger, 0);
  log.Clear();
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_BIT_TRUE_SIZE);
  EXPECT_FALSE(log.Contains("Check Result"));
}

TEST_F(LaunchCommand, BitTrueSkipsWhatCannotBeCompared) {
  TRef<CLaunch> launch = RecordBitTrue();
  Write(m_in, std::vector<float>(kCount, 100.0f));  // both buffers now differ
  // The output does not resolve: read from NULL, skipped; the input's copy
  // has no object: skipped.
  m_play.m_mapHandle.erase(ZQ::Recorded(m_out));
  launch->m_kGoldenList[1].m_data.reset();
  LogCapture log;
  EXPECT_EQ(launch->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_TRUE(log.Contains("clGetMemObjectInfo is fail("));
  EXPECT_FALSE(log.Contains("Check Result"));

  // Recorded with the switch off: no copies, the check only waits.
  CConfig::GetInstance().m_bDebugBitTrue.store(0);
  TRef<CLaunch> plain = RecordLaunch();
  EXPECT_TRUE(plain->m_kGoldenList.empty());
  CConfig::GetInstance().m_bDebugBitTrue.store(1);
  Enter(m_out);
  EXPECT_EQ(plain->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
}

TEST_F(LaunchCommand, GoldenCopiesSurviveSaveAndLoad) {
  TRef<CProgram> program(new CProgram);
  program->AttachCommand(RecordBitTrue().get());
  const std::vector<uint8_t> bytes = SaveOne(program.get());
  TRef<CProgram> loaded = LoadFirst<CProgram>(bytes);
  ASSERT_TRUE(loaded);
  auto* launch = loaded->FindFirst<CLaunch>();
  ASSERT_NE(launch, nullptr);
  ASSERT_EQ(launch->m_kGoldenList.size(), 2u);
  EXPECT_EQ(launch->m_kGoldenList[0].m_mem, ZQ::Recorded(m_out));
  EXPECT_EQ(launch->m_kGoldenList[1].m_data->m_kBuffer.size(), kCount * sizeof(float));

  LogCapture log;
  EXPECT_EQ(loaded->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(log.Count("Result is matched!!"), 2u);
  Write(m_in, std::vector<float>(kCount, 7.0f));
  EXPECT_EQ(loaded->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_BIT_TRUE_VALUE);
}

TEST_F(LaunchCommand, AMemoryObjectBeyondThirtyTwoBitsIsNotRead) {
  if (sizeof(size_t) < 8) GTEST_SKIP() << "no such buffer on a 32-bit build";
  SlotOverride info(COpenCL::ERow::clGetMemObjectInfo, &HugeMemInfo, &g_realMemInfo);
  SlotOverride read(COpenCL::ERow::clEnqueueReadBuffer, &CountedRead, &g_realRead);
  g_reads = 0;
  TRef<CStaticData> copy(new CStaticData);
  LogCapture log;
  EXPECT_EQ(CCLCommand::ReadMemObject(s_queue, m_out, copy.get()), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(g_reads, 0u);
  EXPECT_TRUE(copy->m_kBuffer.empty());
  EXPECT_TRUE(log.Contains("ReadMemObject: size(4294967312) is too large"));
}

}  // namespace
