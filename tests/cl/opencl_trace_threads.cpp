// Run with the stub driver: in trace mode, kernels are created and launched
// on several threads while runs are prepared on another.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "cl/OpenCL.h"

namespace {
using ZQ::COpenCL;

// Stresses the kernel names shared by the trace hooks: six workers each create and launch 300
// kernels while another thread keeps calling InstallHooks, which swaps the hooks and empties the
// map. Workers only count failures, and the preparer runs until they have all been joined. A last
// kernel then shows that names are still kept.
TEST(TraceThreads, CreateLaunchAndPrepareConcurrently) {
  COpenCL::SetTraceMarkerPathForTest("/dev/null");
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  COpenCL& cl = COpenCL::GetInstance();
  cl.InstallHooks();

  std::atomic<bool> done{false};
  std::thread preparer([&] {
    // Alternates trace hooks and defaults, emptying the map each time.
    for (int i = 0; !done.load(); ++i) {
      ZQ::CConfig::GetInstance().m_controlFlags = (i % 2) ? 0 : 2;
      cl.InstallHooks();
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> workers;
  std::atomic<int> failures{0};
  for (int t = 0; t < 6; ++t) {
    workers.emplace_back([&, t] {
      const size_t global = 8;
      for (int i = 0; i < 300; ++i) {
        // Unique per thread and round, such as k2_17.
        const std::string name = "k" + std::to_string(t) + "_" + std::to_string(i);
        cl_int errcode = CL_OUT_OF_RESOURCES;
        cl_kernel kernel = COpenCL::clCreateKernel(nullptr, name.c_str(), &errcode);
        if (!kernel || errcode != CL_SUCCESS) ++failures;
        if (COpenCL::clEnqueueNDRangeKernel(nullptr, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr) !=
            CL_SUCCESS)
          ++failures;
      }
    });
  }
  for (std::thread& w : workers) w.join();
  done = true;
  preparer.join();
  EXPECT_EQ(failures.load(), 0);

  // The preparer may have stopped in either mode, so trace mode is set again before a name is
  // looked up.
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  cl.InstallHooks();
  const cl_kernel last = COpenCL::clCreateKernel(nullptr, "last", nullptr);
  EXPECT_STREQ(COpenCL::GetKernelName(last), "last");
  COpenCL::SetTraceMarkerPathForTest(nullptr);
  ZQ::CConfig::GetInstance().m_controlFlags = 0;
  cl.InstallHooks();
}

}  // namespace
