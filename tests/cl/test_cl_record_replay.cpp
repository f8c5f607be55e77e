// Recording an application's own OpenCL calls through the entry points of
// the library's name, then replaying the saved tree with new inputs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"
#include "Stream.h"
#include "cl/RecordCalls.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "zq_object.h"
#include "zq_program_cl.h"
#include "zq_program_stack.h"

using namespace ZQ;

namespace {

constexpr size_t kCount = 64;
const char* kSource =
    "kernel void scale(global const float* in, global float* out, float factor) {\n"
    "  size_t i = get_global_id(0);\n"
    "  out[i] = in[i] * factor + OFFSET;\n"
    "}\n";

std::vector<std::string> ClassNames(const CProgram& program) {
  std::vector<std::string> names;
  for (const TRef<CCommand>& slot : program.m_kCommands)
    if (slot) names.push_back(slot->GetClassName());
  return names;
}

TRef<CProgram> SaveAndLoad(CProgram* program) {
  CStream stream;
  EXPECT_TRUE(stream.Insert(program));
  void* data = nullptr;
  i32 size = 0;
  EXPECT_TRUE(stream.SaveToBuffer(&data, &size));
  CStream loaded;
  EXPECT_TRUE(loaded.LoadByBuffer(static_cast<const u8*>(data), size, 0));
  std::free(data);
  return CObject::Cast<CProgram>(loaded.GetObjectCount() == 1 ? loaded.GetObject(0) : nullptr);
}

// The application's work, every call through the entry points: scale the
// input by 3, add the OFFSET of the build options, read the output back.
// With convert, the sources are replaced by the driver's binaries while the
// program is still alive.
void RunTheApplication(const float* in, float* out, bool convert) {
  cl_platform_id platform = nullptr;
  ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  cl_device_id device = nullptr;
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const size_t bytes = kCount * sizeof(float);
  cl_mem input = clCreateBuffer(context, CL_MEM_READ_ONLY, bytes, nullptr, &status);
  cl_mem output = clCreateBuffer(context, CL_MEM_WRITE_ONLY, bytes, nullptr, &status);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, input, CL_FALSE, 0, bytes, in, 0, nullptr, nullptr), CL_SUCCESS);
  cl_program program = clCreateProgramWithSource(context, 1, &kSource, nullptr, &status);
  ASSERT_EQ(clBuildProgram(program, 1, &device, "-DOFFSET=1.0f", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "scale", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const float factor = 3.0f;
  ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &input), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 1, sizeof(cl_mem), &output), CL_SUCCESS);
  ASSERT_EQ(clSetKernelArg(kernel, 2, sizeof(factor), &factor), CL_SUCCESS);
  const size_t global = kCount;
  cl_event done = nullptr;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, &done), CL_SUCCESS);
  ASSERT_EQ(clWaitForEvents(1, &done), CL_SUCCESS);
  ASSERT_EQ(clReleaseEvent(done), CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(queue, output, CL_TRUE, 0, bytes, out, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clFinish(queue), CL_SUCCESS);
  if (convert) {
    ASSERT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(ZQProgramStack_GetTop()), ZQ_OK);
  }
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  clReleaseMemObject(input);
  clReleaseMemObject(output);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
}

void ExpectScaled(const float* in, const float* out) {
  for (size_t i = 0; i < kCount; ++i) ASSERT_FLOAT_EQ(out[i], in[i] * 3.0f + 1.0f) << i;
}

class RecordAndReplay : public ::testing::TestWithParam<bool> {};

TEST_P(RecordAndReplay, TheApplicationsCallsReplayWithNewInputs) {
  const bool convert = GetParam();
  float in[kCount];
  float out[kCount] = {};
  for (size_t i = 0; i < kCount; ++i) in[i] = static_cast<float>(i);

  TRef<CProgram> recording(new CProgram);
  ASSERT_EQ(ZQProgram_AttachInputTensor(recording.get(), 0, in, sizeof(in), nullptr), ZQ_OK);
  ASSERT_EQ(ZQProgram_AttachOutputTensor(recording.get(), 0, out, sizeof(out), nullptr), ZQ_OK);
  ASSERT_EQ(ZQProgramStack_Push(recording.get()), ZQ_OK);
  {
    LogCapture log(ZQ_LOG_ERROR | ZQ_LOG_WARN);
    RunTheApplication(in, out, convert);
    EXPECT_EQ(log.Count("record failed"), 0u);
    EXPECT_EQ(log.Count("will not be implemented in Vopa."), 2u);
    EXPECT_TRUE(log.Contains("'clGetPlatformIDs' will not be implemented in Vopa."));
  }
  ZQProgramStack_Pop();
  ExpectScaled(in, out);

  const std::string programFrom = convert ? "CCLCreateProgramWithBinary" : "CCLCreateProgramWithSource";
  EXPECT_EQ(ClassNames(*recording), (std::vector<std::string>{"CInputTensors",          "COutputTensors",
                                                              "CCLCreateContext",       "CCLCreateCommandQueue",
                                                              "CCLCreateBuffer",        "CCLCreateBuffer",
                                                              "CCLEnqueueWriteBuffer",  programFrom,
                                                              "CCLBuildProgram",        "CCLCreateKernel",
                                                              "CCLSetKernelArg",        "CCLSetKernelArg",
                                                              "CCLSetKernelArg",        "CCLEnqueueNDRangeKernel",
                                                              "CCLWaitForEvents",       "CCLReleaseEvent",
                                                              "CCLEnqueueReadBuffer",   "CCLFinish",
                                                              "CCLReleaseKernel",       "CCLReleaseProgram",
                                                              "CCLReleaseMemObject",    "CCLReleaseMemObject",
                                                              "CCLReleaseCommandQueue", "CCLReleaseContext"}));

  TRef<CProgram> replay = SaveAndLoad(recording.get());
  ASSERT_TRUE(replay);
  float in2[kCount];
  float out2[kCount] = {};
  for (size_t i = 0; i < kCount; ++i) in2[i] = 0.5f * static_cast<float>(i) - 7.0f;
  ASSERT_EQ(ZQProgram_SetInputHostPtr(replay.get(), 0, in2), ZQ_OK);
  ASSERT_EQ(ZQProgram_SetOutputHostPtr(replay.get(), 0, out2), ZQ_OK);
  ASSERT_TRUE(COpenCL::PrepareForRun());
  CPlayContext play;
  ASSERT_EQ(replay->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  ExpectScaled(in2, out2);

  // Played again with the same play context: everything is made anew.
  for (float& value : out2) value = 0.0f;
  ASSERT_EQ(replay->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  ExpectScaled(in2, out2);
}

std::string ProgramForm(const ::testing::TestParamInfo<bool>& param) { return param.param ? "Binary" : "Source"; }
INSTANTIATE_TEST_SUITE_P(FromSourceAndFromBinary, RecordAndReplay, ::testing::Bool(), ProgramForm);

// Calls on the live objects of the fixture, with a program pushed.
class RecordedCalls : public LiveCL {
 protected:
  void SetUp() override {
    LiveCL::SetUp();
    ASSERT_EQ(ZQProgramStack_Push(m_program.get()), ZQ_OK);
  }
  void TearDown() override { ZQProgramStack_Pop(); }

  size_t Count() const {
    size_t n = 0;
    for (const TRef<CCommand>& slot : m_program->m_kCommands) n += slot ? 1 : 0;
    return n;
  }

  TRef<CProgram> m_program{new CProgram};
};

TEST_F(RecordedCalls, CallsTheRecordCannotTakeAreLogged) {
  LogCapture log(ZQ_LOG_ERROR | ZQ_LOG_WARN);
  cl_int status = CL_SUCCESS;
  EXPECT_EQ(clCreateBuffer(nullptr, CL_MEM_READ_WRITE, 64, nullptr, &status), nullptr);
  EXPECT_NE(status, CL_SUCCESS);
  EXPECT_TRUE(log.Contains("'clCreateBuffer' record failed (17)."));

  cl_mem buffer = clCreateBuffer(s_context, CL_MEM_READ_WRITE, 64, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const cl_int pattern = 7;
  EXPECT_EQ(clEnqueueFillBuffer(s_queue, buffer, &pattern, sizeof(pattern), 0, 64, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_TRUE(log.Contains("'clEnqueueFillBuffer' record failed (3)."));
  EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);

  char name[256] = {};
  EXPECT_EQ(clGetDeviceInfo(s_device, CL_DEVICE_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
  EXPECT_TRUE(log.Contains("'clGetDeviceInfo' will not be implemented in Vopa."));
  EXPECT_EQ(Count(), 2u);  // the buffer's creation and release
}

TEST_F(RecordedCalls, MapImageWithoutASlicePitch) {
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 4;
  desc.image_height = 4;
  cl_int status = CL_SUCCESS;
  cl_mem image = clCreateImage(s_context, CL_MEM_READ_WRITE, &format, &desc, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {4, 4, 1};
  size_t rowPitch = 0;
  LogCapture log(ZQ_LOG_ERROR | ZQ_LOG_WARN);
  void* mapped = clEnqueueMapImage(s_queue, image, CL_TRUE, CL_MAP_READ, origin, region, &rowPitch, nullptr, 0, nullptr,
                                   nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  EXPECT_NE(mapped, nullptr);
  EXPECT_GE(rowPitch, 16u);
  EXPECT_TRUE(log.Contains("'clEnqueueMapImage' record failed (3)."));
  EXPECT_EQ(clEnqueueUnmapMemObject(s_queue, image, mapped, 0, nullptr, nullptr), CL_SUCCESS);
  EXPECT_EQ(clFinish(s_queue), CL_SUCCESS);
  EXPECT_EQ(clReleaseMemObject(image), CL_SUCCESS);
  EXPECT_EQ(log.Count("record failed"), 1u);
  EXPECT_EQ(Count(), 4u);  // image creation, unmap, finish, release
}

TEST_F(RecordedCalls, SharedVirtualMemoryIsRecordedWithItsPointer) {
  void* memory = clSVMAlloc(s_context, CL_MEM_READ_WRITE, 256, 0);
  ASSERT_NE(memory, nullptr);
  LogCapture log(ZQ_LOG_ERROR);
  clSVMFree(s_context, memory);
  clSVMFree(s_context, nullptr);
  EXPECT_EQ(log.Count("'clSVMFree' record failed (17)."), 1u);
  ASSERT_EQ(Count(), 2u);
  auto* alloc = CObject::Cast<CCLSVMAlloc>(m_program->m_kCommands[0].get());
  auto* free = CObject::Cast<CCLSVMFree>(m_program->m_kCommands[1].get());
  ASSERT_TRUE(alloc && free);
  EXPECT_EQ(alloc->m_ptr, ZQ::Recorded(memory));
  EXPECT_EQ(free->m_ptr, ZQ::Recorded(memory));
}

}  // namespace
