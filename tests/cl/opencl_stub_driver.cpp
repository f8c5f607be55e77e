// Run with the stub driver as "libPVROCL.so", first on the library path: it
// exports a few entry points and no clBuildProgram.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <set>
#include <string>
#include <vector>

#include "Config.h"
#include "ContextTls.h"
#include "PlayContext.h"
#include "Program.h"
#include "RecordKeys.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "drivers/DriverControl.h"
#include "drivers/StubDriver.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "zq_program_cl.h"

namespace {
using ZQ::COpenCL;
using ERow = COpenCL::ERow;

// Runs the binding, its hooks, the device information helper and a replayed memory copy against a
// driver whose results and devices the tests choose. Stub fetches the driver's control functions
// by name; a test sets results, makes its calls, then compares return values, log lines, trace
// text or the driver's call counts. The flags, the hooks and the driver's settings are shared by
// the whole process, so SetUp clears the results and TearDown the flags. Tests that change
// m_controlFlags call InstallHooks afterwards to put the new mode into effect.
template <class F>
F Stub(const char* name) {
  return DriverControl<F>("libPVROCL.so", name);
}

// The kernel's thread id, which the trace markers carry after their B and E.
std::string Tid() { return std::to_string(static_cast<int>(syscall(SYS_gettid))); }

class StubDriver : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { COpenCL::GetInstance().Load(); }
  // The four results are those of clGetPlatformIDs, clGetDeviceIDs, clFlush and clFinish, in this
  // order; 0 is CL_SUCCESS.
  void SetUp() override { Stub<StubDriver_SetResultsFn>("StubDriver_SetResults")(0, 0, 0, 0); }
  void TearDown() override {
    // The flags must be cleared before InstallHooks, which picks the hooks by them.
    ZQ::CConfig::GetInstance().m_controlFlags = 0;
    COpenCL::GetInstance().InstallHooks();
  }
  // Both lists need the same length, since only that of names is passed on. count is separate: it
  // is the number of devices the driver reports. SetUp does not reset the devices, so a test that
  // reads them sets them first.
  static void SetDevices(std::vector<const char*> names, std::vector<const char*> versions, cl_uint count) {
    Stub<StubDriver_SetDevicesFn>("StubDriver_SetDevices")(count, names.data(), versions.data(),
                                                            static_cast<cl_uint>(names.size()));
  }
};

TEST_F(StubDriver, OnlyTheFirstLibraryThatOpensIsUsed) {
  COpenCL& cl = COpenCL::GetInstance();
  // True as soon as a library was opened, even with rows left null; PrepareForRun below still
  // answers false.
  EXPECT_TRUE(cl.m_bLoaded);
  const std::set<std::string> exported = {STUB_DRIVER_ENTRY_POINTS};
  Dl_info info{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(cl.GetEntryPoint(ERow::clFinish)), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("drivers/stub/libPVROCL.so"), std::string::npos) << info.dli_fname;
  for (size_t row = 0; row < COpenCL::kEntryPointCount; ++row) {
    const char* name = COpenCL::GetEntryPointName(static_cast<ERow>(row));
    // Checked both ways: an exported name must be bound, and a name the stub lacks must stay null
    // rather than be filled from another library.
    EXPECT_EQ(cl.GetEntryPoint(static_cast<ERow>(row)) != nullptr, exported.count(name) == 1) << name;
  }
  // Later candidates, the real driver among them, are not consulted.
  EXPECT_FALSE(COpenCL::PrepareForRun());
  cl_int errcode = CL_SUCCESS;
  EXPECT_EQ(COpenCL::clCreateBuffer(nullptr, 0, 16, nullptr, &errcode), nullptr);
  EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
  EXPECT_EQ(COpenCL::clRetainContext(reinterpret_cast<cl_context>(0x10)), CL_SUCCESS);
}

TEST_F(StubDriver, DeviceInformation) {
  // 128 characters need 129 bytes with the closing NUL, one more than the query's buffer holds.
  const std::string longName(128, 'n');
  struct Case {
    const char* what;
    std::vector<const char*> names;
    std::vector<const char*> versions;
    cl_uint count;
    ZQ::u32 result;
    std::map<std::string, std::string> map;
  };
  // The result is 0 when the map ends up with as many entries as devices were reported, and 26
  // when it has fewer. Two devices named GPU-A share one key, the later version wins, and 1 entry
  // is less than 2. A device whose query fails is left out while the others are still read.
  std::vector<Case> cases = {
      {"one device", {"GPU-A"}, {"OpenCL 2.0 rel1.r26p0-01rel0"}, 1, 0, {{"GPU-A", "OpenCL 2.0 rel1.r26p0-01rel0"}}},
      {"two devices", {"GPU-A", "GPU-B"}, {"OpenCL 2.0 a", "OpenCL 1.2 b"}, 2, 0,
       {{"GPU-A", "OpenCL 2.0 a"}, {"GPU-B", "OpenCL 1.2 b"}}},
      {"same name twice", {"GPU-A", "GPU-A"}, {"OpenCL 2.0 a", "OpenCL 3.0 b"}, 2, 26, {{"GPU-A", "OpenCL 3.0 b"}}},
      {"queries fail", {nullptr, "GPU-B"}, {nullptr, "v"}, 2, 26, {{"GPU-B", "v"}}},
      {"name does not fit 128 bytes", {longName.c_str()}, {"v"}, 1, 26, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetDevices(c.names, c.versions, c.count);
    LogCapture log;
    std::map<std::string, std::string> devices;
    EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices), c.result);
    EXPECT_EQ(devices, c.map);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("GetOpenCLDeviceInfo: Number of devices is " + std::to_string(c.count) + "\n"),
              std::string::npos);
  }
  // Uses the first case for its full version text, so that entry has to stay first.
  EXPECT_EQ(ZQ::CLUtils().GetOpenCLDriverVersionNumber(cases[0].versions[0]), "r26p0");
}

TEST_F(StubDriver, FortyDevicesExamineThirtyTwo) {
  std::vector<std::string> names;
  std::vector<const char*> namePointers;
  for (int i = 0; i < 40; ++i) names.push_back("dev" + std::to_string(i));
  // Pointers are taken only once names has its final size: growth would move the strings, and
  // short texts can live inside the string objects themselves.
  for (const std::string& n : names) namePointers.push_back(n.c_str());
  SetDevices(namePointers, namePointers, 40);
  std::map<std::string, std::string> devices;
  // 32 entries for 40 reported devices count as a mismatch, although each examined device was
  // read.
  EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices), ZQ::ZQ_ERR_DEVICE_MISMATCH);
  EXPECT_EQ(devices.size(), 32u);
  EXPECT_EQ(devices.count("dev31"), 1u);
  EXPECT_EQ(devices.count("dev32"), 0u);
}

TEST_F(StubDriver, DeviceInformationDriverFailures) {
  SetDevices({"GPU-A"}, {"v"}, 1);
  struct Case {
    cl_int platformIDs;
    cl_int deviceIDs;
    const char* line;
  };
  const Case cases[] = {{CL_DEVICE_NOT_FOUND, 0, ": GetOpenCLDeviceInfo: clGetPlatformIDs is failed(-1)\n"},
                        {0, CL_INVALID_VALUE, ": GetOpenCLDeviceInfo: clGetDeviceIDs is failed(-30)\n"}};
  for (const Case& c : cases) {
    Stub<StubDriver_SetResultsFn>("StubDriver_SetResults")(c.platformIDs, c.deviceIDs, 0, 0);
    LogCapture log;
    std::map<std::string, std::string> devices;
    EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices), ZQ::ZQ_ERR_CL_CALL);
    // The error is the only line, so a failed call ends the query before the number of devices is
    // logged.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_ERROR);
    EXPECT_NE(log.Lines()[0].text.find(c.line), std::string::npos) << log.Lines()[0].text;
  }
}

TEST_F(StubDriver, FlushWithAndWithoutTheFinishHook) {
  auto setResults = Stub<StubDriver_SetResultsFn>("StubDriver_SetResults");
  auto finishes = Stub<StubDriver_CountFn>("StubDriver_FinishCount");
  const cl_command_queue queue = reinterpret_cast<cl_command_queue>(0x20);
  struct Case {
    ZQ::u32 mask;
    cl_int flush;
    cl_int finish;
    cl_int result;
    unsigned finishes;
  };
  // With mask 0 clFlush returns the driver's flush result and finishes nothing, so a failing
  // finish has no effect. With mask 4 it also finishes the queue and returns that result.
  const Case cases[] = {
      {0, CL_INVALID_COMMAND_QUEUE, CL_SUCCESS, CL_INVALID_COMMAND_QUEUE, 0},
      {0, CL_SUCCESS, CL_OUT_OF_HOST_MEMORY, CL_SUCCESS, 0},
      {4, CL_INVALID_COMMAND_QUEUE, CL_SUCCESS, CL_SUCCESS, 1},  // the flush result is dropped
      {4, CL_SUCCESS, CL_OUT_OF_HOST_MEMORY, CL_OUT_OF_HOST_MEMORY, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    ZQ::CConfig::GetInstance().m_controlFlags = c.mask;
    COpenCL::GetInstance().InstallHooks();
    setResults(0, 0, c.flush, c.finish);
    const unsigned before = finishes();
    // Cleared so that the 1 expected below must have been set during clFlush, on the failing paths
    // as well.
    ZQ::CContextTls::GetInstance()->m_bRecordEnable = 0;
    EXPECT_EQ(COpenCL::clFlush(queue), c.result);
    EXPECT_EQ(finishes() - before, c.finishes);
    EXPECT_EQ(ZQ::CContextTls::GetInstance()->m_bRecordEnable, 1);
  }
}

// Starts non-null, so the null expected later can only come from the hook.
cl_kernel g_hookKernel = reinterpret_cast<cl_kernel>(1);
std::string g_hookName;

TEST_F(StubDriver, CreateHookRunsAfterAFailedCreation) {
  // A hook has to cope with a null kernel: it is called with the requested name even when the
  // driver created nothing.
  COpenCL::GetInstance().m_pfnCreateKernelHook = [](cl_kernel kernel, const char* name) {
    g_hookKernel = kernel;
    g_hookName = name;
  };
  cl_int errcode = CL_SUCCESS;
  EXPECT_EQ(COpenCL::clCreateKernel(nullptr, STUB_DRIVER_FAILING_KERNEL, &errcode), nullptr);
  // The driver's error, not the wrapper's.
  EXPECT_EQ(errcode, CL_INVALID_KERNEL_NAME);
  EXPECT_EQ(g_hookKernel, nullptr);
  EXPECT_EQ(g_hookName, STUB_DRIVER_FAILING_KERNEL);
}

TEST_F(StubDriver, TraceMarkersThroughTheWrappers) {
  int fds[2];
  // Non-blocking, because the write end stays open: a read from the empty pipe then fails and ends
  // the loop in take instead of waiting forever.
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  // The trace marker target is given as a path, so the pipe's write end is named through /proc.
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  COpenCL::SetTraceMarkerPathForTest(path.c_str());
  // Drains the pipe, so each check sees only the markers written since the last one.
  auto take = [&] {
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  };
  auto launch = [](cl_kernel kernel) {
    const size_t global[2] = {4, 4};
    return COpenCL::clEnqueueNDRangeKernel(nullptr, kernel, 2, nullptr, global, nullptr, 0, nullptr, nullptr);
  };
  auto launches = Stub<StubDriver_CountFn>("StubDriver_LaunchCount");

  // Created before trace mode is on, so it leaves no marker, and its name stays unknown to the
  // later launch.
  const cl_kernel early = COpenCL::clCreateKernel(nullptr, "early", nullptr);
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  COpenCL::GetInstance().InstallHooks();
  EXPECT_EQ(take(), "");

  const cl_kernel conv = COpenCL::clCreateKernel(nullptr, "conv", nullptr);
  const std::string convAddress = COpenCL::GetKernelAddress(conv);
  // The begin and end markers arrive back to back, so the E follows the address directly.
  EXPECT_EQ(take(), "B|" + Tid() + "|clCreateKernel,kernel_name=conv,kernel_address=" + convAddress + "E|" + Tid());

  const unsigned before = launches();
  EXPECT_EQ(launch(conv), CL_SUCCESS);
  // The marker comes on top of the launch: the driver is still called exactly once.
  EXPECT_EQ(launches(), before + 1);
  EXPECT_EQ(take(), "B|" + Tid() + "|clEnqueueNDRangeKernel,kernel=conv,work_dim=2,kernel_address=" + convAddress +
                        "E|" + Tid());
  // Created before the preparation: no name.
  EXPECT_EQ(launch(early), CL_SUCCESS);
  EXPECT_NE(take().find("|clEnqueueNDRangeKernel,kernel=,work_dim=2,"), std::string::npos);

  // A new preparation forgets the names.
  COpenCL::GetInstance().InstallHooks();
  EXPECT_EQ(launch(conv), CL_SUCCESS);
  EXPECT_NE(take().find("|clEnqueueNDRangeKernel,kernel=,work_dim=2,"), std::string::npos);

  // Trace mode is still on here, so the path is taken back before the descriptors close.
  COpenCL::SetTraceMarkerPathForTest(nullptr);
  close(fds[0]);
  close(fds[1]);
}

// A blocking device copy that writes nothing launches nothing, yet finishes
// its queue as its launch would have; a non-blocking one leaves the queue.
TEST_F(StubDriver, ABlockingCopyThatWritesNothingFinishesItsQueue) {
  auto setResults = Stub<StubDriver_SetResultsFn>("StubDriver_SetResults");
  auto finishes = Stub<StubDriver_CountFn>("StubDriver_FinishCount");
  auto launches = Stub<StubDriver_CountFn>("StubDriver_LaunchCount");
  struct Case {
    const char* what;
    cl_bool blocking;
    ZQ::u32 length;
    std::vector<ZQ::u32> dimension;
    cl_int finish;
    ZQ::u32 result;
    unsigned finishes;
  };
  const Case cases[] = {
      {"length 0", CL_TRUE, 0, {4, 4, 4, 4}, CL_SUCCESS, ZQ::ZQ_OK, 1},
      {"a count of 0", CL_TRUE, 16, {4, 4, 4, 0}, CL_SUCCESS, ZQ::ZQ_OK, 1},
      {"not blocking", CL_FALSE, 0, {4, 4, 4, 4}, CL_SUCCESS, ZQ::ZQ_OK, 0},
      {"the finish fails", CL_TRUE, 0, {4, 4, 4, 4}, CL_OUT_OF_RESOURCES, ZQ::ZQ_ERR_CL_CALL, 1},
  };
  // Each stride is four times the one before, which packs 16-byte pieces without gaps at 4 per
  // dimension.
  const ZQ::u32 strides[4] = {16, 64, 256, 1024};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ZQ::TRef<ZQ::CProgram> recorded(new ZQ::CProgram);
    {
      ZQ::CRecordedValuesScope recordedValues;
      ASSERT_EQ(ZQProgram_AttachCLEnqueueMemoryCopy(recorded.get(), reinterpret_cast<cl_command_queue>(0x10),
                                                    reinterpret_cast<cl_kernel>(0x20), c.blocking,
                                                    reinterpret_cast<cl_mem>(0x30), reinterpret_cast<cl_mem>(0x40),
                                                    c.length, strides, strides, c.dimension.data()),
                ZQ::ZQ_OK);
    }
    // Run works on the program as loaded from its saved form, not on the recorded objects.
    ZQ::TRef<ZQ::CProgram> loaded = LoadFirst<ZQ::CProgram>(SaveOne(recorded.get()));
    ASSERT_TRUE(loaded);
    ZQ::CPlayContext play;
    // The recorded numbers are only keys during play: 0x10 stands for the live handle 0x1000, and
    // the other three are mapped likewise.
    ZQ::SetHandleEntry(play.m_mapHandle, 0x10, reinterpret_cast<void*>(0x1000), 0, ZQ::EHandleKind::CommandQueue);
    ZQ::SetHandleEntry(play.m_mapHandle, 0x20, reinterpret_cast<void*>(0x2000), 0, ZQ::EHandleKind::Kernel);
    ZQ::SetHandleEntry(play.m_mapHandle, 0x30, reinterpret_cast<void*>(0x3000), 0, ZQ::EHandleKind::MemObject);
    ZQ::SetHandleEntry(play.m_mapHandle, 0x40, reinterpret_cast<void*>(0x4000), 0, ZQ::EHandleKind::MemObject);
    setResults(0, 0, 0, c.finish);
    // Counted right before Run, so calls made while recording or loading do not matter.
    const unsigned finishesBefore = finishes();
    const unsigned launchesBefore = launches();
    LogCapture log;
    EXPECT_EQ(loaded->Run(ZQ_PROGRAM_ANY, &play), c.result);
    EXPECT_EQ(finishes() - finishesBefore, c.finishes);
    EXPECT_EQ(launches(), launchesBefore);
    // CL_OUT_OF_RESOURCES is -5, and only the failing finish may log it.
    EXPECT_EQ(log.Contains("CCLEnqueueMemoryCopy: clFinish is fail(-5)"), c.result != ZQ::ZQ_OK);
  }
}

}  // namespace
