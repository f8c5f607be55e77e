// Run with no driver library: every wrapper answers as for a missing entry
// point, by its class, and keeps the record-flag rule.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>

#include "Config.h"
#include "ContextTls.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

ZQ::u8& RecordFlag() { return ZQ::CContextTls::GetInstance()->m_bRecordEnable; }

// The rows that return an object or a mapped pointer, as the library's
// conventions list them; every clGet* row is a query.
const std::set<std::string> kObjectRows = {
    "clCreateContext", "clCreateContextFromType", "clCreateCommandQueue", "clCreateCommandQueueWithProperties",
    "clCreateBuffer", "clCreateSubBuffer", "clCreateImage", "clCreateImage2D", "clCreateImage3D", "clCreatePipe",
    "clImportMemoryARM", "clCreateSampler", "clCreateSamplerWithProperties", "clCreateProgramWithSource",
    "clCreateProgramWithBinary", "clCreateProgramWithBuiltInKernels", "clLinkProgram", "clCreateKernel",
    "clCreateUserEvent", "clEnqueueMapBuffer", "clEnqueueMapImage"};

std::string ExpectedClass(const std::string& name) {
  if (name.rfind("clGet", 0) == 0) return "QUERY";
  if (kObjectRows.count(name)) return "OBJECT";
  if (name == "clSVMAlloc") return "SVM_ALLOC";
  if (name == "clSVMFree") return "SVM_FREE";
  return "STATUS";
}

struct SOutcome {
  enum EKind { STATUS, POINTER, NOTHING } kind;
  cl_int status = 0;
  const void* pointer = nullptr;
};

// Calls a wrapper with every argument zero or null, except a trailing
// errcode_ret of a pointer-returning call, which gets errcode.
template <class R, class... A>
SOutcome CallWithNulls(R (*wrapper)(A...), cl_int* errcode) {
  std::tuple<A...> args{};
  if constexpr (sizeof...(A) > 0 && std::is_pointer<R>::value) {
    using Last = std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>;
    if constexpr (std::is_same<Last, cl_int*>::value) std::get<sizeof...(A) - 1>(args) = errcode;
  }
  if constexpr (std::is_void<R>::value) {
    std::apply(wrapper, args);
    return {SOutcome::NOTHING};
  } else if constexpr (std::is_pointer<R>::value) {
    return {SOutcome::POINTER, 0, std::apply(wrapper, args)};
  } else {
    return {SOutcome::STATUS, std::apply(wrapper, args), nullptr};
  }
}

struct SRow {
  size_t row;
  const char* name;
  const char* answer;
  SOutcome (*call)(cl_int* errcode);
};

const SRow kRows[] = {
#define ZQ_TEST_ROW(row, name, answer, result, params, args, form) \
  {row, #name, #answer, [](cl_int* errcode) { return CallWithNulls(&COpenCL::name, errcode); }},
    ZQ_CL_ENTRY_POINTS(ZQ_TEST_ROW)
#undef ZQ_TEST_ROW
};

class MissingDriver : public ::testing::Test {
 protected:
  // The one load attempt and its lines are behind every test here.
  static void SetUpTestSuite() { COpenCL::GetInstance().Load(); }
  void TearDown() override {
    RecordFlag() = 1;
    ZQ::CConfig::GetInstance().m_controlFlags = 0;
    COpenCL::GetInstance().InstallHooks();
  }
};

TEST_F(MissingDriver, EveryRowAnswersByItsClassAndKeepsTheRecordFlagRule) {
  ASSERT_EQ(std::size(kRows), COpenCL::kEntryPointCount);
  for (size_t i = 0; i < std::size(kRows); ++i) {
    const SRow& r = kRows[i];
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.row, i);
    EXPECT_STREQ(COpenCL::GetEntryPointName(static_cast<COpenCL::ERow>(i)), r.name);
    const std::string answer = ExpectedClass(r.name);
    EXPECT_EQ(r.answer, answer);

    for (ZQ::u8 before : {0, 1}) {
      RecordFlag() = before;
      cl_int errcode = CL_SUCCESS;
      const SOutcome outcome = r.call(&errcode);
      EXPECT_EQ(RecordFlag(), answer == "QUERY" ? before : 1) << "flag on entry " << int(before);
      if (answer == "QUERY" || answer == "STATUS") {
        ASSERT_EQ(outcome.kind, SOutcome::STATUS);
        EXPECT_EQ(outcome.status, CL_OUT_OF_RESOURCES);
      } else if (answer == "OBJECT") {
        ASSERT_EQ(outcome.kind, SOutcome::POINTER);
        EXPECT_EQ(outcome.pointer, nullptr);
        EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
        // A null errcode_ret is not written.
        EXPECT_EQ(r.call(nullptr).pointer, nullptr);
      } else if (answer == "SVM_ALLOC") {
        ASSERT_EQ(outcome.kind, SOutcome::POINTER);
        EXPECT_EQ(outcome.pointer, nullptr);
      } else {
        EXPECT_EQ(outcome.kind, SOutcome::NOTHING);
      }
      if (answer != "OBJECT") {
        EXPECT_EQ(errcode, CL_SUCCESS);
      }
    }
  }
}

TEST_F(MissingDriver, RowsNamedByNumber) {
  using R = COpenCL::ERow;
  const std::pair<R, size_t> rows[] = {{R::clGetPlatformIDs, 0},    {R::clGetDeviceInfo, 3}, {R::clCreateContext, 7},
                                       {R::clImportMemoryARM, 24},  {R::clBuildProgram, 44}, {R::clCreateKernel, 51},
                                       {R::clFlush, 69},            {R::clFinish, 70},       {R::clEnqueueNDRangeKernel, 88},
                                       {R::clEnqueueSVMUnmap, 100}};
  for (const auto& [row, number] : rows) EXPECT_EQ(static_cast<size_t>(row), number) << COpenCL::GetEntryPointName(row);
}

int g_createHookCalls = 0;
int g_flushHookCalls = 0;
int g_launchHookCalls = 0;
cl_kernel g_launchKernel = nullptr;
cl_uint g_launchWorkDim = 0;

TEST_F(MissingDriver, HooksAroundMissingEntryPoints) {
  COpenCL& cl = COpenCL::GetInstance();
  cl.m_pfnCreateKernelHook = [](cl_kernel, const char*) { ++g_createHookCalls; };
  cl.m_pfnFlushHook = [](cl_command_queue, cl_int result) {
    ++g_flushHookCalls;
    return result;
  };
  cl.m_pfnEnqueueNDRangeKernelHook = [](cl_kernel kernel, cl_uint workDim) {
    ++g_launchHookCalls;
    g_launchKernel = kernel;
    g_launchWorkDim = workDim;
    EXPECT_EQ(RecordFlag(), 0);
  };
  cl_int errcode = CL_SUCCESS;
  EXPECT_EQ(COpenCL::clCreateKernel(nullptr, "k", &errcode), nullptr);
  EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
  EXPECT_EQ(COpenCL::clFlush(nullptr), CL_OUT_OF_RESOURCES);
  const cl_kernel kernel = reinterpret_cast<cl_kernel>(0x4b1d);
  EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(nullptr, kernel, 3, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
            CL_OUT_OF_RESOURCES);
  EXPECT_EQ(g_createHookCalls, 0);
  EXPECT_EQ(g_flushHookCalls, 0);
  EXPECT_EQ(g_launchHookCalls, 1);
  EXPECT_EQ(g_launchKernel, kernel);
  EXPECT_EQ(g_launchWorkDim, 3u);
}

TEST_F(MissingDriver, LaunchMarkersAreWrittenWithoutTheEntryPoint) {
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_NONBLOCK), 0);
  const std::string path = "/proc/self/fd/" + std::to_string(fds[1]);
  COpenCL::SetTraceMarkerPathForTest(path.c_str());
  ZQ::CConfig::GetInstance().m_controlFlags = 2;
  COpenCL::GetInstance().InstallHooks();
  EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(nullptr, reinterpret_cast<cl_kernel>(0xabc), 1, nullptr, nullptr,
                                            nullptr, 0, nullptr, nullptr),
            CL_OUT_OF_RESOURCES);
  COpenCL::SetTraceMarkerPathForTest(nullptr);
  char text[512] = {};
  EXPECT_GT(read(fds[0], text, sizeof(text) - 1), 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_NE(std::strstr(text, "|clEnqueueNDRangeKernel,kernel=,work_dim=1,kernel_address=0xabcE|"), nullptr) << text;
}

TEST_F(MissingDriver, RecordFlagIsSetWhenAnExceptionPasses) {
  COpenCL::GetInstance().m_pfnEnqueueNDRangeKernelHook = [](cl_kernel, cl_uint) {
    throw std::runtime_error("hook");
  };
  RecordFlag() = 0;
  EXPECT_THROW(COpenCL::clEnqueueNDRangeKernel(nullptr, nullptr, 1, nullptr, nullptr, nullptr, 0, nullptr, nullptr),
               std::runtime_error);
  EXPECT_EQ(RecordFlag(), 1);
}

TEST_F(MissingDriver, ContextCreationAsksNothingAndLogsNothing) {
  LogCapture log;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, 0x1, 0};
  const cl_device_id device = reinterpret_cast<cl_device_id>(0x1);
  cl_int errcode = CL_SUCCESS;
  EXPECT_EQ(COpenCL::clCreateContext(properties, 1, &device, nullptr, nullptr, &errcode), nullptr);
  EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(MissingDriver, NoPreparationAndNoHooksChange) {
  ZQ::CConfig::GetInstance().m_controlFlags = 6;
  EXPECT_FALSE(COpenCL::PrepareForRun());
  COpenCL& cl = COpenCL::GetInstance();
  EXPECT_EQ(cl.m_pfnCreateKernelHook.load(), &COpenCL::DefaultCreateKernelHook);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::DefaultFlushHook);
}

TEST_F(MissingDriver, DeviceInformationFailsOnThePlatformQuery) {
  LogCapture log;
  std::map<std::string, std::string> devices;
  EXPECT_EQ(ZQ::CLUtils().GetOpenCLDeviceInfo(devices), ZQ::ZQ_ERR_CL_CALL);
  EXPECT_TRUE(devices.empty());
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_ERROR);
  EXPECT_NE(log.Lines()[0].text.find(": GetOpenCLDeviceInfo: clGetPlatformIDs is failed(-5)\n"), std::string::npos);
}

}  // namespace
