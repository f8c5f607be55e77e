// The build in place of the OpenCL library, found on the library path under
// the first driver name, with no driver behind it: the binding does not bind
// to the library's own OpenCL functions, which would call themselves without
// end, and answers as without a driver.
#define CL_TARGET_OPENCL_VERSION 200
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <gtest/gtest.h>

#include <string>

#include "support/StderrCapture.h"
#include "vopa.h"
#include "zq_debug.h"

namespace {

TEST(InterposingSelf, TheLibraryIsNotItsOwnDriver) {
  ZQDebug_SetLevel(ZQ_LOG_FATAL | ZQ_LOG_ERROR | ZQ_LOG_WARN | ZQ_LOG_DEBUG);
  StderrCapture err;
  EXPECT_EQ(clFinish(nullptr), CL_OUT_OF_RESOURCES);
  const std::string text = err.Text();
  EXPECT_NE(text.find("Can't load libPVROCL.so: its OpenCL functions are this library's own"), std::string::npos)
      << text;
  EXPECT_NE(text.find("Couldn't find any OpenCL library"), std::string::npos) << text;
}

}  // namespace
