// Against the real driver (the ICD loader, found as libOpenCL.so): the
// wrappers carry real calls, and a prepared run installs hooks that act on
// real objects. What the driver is called and how many devices it has are
// read from it, not assumed.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "Config.h"
#include "ContextTls.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

ZQ::u8& RecordFlag() { return ZQ::CContextTls::GetInstance()->m_bRecordEnable; }

const char* kSource = R"(
__kernel void add_one(__global int* data) {
  size_t i = get_global_id(0);
  data[i] = data[i] + 1;
}
)";

class RealDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(COpenCL::clGetPlatformIDs(1, &m_platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, 1, &m_device, nullptr), CL_SUCCESS);
    const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                                reinterpret_cast<cl_context_properties>(m_platform), 0};
    cl_int errcode = CL_OUT_OF_RESOURCES;
    m_context = COpenCL::clCreateContext(properties, 1, &m_device, nullptr, nullptr, &errcode);
    ASSERT_EQ(errcode, CL_SUCCESS);
    m_queue = COpenCL::clCreateCommandQueue(m_context, m_device, 0, &errcode);
    ASSERT_EQ(errcode, CL_SUCCESS);
  }
  void TearDown() override {
    if (m_queue) COpenCL::clReleaseCommandQueue(m_queue);
    if (m_context) COpenCL::clReleaseContext(m_context);
    ZQ::CConfig::GetInstance().m_controlFlags = 0;
    COpenCL::GetInstance().InstallHooks();
    COpenCL::SetTraceMarkerPathForTest(nullptr);
  }

  cl_kernel BuildAddOne(cl_program* program) {
    cl_int errcode = CL_OUT_OF_RESOURCES;
    *program = COpenCL::clCreateProgramWithSource(m_context, 1, &kSource, nullptr, &errcode);
    EXPECT_EQ(errcode, CL_SUCCESS);
    EXPECT_EQ(COpenCL::clBuildProgram(*program, 1, &m_device, "", nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = COpenCL::clCreateKernel(*program, "add_one", &errcode);
    EXPECT_EQ(errcode, CL_SUCCESS);
    return kernel;
  }

  cl_platform_id m_platform = nullptr;
  cl_device_id m_device = nullptr;
  cl_context m_context = nullptr;
  cl_command_queue m_queue = nullptr;
};

TEST_F(RealDriver, QueriesLeaveTheRecordFlagAlone) {
  size_t size = 0;
  ASSERT_EQ(COpenCL::clGetPlatformInfo(m_platform, CL_PLATFORM_NAME, 0, nullptr, &size), CL_SUCCESS);
  ASSERT_GT(size, 1u);
  std::string name(size, 'x');
  RecordFlag() = 0;
  EXPECT_EQ(COpenCL::clGetPlatformInfo(m_platform, CL_PLATFORM_NAME, size, &name[0], nullptr), CL_SUCCESS);
  EXPECT_EQ(RecordFlag(), 0);
  // The driver filled what it said it would: the name and its NUL.
  EXPECT_EQ(name.find('\0'), size - 1) << name;
  EXPECT_EQ(COpenCL::clRetainContext(m_context), CL_SUCCESS);
  EXPECT_EQ(RecordFlag(), 1);
  EXPECT_EQ(COpenCL::clReleaseContext(m_context), CL_SUCCESS);
}

TEST_F(RealDriver, DeviceInformationOfTheRealDevices) {
  cl_uint count = 0;
  ASSERT_EQ(COpenCL::clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, 0, nullptr, &count), CL_SUCCESS);
  ASSERT_GE(count, 1u);
  std::vector<cl_device_id> ids(count);
  ASSERT_EQ(COpenCL::clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, count, ids.data(), nullptr), CL_SUCCESS);
  std::map<std::string, std::string> expected;
  for (cl_device_id id : ids) {
    char name[256] = {};
    char version[256] = {};
    ASSERT_EQ(COpenCL::clGetDeviceInfo(id, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clGetDeviceInfo(id, CL_DEVICE_VERSION, sizeof(version) - 1, version, nullptr), CL_SUCCESS);
    expected[name] = version;
  }

  std::map<std::string, std::string> devices;
  // Devices that share a name are one entry, and the count then differs.
  EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices),
            expected.size() == count ? ZQ::ZQ_OK : ZQ::ZQ_ERR_DEVICE_MISMATCH);
  EXPECT_EQ(devices, expected);
  for (const auto& device : devices) EXPECT_EQ(device.second.rfind("OpenCL ", 0), 0u) << device.second;
}

TEST_F(RealDriver, ContextWithoutArmPrintf) {
  LogCapture log;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(m_platform), 0};
  cl_int errcode = CL_OUT_OF_RESOURCES;
  cl_context context = COpenCL::clCreateContext(properties, 1, &m_device, nullptr, nullptr, &errcode);
  EXPECT_EQ(errcode, CL_SUCCESS);
  ASSERT_NE(context, nullptr);
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find(": Can not support cl_arm_printf\n\n\n"), std::string::npos);
  EXPECT_EQ(COpenCL::clReleaseContext(context), CL_SUCCESS);
}

TEST_F(RealDriver, BufferProgramAndLaunch) {
  std::vector<cl_int> data = {1, 2, 3, 4, 5, 6, 7, 8};
  const size_t bytes = data.size() * sizeof(cl_int);
  cl_int errcode = CL_OUT_OF_RESOURCES;
  cl_mem buffer = COpenCL::clCreateBuffer(m_context, CL_MEM_READ_WRITE, bytes, nullptr, &errcode);
  ASSERT_EQ(errcode, CL_SUCCESS);
  EXPECT_EQ(COpenCL::clEnqueueWriteBuffer(m_queue, buffer, CL_TRUE, 0, bytes, data.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  cl_program program = nullptr;
  cl_kernel kernel = BuildAddOne(&program);
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(COpenCL::clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
  const size_t global = data.size();
  EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(m_queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(COpenCL::clFinish(m_queue), CL_SUCCESS);
  std::vector<cl_int> result(data.size(), 0);
  EXPECT_EQ(COpenCL::clEnqueueReadBuffer(m_queue, buffer, CL_TRUE, 0, bytes, result.data(), 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(result, (std::vector<cl_int>{2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(COpenCL::clReleaseKernel(kernel), CL_SUCCESS);
  EXPECT_EQ(COpenCL::clReleaseProgram(program), CL_SUCCESS);
  EXPECT_EQ(COpenCL::clReleaseMemObject(buffer), CL_SUCCESS);
}

TEST_F(RealDriver, PreparedTraceModeMarksRealKernels) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  COpenCL::SetTraceMarkerPathForTest(path.c_str());
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  ASSERT_TRUE(COpenCL::PrepareForRun());

  cl_int errcode = CL_OUT_OF_RESOURCES;
  cl_mem buffer = COpenCL::clCreateBuffer(m_context, CL_MEM_READ_WRITE, 16, nullptr, &errcode);
  cl_program program = nullptr;
  cl_kernel kernel = BuildAddOne(&program);
  COpenCL::clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer);
  const size_t global = 4;
  EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(m_queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(COpenCL::clFinish(m_queue), CL_SUCCESS);

  std::string text(4096, '\0');
  const ssize_t n = read(fds[0], &text[0], text.size());
  text.resize(n > 0 ? static_cast<size_t>(n) : 0);
  close(fds[0]);
  close(fds[1]);
  const std::string address = COpenCL::GetKernelAddress(kernel);
  EXPECT_NE(text.find("|clCreateKernel,kernel_name=add_one,kernel_address=" + address + "E|"), std::string::npos)
      << text;
  EXPECT_NE(text.find("|clEnqueueNDRangeKernel,kernel=add_one,work_dim=1,kernel_address=" + address + "E|"),
            std::string::npos)
      << text;
  COpenCL::clReleaseKernel(kernel);
  COpenCL::clReleaseProgram(program);
  COpenCL::clReleaseMemObject(buffer);
}

TEST_F(RealDriver, FlushWaitsForTheQueueInFinishMode) {
  ZQ::CConfig::GetInstance().m_controlFlags = 4;
  ASSERT_TRUE(COpenCL::PrepareForRun());
  std::vector<cl_int> data(1024, 7);
  cl_int errcode = CL_OUT_OF_RESOURCES;
  cl_mem buffer = COpenCL::clCreateBuffer(m_context, CL_MEM_READ_WRITE, data.size() * sizeof(cl_int), nullptr, &errcode);
  ASSERT_EQ(errcode, CL_SUCCESS);
  cl_event event = nullptr;
  EXPECT_EQ(COpenCL::clEnqueueWriteBuffer(m_queue, buffer, CL_FALSE, 0, data.size() * sizeof(cl_int), data.data(), 0,
                                          nullptr, &event),
            CL_SUCCESS);
  EXPECT_EQ(COpenCL::clFlush(m_queue), CL_SUCCESS);
  cl_int status = CL_QUEUED;
  EXPECT_EQ(COpenCL::clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(status, CL_COMPLETE);
  // A flush of no queue answers with the finish's result.
  EXPECT_EQ(COpenCL::clFlush(nullptr), CL_INVALID_COMMAND_QUEUE);
  COpenCL::clReleaseEvent(event);
  COpenCL::clReleaseMemObject(buffer);
}

TEST_F(RealDriver, ImportRowIsMissingOnThisDriver) {
  EXPECT_EQ(COpenCL::GetInstance().GetEntryPoint(COpenCL::ERow::clImportMemoryARM), nullptr);
  cl_int errcode = CL_SUCCESS;
  EXPECT_EQ(COpenCL::clImportMemoryARM(m_context, CL_MEM_READ_WRITE, nullptr, nullptr, 16, &errcode), nullptr);
  EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
}

}  // namespace
