// Run with the printf driver as "libGLES_mali.so": a device that offers
// cl_arm_printf in front of the real driver.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cl/OpenCL.h"
#include "drivers/DriverControl.h"
#include "drivers/PrintfDriver.h"
#include "support/LogCapture.h"

namespace {
using ZQ::COpenCL;

// Checks how the binding's clCreateContext adds two printf properties when the first device offers
// cl_arm_printf, when it passes the caller's list on instead, and how kernel output then reaches
// stdout. Tests set the driver up through control functions that Driver fetches by name, call the
// COpenCL wrappers, and compare what the driver received and what was logged. The fixture's Create
// collects each context it gets, and TearDown releases them.
template <class F>
F Driver(const char* name) {
  return DriverControl<F>("libGLES_mali.so", name);
}

// Two key/value pairs without a closing 0, which Extended adds. The lists are compared word by
// word, so the callback has to come before the buffer size.
const std::vector<cl_context_properties> kPrintfPairs = {
    CL_PRINTF_CALLBACK_ARM, reinterpret_cast<cl_context_properties>(&COpenCL::KernelPrintfCallback),
    CL_PRINTF_BUFFERSIZE_ARM, 4096};

class PrintfDriver : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(COpenCL::clGetPlatformIDs(1, &m_platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clGetDeviceIDs(m_platform, CL_DEVICE_TYPE_ALL, 1, &m_device, nullptr), CL_SUCCESS);
    // With a null text the driver offers cl_arm_printf, which the tests that set no text of their
    // own rely on.
    Driver<PrintfDriver_SetExtensionsFn>("PrintfDriver_SetExtensions")(nullptr, 1);
  }
  void TearDown() override {
    // A test must not release a context it got from Create, as it is released here.
    for (cl_context context : m_contexts) COpenCL::clReleaseContext(context);
  }

  // Creates a context through the binding; returns what the driver received.
  std::vector<cl_context_properties> Create(const cl_context_properties* properties, bool* passedAsGiven = nullptr,
                                            cl_uint devices = 1) {
    cl_int errcode = CL_SUCCESS;
    cl_context context = COpenCL::clCreateContext(properties, devices, devices ? &m_device : nullptr, nullptr,
                                                  nullptr, &errcode);
    // Only a non-null context is kept, so the size of m_contexts tells a test whether the creation
    // worked.
    if (context) m_contexts.push_back(context);
    if (passedAsGiven)
      *passedAsGiven =
          Driver<PrintfDriver_LastPropertiesPointerFn>("PrintfDriver_LastPropertiesPointer")() == properties;
    size_t count = 0;
    // The count includes the closing 0: a list of one pair comes back as 3 words.
    const cl_context_properties* words = Driver<PrintfDriver_LastPropertiesFn>("PrintfDriver_LastProperties")(&count);
    return std::vector<cl_context_properties>(words, words + count);
  }

  // Gives the platform pair, then made-up keys with their index as value: Pairs(3) is the platform
  // pair, 0x7001, 1, 0x7002, 2. There is no closing 0, and n = 0 still gives the platform pair.
  std::vector<cl_context_properties> Pairs(size_t n) const {
    std::vector<cl_context_properties> list = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(m_platform)};
    for (size_t i = 1; i < n; ++i) {
      list.push_back(static_cast<cl_context_properties>(0x7000 + i));
      list.push_back(static_cast<cl_context_properties>(i));
    }
    return list;
  }

  static std::vector<cl_context_properties> Extended(std::vector<cl_context_properties> list) {
    list.insert(list.end(), kPrintfPairs.begin(), kPrintfPairs.end());
    list.push_back(0);
    return list;
  }

  cl_platform_id m_platform = nullptr;
  cl_device_id m_device = nullptr;
  std::vector<cl_context> m_contexts;
};

TEST_F(PrintfDriver, PrintfPropertiesFollowTheCallersPairs) {
  for (size_t pairs : {0, 1, 5, 6, 12}) {
    SCOPED_TRACE(pairs);
    std::vector<cl_context_properties> list = Pairs(pairs);
    list.push_back(0);
    LogCapture log;
    bool asGiven = true;
    // 0 pairs means a null pointer here, because Pairs(0) is not empty.
    const std::vector<cl_context_properties> received = Create(pairs ? list.data() : nullptr, &asGiven);
    // The closing 0 has to go before Extended appends, or the printf pairs would be expected
    // behind the terminator.
    list.pop_back();
    EXPECT_EQ(received, Extended(pairs ? list : std::vector<cl_context_properties>{}));
    // Two words per pair, four for the printf pairs and one for the closing 0: 5 pairs give 15
    // words, 12 give 29.
    EXPECT_EQ(received.size(), 2 * pairs + 5);
    EXPECT_FALSE(asGiven);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_DEBUG);
    EXPECT_NE(log.Lines()[0].text.find(": Can support cl_arm_printf\n\n\n"), std::string::npos);
  }
  // The real driver made the context from the list without the printf pairs.
  EXPECT_FALSE(m_contexts.empty());
}

TEST_F(PrintfDriver, CallersListWhenTheExtensionIsNotThere) {
  const std::string longText = std::string(2000, 'x') + " cl_arm_printf";
  // Unterminated and filling the buffer: the name lies within the 1024
  // bytes the driver wrote, or beyond them.
  const std::string within = std::string(1000, 'x') + " cl_arm_printf" + std::string(500, 'y');
  // In the text above, the name covers offsets 1001 to 1013 and fits into the 1024 bytes; here it
  // starts at 1101.
  const std::string beyond = std::string(1100, 'x') + " cl_arm_printf";
  struct Case {
    const char* what;
    const char* extensions;
    int terminated;
    bool supported;
    // Null when nothing may be logged, as for the terminated text of 2014 characters, which ends
    // without a verdict.
    const char* line;
  };
  const Case cases[] = {
      {"other extensions", "cl_khr_fp64 cl_khr_icd", 1, false, ": Can not support cl_arm_printf\n\n\n"},
      {"text longer than the buffer", longText.c_str(), 1, false, nullptr},
      {"no NUL, name within", within.c_str(), 0, true, ": Can support cl_arm_printf\n\n\n"},
      {"no NUL, name beyond", beyond.c_str(), 0, false, ": Can not support cl_arm_printf\n\n\n"},
  };
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(m_platform), 0};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Driver<PrintfDriver_SetExtensionsFn>("PrintfDriver_SetExtensions")(c.extensions, c.terminated);
    LogCapture log;
    bool asGiven = false;
    const std::vector<cl_context_properties> received = Create(properties, &asGiven);
    EXPECT_EQ(asGiven, !c.supported);
    // One caller's pair and the 0 make 3 words; the two printf pairs add 4.
    EXPECT_EQ(received.size(), c.supported ? 7u : 3u);
    if (c.line) {
      ASSERT_EQ(log.Lines().size(), 1u);
      EXPECT_NE(log.Lines()[0].text.find(c.line), std::string::npos) << log.Lines()[0].text;
    } else {
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

TEST_F(PrintfDriver, ExtensionsAreAskedIntoOneKilobyteWithoutTheirSize) {
  Create(nullptr);
  size_t size = 0;
  // Starts at 1, so the 0 expected below must come from the driver.
  int sizeAsked = 1;
  Driver<PrintfDriver_LastExtensionQueryFn>("PrintfDriver_LastExtensionQuery")(&size, &sizeAsked);
  EXPECT_EQ(size, 1024u);
  EXPECT_EQ(sizeAsked, 0);
}

TEST_F(PrintfDriver, NoFirstDeviceNoQuery) {
  auto queries = Driver<PrintfDriver_ExtensionQueriesFn>("PrintfDriver_ExtensionQueries");
  const unsigned before = queries();
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM,
                                              reinterpret_cast<cl_context_properties>(m_platform), 0};
  LogCapture log;
  bool asGiven = false;
  // Zero devices go with a null device pointer, so there is no device to ask for its extensions.
  Create(properties, &asGiven, 0);
  EXPECT_TRUE(asGiven);
  EXPECT_EQ(queries(), before);
  EXPECT_TRUE(log.Lines().empty());
}

TEST_F(PrintfDriver, KernelOutputReachesStandardOutput) {
  Create(nullptr);
  ASSERT_EQ(m_contexts.size(), 1u);
  cl_int errcode = CL_SUCCESS;
  cl_command_queue queue = COpenCL::clCreateCommandQueue(m_contexts[0], m_device, 0, &errcode);
  ASSERT_EQ(errcode, CL_SUCCESS);
  Driver<PrintfDriver_QueueOutputFn>("PrintfDriver_QueueOutput")("hello", 5);
  // Starts after Create, whose own support line would otherwise spoil the count of one. The output
  // queued above is delivered during clFinish, so both captures must be running by then.
  LogCapture log;
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(COpenCL::clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "hello");
  ASSERT_EQ(log.Lines().size(), 1u);
  EXPECT_NE(log.Lines()[0].text.find(": kernel printf callback\n\n"), std::string::npos);
  EXPECT_EQ(COpenCL::clReleaseCommandQueue(queue), CL_SUCCESS);
}

TEST_F(PrintfDriver, ImportRowMissingWhileTheRestWorks) {
  COpenCL& cl = COpenCL::GetInstance();
  EXPECT_EQ(cl.GetEntryPoint(COpenCL::ERow::clImportMemoryARM), nullptr);
  EXPECT_NE(cl.GetEntryPoint(COpenCL::ERow::clCreateBuffer), nullptr);
  cl_int errcode = CL_SUCCESS;
  // With its row null the wrapper has no driver function to call and answers by itself; errcode
  // starts as CL_SUCCESS to show that it gets written.
  EXPECT_EQ(COpenCL::clImportMemoryARM(nullptr, CL_MEM_READ_WRITE, nullptr, nullptr, 0, &errcode), nullptr);
  EXPECT_EQ(errcode, CL_OUT_OF_RESOURCES);
}

}  // namespace
