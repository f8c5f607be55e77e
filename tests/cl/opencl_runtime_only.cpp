// Run with a library path whose folder holds the ICD loader as
// libOpenCL.so.1 only and shadows libOpenCL.so with a file that is no
// library: the binding finds the driver through the versioned name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cl/OpenCL.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

bool EndsWith(const std::string& text, const std::string& suffix) {
  return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

TEST(OpenCLRuntimeOnly, TheVersionedNameIsTriedLast) {
  LogCapture log;
  cl_platform_id platform = nullptr;
  cl_uint platforms = 0;
  ASSERT_EQ(COpenCL::clGetPlatformIDs(1, &platform, &platforms), CL_SUCCESS);
  EXPECT_GE(platforms, 1u);
  EXPECT_TRUE(COpenCL::GetInstance().m_bLoaded);

  // The bare name was tried and failed on the shadow, not on the system's.
  ASSERT_EQ(log.Lines().size(), 4u);
  EXPECT_NE(log.Lines()[3].text.find("Can't load libOpenCL.so: "), std::string::npos) << log.Lines()[3].text;
  EXPECT_NE(log.Lines()[3].text.find("runtime-only/libOpenCL.so"), std::string::npos) << log.Lines()[3].text;
  EXPECT_FALSE(log.Contains("Couldn't find any OpenCL library"));

  // The bound entry points come from the library opened by that name.
  COpenCL::EntryPoint slot = COpenCL::GetInstance().GetEntryPoint(COpenCL::ERow::clGetPlatformIDs);
  void* address = nullptr;
  std::memcpy(&address, &slot, sizeof(address));
  Dl_info info{};
  ASSERT_NE(dladdr(address, &info), 0);
  ASSERT_NE(info.dli_fname, nullptr);
  EXPECT_TRUE(EndsWith(info.dli_fname, "runtime-only/libOpenCL.so.1")) << info.dli_fname;
}

}  // namespace
