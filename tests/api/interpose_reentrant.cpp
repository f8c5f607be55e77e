// The build in place of the OpenCL library, linked by the test as an
// application would link it, in front of a driver that calls entry points by
// name from inside its own (the reentrant test driver over the real one).
// The application's calls are recorded once; the driver's own calls reach
// the driver unrecorded, also when the finish after a flush or a replay
// leads back to them.
#define CL_TARGET_OPENCL_VERSION 200
#define CL_USE_DEPRECATED_OPENCL_1_2_APIS
#include <CL/cl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "drivers/DriverControl.h"
#include "support/StderrCapture.h"
#include "vopa.h"
#include "zq_object.h"

namespace {

unsigned DriverCalls(const char* name) {
  using CallsFn = unsigned (*)(const char*);
  return DriverControl<CallsFn>("libPVROCL.so", "ReentrantDriver_Calls")(name);
}

// How often the driver's functions were entered since construction.
struct DriverCounts {
  unsigned flushes = DriverCalls("clFlush");
  unsigned finishes = DriverCalls("clFinish");
  unsigned retains = DriverCalls("clRetainDevice");
  unsigned releases = DriverCalls("clReleaseDevice");
  unsigned Flushes() const { return DriverCalls("clFlush") - flushes; }
  unsigned Finishes() const { return DriverCalls("clFinish") - finishes; }
  unsigned Retains() const { return DriverCalls("clRetainDevice") - retains; }
  unsigned Releases() const { return DriverCalls("clReleaseDevice") - releases; }
};

class Interposing : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_EQ(clGetPlatformIDs(1, &s_platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(clGetDeviceIDs(s_platform, CL_DEVICE_TYPE_ALL, 1, &s_device, nullptr), CL_SUCCESS);
    cl_int status = CL_OUT_OF_RESOURCES;
    s_context = clCreateContext(nullptr, 1, &s_device, nullptr, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    s_queue = clCreateCommandQueue(s_context, s_device, 0, &status);
    ASSERT_EQ(status, CL_SUCCESS);
  }
  static void TearDownTestSuite() {
    if (s_queue) clReleaseCommandQueue(s_queue);
    if (s_context) clReleaseContext(s_context);
  }
  void SetUp() override {
    ASSERT_NE(s_queue, nullptr);
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &m_program), 0u);
  }
  void TearDown() override { Vopa_TreeNodeRelease(m_program); }

  // The classes of a program's commands, from its dump.
  static std::vector<std::string> Commands(ZQProgram* program) {
    const std::string path = "interpose_reentrant." + std::to_string(getpid()) + ".json";
    EXPECT_EQ(ZQProgram_DumpJsonFile(program, path.c_str()), 0u);
    std::ifstream file(path);
    std::stringstream dump;
    dump << file.rdbuf();
    std::remove(path.c_str());
    const std::string text = dump.str();
    const std::string key = "\"RTTI    \" : \"";
    std::vector<std::string> classes;
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      at += key.size();
      classes.push_back(text.substr(at, text.find('"', at) - at));
    }
    if (!classes.empty()) classes.erase(classes.begin());  // the program itself
    return classes;
  }

  static inline cl_platform_id s_platform = nullptr;
  static inline cl_device_id s_device = nullptr;
  static inline cl_context s_context = nullptr;
  static inline cl_command_queue s_queue = nullptr;
  ZQProgram* m_program = nullptr;
};

TEST_F(Interposing, OnlyTheApplicationsCallsAreRecorded) {
  DriverCounts counts;
  ASSERT_EQ(Vopa_TreeNodePushStack(m_program), 0u);
  StderrCapture err;
  EXPECT_EQ(clFinish(s_queue), CL_SUCCESS);
  char name[256] = {};
  EXPECT_EQ(clGetDeviceInfo(s_device, CL_DEVICE_NAME, sizeof(name) - 1, name, nullptr), CL_SUCCESS);
  const std::string text = err.Text();
  ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);

  // The driver ran its own calls: the finish's flush, the query's retain and release.
  EXPECT_EQ(counts.Finishes(), 1u);
  EXPECT_EQ(counts.Flushes(), 1u);
  EXPECT_EQ(counts.Retains(), 1u);
  EXPECT_EQ(counts.Releases(), 1u);
  // None of them reached the record: one finish, one warning for the query.
  EXPECT_EQ(Commands(m_program), std::vector<std::string>{"CCLFinish"});
  EXPECT_EQ(err.Count("will not be implemented in Vopa."), 1u) << text;
  EXPECT_NE(text.find("'clGetDeviceInfo' will not be implemented in Vopa."), std::string::npos) << text;
  EXPECT_EQ(text.find("record failed"), std::string::npos) << text;
}

TEST_F(Interposing, FinishAfterFlushAndReplaysReachTheDriverOnce) {
  void* handle = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&handle), 0u);
  ZQProgram* empty = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &empty), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(handle, empty), 0u);
  ASSERT_EQ(Vopa_SetControl(0, 2, 1), 0u);
  ASSERT_EQ(Vopa_Run(handle, ZQ_PROGRAM_INIT, empty), 0u);  // installs the finish after a flush

  {
    // The application's flush, its finish, and the finish's flush by name.
    DriverCounts counts;
    ASSERT_EQ(Vopa_TreeNodePushStack(m_program), 0u);
    EXPECT_EQ(clFlush(s_queue), CL_SUCCESS);
    ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);
    EXPECT_EQ(counts.Flushes(), 2u);
    EXPECT_EQ(counts.Finishes(), 1u);
    EXPECT_EQ(Commands(m_program), std::vector<std::string>{"CCLFlush"});
  }

  // A recorded finish, replayed: its flush by name comes back while the
  // library itself is in the driver.
  ZQProgram* tree = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &tree), 0u);
  ASSERT_EQ(Vopa_TreeNodePushStack(tree), 0u);
  cl_int status = CL_OUT_OF_RESOURCES;
  cl_context context = clCreateContext(nullptr, 1, &s_device, nullptr, nullptr, &status);
  cl_command_queue queue = clCreateCommandQueue(context, s_device, 0, &status);
  EXPECT_EQ(clFinish(queue), CL_SUCCESS);
  EXPECT_EQ(clReleaseCommandQueue(queue), CL_SUCCESS);
  EXPECT_EQ(clReleaseContext(context), CL_SUCCESS);
  ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);
  EXPECT_EQ(Commands(tree), (std::vector<std::string>{"CCLCreateContext", "CCLCreateCommandQueue", "CCLFinish",
                                                      "CCLReleaseCommandQueue", "CCLReleaseContext"}));
  ASSERT_EQ(Vopa_InsertTreeNode(handle, tree), 0u);
  {
    DriverCounts counts;
    EXPECT_EQ(Vopa_Run(handle, ZQ_PROGRAM_ANY, tree), 0u);
    // The recorded finish and the one before the queue's release, each
    // with its flush by name, once.
    EXPECT_EQ(counts.Finishes(), 2u);
    EXPECT_EQ(counts.Flushes(), 2u);
  }

  ASSERT_EQ(Vopa_SetControl(0, 2, 0), 0u);
  EXPECT_EQ(Vopa_Run(handle, ZQ_PROGRAM_INIT, empty), 0u);
  EXPECT_EQ(Vopa_ReleaseHandle(handle), 0u);
}

}  // namespace
