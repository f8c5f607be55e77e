// Run with no driver library anywhere on the library path: the first calls
// of the process, made by several threads at once, share one load attempt.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "cl/OpenCL.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

TEST(OpenCLLoad, OneAttemptForAllThreadsAndNoneLater) {
  LogCapture log;
  std::atomic<bool> go{false};
  std::vector<cl_int> results(8, CL_SUCCESS);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      results[i] = COpenCL::clFinish(nullptr);
    });
  }
  go = true;
  for (std::thread& t : threads) t.join();
  for (cl_int r : results) EXPECT_EQ(r, CL_OUT_OF_RESOURCES);

  const std::vector<std::string> expected = {
      "Can't load libPVROCL.so: ", "Can't load libGLES_mali.so: ", "Can't load libmali.so: ",
      "Can't load libOpenCL.so: ",
#if defined(__linux__) && !defined(__ANDROID__)
      "Can't load libOpenCL.so.1: ",
#endif
      "Couldn't find any OpenCL library"};
  ASSERT_EQ(log.Lines().size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_NE(log.Lines()[i].text.find(std::string("OpenCL.cpp:")), std::string::npos);
    EXPECT_NE(log.Lines()[i].text.find(expected[i]), std::string::npos) << log.Lines()[i].text;
    EXPECT_EQ(log.Lines()[i].prio, i + 1 < expected.size() ? ANDROID_LOG_DEBUG : ANDROID_LOG_ERROR);
  }
  // The loader's own reason follows the name.
  EXPECT_NE(log.Lines()[3].text.find("missing/libOpenCL.so"), std::string::npos) << log.Lines()[3].text;

  COpenCL& cl = COpenCL::GetInstance();
  EXPECT_TRUE(cl.m_bLoadAttempted);
  EXPECT_FALSE(cl.m_bLoaded);
  for (size_t row = 0; row < COpenCL::kEntryPointCount; ++row)
    EXPECT_EQ(cl.GetEntryPoint(static_cast<COpenCL::ERow>(row)), nullptr) << row;

  log.Clear();
  EXPECT_FALSE(cl.Load());
  EXPECT_FALSE(COpenCL::PrepareForRun());
  EXPECT_EQ(COpenCL::clFlush(nullptr), CL_OUT_OF_RESOURCES);
  EXPECT_TRUE(log.Lines().empty());
}

}  // namespace
