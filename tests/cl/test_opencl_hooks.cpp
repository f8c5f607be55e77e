// The run hooks and the printf callback, called directly: no driver needed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

#include "Config.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

cl_kernel FakeKernel(uintptr_t value) { return reinterpret_cast<cl_kernel>(value); }

std::string Tid() { return std::to_string(static_cast<int>(syscall(SYS_gettid))); }

// The marker file is opened anew with mode "w" for every line, so a plain
// file would keep only the last one: the lines go into a pipe instead.
class MarkerPipe {
 public:
  MarkerPipe() {
    EXPECT_EQ(pipe2(m_fds, O_NONBLOCK), 0);
    m_path = "/proc/self/fd/" + std::to_string(m_fds[1]);
    COpenCL::SetTraceMarkerPathForTest(m_path.c_str());
  }
  ~MarkerPipe() {
    COpenCL::SetTraceMarkerPathForTest(nullptr);
    close(m_fds[0]);
    close(m_fds[1]);
  }
  std::string Take() {
    std::string text;
    char buffer[1024];
    ssize_t n;
    while ((n = read(m_fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<size_t>(n));
    return text;
  }

 private:
  int m_fds[2] = {-1, -1};
  std::string m_path;
};

class RunHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> lock(ZQ::g_kKernelNameMutex);
    ZQ::g_mapKernelName->clear();
  }
  void TearDown() override {
    ZQ::CConfig::GetInstance().m_controlFlags = 0;
    COpenCL::GetInstance().InstallHooks();
  }
  static size_t MapSize() {
    std::lock_guard<std::mutex> lock(ZQ::g_kKernelNameMutex);
    return ZQ::g_mapKernelName->size();
  }
};

TEST_F(RunHooks, KernelNameMapIsBuiltAtLoad) { ASSERT_NE(ZQ::g_mapKernelName, nullptr); }

TEST_F(RunHooks, KernelAddressIsTheHandleAsPointer) {
  EXPECT_EQ(COpenCL::GetKernelAddress(FakeKernel(0x12ab34cd)), "0x12ab34cd");
}

TEST_F(RunHooks, CreationAndLaunchMarkers) {
  MarkerPipe markers;
  const cl_kernel conv = FakeKernel(0x5a10);
  COpenCL::TraceCreateKernel(conv, "conv");
  EXPECT_EQ(markers.Take(), "B|" + Tid() + "|clCreateKernel,kernel_name=conv,kernel_address=0x5a10" + "E|" + Tid());
  EXPECT_STREQ(COpenCL::GetKernelName(conv), "conv");

  COpenCL::TraceEnqueueNDRangeKernel(conv, 2);
  EXPECT_EQ(markers.Take(),
            "B|" + Tid() + "|clEnqueueNDRangeKernel,kernel=conv,work_dim=2,kernel_address=0x5a10" + "E|" + Tid());

  // A kernel whose creation was not traced gets an empty entry.
  COpenCL::TraceEnqueueNDRangeKernel(FakeKernel(0x5a20), 1);
  EXPECT_EQ(markers.Take(),
            "B|" + Tid() + "|clEnqueueNDRangeKernel,kernel=,work_dim=1,kernel_address=0x5a20" + "E|" + Tid());
  EXPECT_EQ(MapSize(), 2u);
  EXPECT_STREQ(COpenCL::GetKernelName(FakeKernel(0x5a20)), "");
}

TEST_F(RunHooks, NullNameIsTracedAsEmpty) {
  MarkerPipe markers;
  COpenCL::TraceCreateKernel(nullptr, nullptr);
  EXPECT_EQ(markers.Take(), "B|" + Tid() + "|clCreateKernel,kernel_name=,kernel_address=0E|" + Tid());
  EXPECT_STREQ(COpenCL::GetKernelName(nullptr), "");
}

TEST_F(RunHooks, LongLineIsCutTo511Characters) {
  MarkerPipe markers;
  const std::string name(600, 'k');
  COpenCL::TraceCreateKernel(FakeKernel(0x5a30), name.c_str());
  const std::string begin = "B|" + Tid() + "|clCreateKernel,kernel_name=" + name + ",kernel_address=0x5a30";
  EXPECT_EQ(markers.Take(), begin.substr(0, 511) + "E|" + Tid());
  EXPECT_EQ(COpenCL::GetKernelName(FakeKernel(0x5a30)), name);
}

TEST_F(RunHooks, MissingMarkerFileSkipsLinesButKeepsNames) {
  COpenCL::SetTraceMarkerPathForTest("/nonexistent-dir/trace_marker");
  COpenCL::TraceCreateKernel(FakeKernel(0x5a40), "pool");
  COpenCL::TraceEnqueueNDRangeKernel(FakeKernel(0x5a40), 3);
  COpenCL::SetTraceMarkerPathForTest(nullptr);
  EXPECT_STREQ(COpenCL::GetKernelName(FakeKernel(0x5a40)), "pool");
}

TEST_F(RunHooks, InstallHooksFollowsTheControlMask) {
  struct Case {
    ZQ::u32 mask;
    bool trace;
    bool finish;
  };
  const Case cases[] = {{0, false, false}, {2, true, false}, {4, false, true},
                        {6, true, true},   {1 | 8 | 16, false, false}, {0xFFFFFFFFu, true, true}};
  COpenCL& cl = COpenCL::GetInstance();
  for (const Case& c : cases) {
    COpenCL::SetKernelName(FakeKernel(0x77), "old");
    ZQ::CConfig::GetInstance().m_controlFlags = c.mask;
    cl.InstallHooks();
    SCOPED_TRACE(c.mask);
    EXPECT_EQ(cl.m_pfnCreateKernelHook.load(),
              c.trace ? &COpenCL::TraceCreateKernel : &COpenCL::DefaultCreateKernelHook);
    EXPECT_EQ(cl.m_pfnEnqueueNDRangeKernelHook.load(),
              c.trace ? &COpenCL::TraceEnqueueNDRangeKernel : &COpenCL::DefaultEnqueueNDRangeKernelHook);
    EXPECT_EQ(cl.m_pfnFlushHook.load(), c.finish ? &COpenCL::FinishAfterFlush : &COpenCL::DefaultFlushHook);
    // Installing the trace hooks forgets the names entered before.
    EXPECT_EQ(MapSize(), c.trace ? 0u : 1u);
  }
}

TEST_F(RunHooks, MaskChangeWaitsForTheNextInstall) {
  COpenCL& cl = COpenCL::GetInstance();
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  cl.InstallHooks();
  ZQ::CConfig::GetInstance().m_controlFlags = 4;
  EXPECT_EQ(cl.m_pfnCreateKernelHook.load(), &COpenCL::TraceCreateKernel);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::DefaultFlushHook);
}

TEST_F(RunHooks, DefaultHooksDoNothing) {
  MarkerPipe markers;
  COpenCL::DefaultCreateKernelHook(FakeKernel(0x88), "x");
  COpenCL::DefaultEnqueueNDRangeKernelHook(FakeKernel(0x88), 1);
  EXPECT_EQ(COpenCL::DefaultFlushHook(nullptr, CL_INVALID_COMMAND_QUEUE), CL_INVALID_COMMAND_QUEUE);
  EXPECT_EQ(markers.Take(), "");
  EXPECT_EQ(MapSize(), 0u);
}

TEST(KernelPrintfCallback, WritesTheBytesAsTheyAre) {
  LogCapture log;
  ::testing::internal::CaptureStdout();
  COpenCL::KernelPrintfCallback("hello", 5, 0, nullptr);
  COpenCL::KernelPrintfCallback("a\0b!?", 3, 1, nullptr);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, std::string("helloa\0b", 8));
  ASSERT_EQ(log.Lines().size(), 2u);
  for (const LogLine& line : log.Lines()) {
    EXPECT_EQ(line.prio, ANDROID_LOG_DEBUG);
    EXPECT_EQ(line.text.rfind("OpenCL.cpp:", 0), 0u) << line.text;
    EXPECT_NE(line.text.find(": kernel printf callback\n\n"), std::string::npos) << line.text;
  }
}

}  // namespace
