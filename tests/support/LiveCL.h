// A live context and queue on the real driver, shared by the tests of one
// executable, and a play context that knows them under recorded handles.
#pragma once

#include <gtest/gtest.h>

#include "PlayContext.h"
#include "cl/OpenCL.h"

class LiveCL : public ::testing::Test {
 protected:
  // The recorded handles the play context enters the live objects under.
  static constexpr ZQ::u32 kPlatform = 0x10;
  static constexpr ZQ::u32 kDevice = 0x20;
  static constexpr ZQ::u32 kContext = 0x30;
  static constexpr ZQ::u32 kQueue = 0x40;

  static void SetUpTestSuite() {
    using ZQ::COpenCL;
    ASSERT_EQ(COpenCL::clGetPlatformIDs(1, &s_platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clGetDeviceIDs(s_platform, CL_DEVICE_TYPE_ALL, 1, &s_device, nullptr), CL_SUCCESS);
    cl_int status = CL_OUT_OF_RESOURCES;
    s_context = COpenCL::clCreateContext(nullptr, 1, &s_device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    s_queue = COpenCL::clCreateCommandQueue(s_context, s_device, CL_QUEUE_PROFILING_ENABLE, &status);
    ASSERT_EQ(status, CL_SUCCESS);
  }

  static void TearDownTestSuite() {
    if (s_queue) ZQ::COpenCL::clReleaseCommandQueue(s_queue);
    if (s_context) ZQ::COpenCL::clReleaseContext(s_context);
    s_queue = nullptr;
    s_context = nullptr;
  }

  void SetUp() override {
    ASSERT_NE(s_queue, nullptr);
    ZQ::SetHandleEntry(m_play.m_mapHandle, kDevice, s_device, 0);
    ZQ::SetHandleEntry(m_play.m_mapHandle, kContext, s_context, 0);
    ZQ::SetHandleEntry(m_play.m_mapHandle, kQueue, s_queue, 0);
  }

  // A recorded handle as the live type a Record takes.
  template <class T>
  static T Recorded(ZQ::u32 value) {
    return static_cast<T>(ZQ::RecordedAsPointer(value));
  }

  static inline cl_platform_id s_platform = nullptr;
  static inline cl_device_id s_device = nullptr;
  static inline cl_context s_context = nullptr;
  static inline cl_command_queue s_queue = nullptr;
  ZQ::CPlayContext m_play;
};
