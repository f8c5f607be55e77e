// Run with a stub driver that lacks clGetDeviceInfo (row 3).
#include <gtest/gtest.h>

#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "drivers/DriverControl.h"
#include "drivers/StubDriver.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

// Covers a driver whose clGetDeviceInfo row is null. Without a way to read extensions,
// clCreateContext hands the caller's own array to the driver and logs nothing; the device
// information helper skips the device and reports a mismatch. Both tests load the binding first
// and reach the stub through DriverControl.
TEST(StubWithoutDeviceInfo, ContextGetsTheCallersListWithoutAQuery) {
  COpenCL::GetInstance().Load();
  ASSERT_EQ(COpenCL::GetInstance().GetEntryPoint(COpenCL::ERow::clGetDeviceInfo), nullptr);
  LogCapture log;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, 0x5A5A0, 0};
  const cl_device_id device = reinterpret_cast<cl_device_id>(1);
  // Starts as an error, so the CL_SUCCESS below must have been written by the call.
  cl_int errcode = CL_OUT_OF_RESOURCES;
  EXPECT_NE(COpenCL::clCreateContext(properties, 1, &device, nullptr, nullptr, &errcode), nullptr);
  EXPECT_EQ(errcode, CL_SUCCESS);
  auto last = DriverControl<StubDriver_LastPropertiesFn>("libPVROCL.so", "StubDriver_LastProperties");
  EXPECT_EQ(last(), properties);
  EXPECT_TRUE(log.Lines().empty());
}

TEST(StubWithoutDeviceInfo, EveryDeviceIsSkipped) {
  COpenCL::GetInstance().Load();
  const char* names[] = {"GPU-A"};
  DriverControl<StubDriver_SetDevicesFn>("libPVROCL.so", "StubDriver_SetDevices")(1, names, names, 1);
  std::map<std::string, std::string> devices;
  EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices), ZQ::ZQ_ERR_DEVICE_MISMATCH);
  EXPECT_TRUE(devices.empty());
}

}  // namespace
