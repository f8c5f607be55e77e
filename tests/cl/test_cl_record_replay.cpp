// Recording an application's own OpenCL calls through the entry points of
// the library's name, then replaying the saved tree with new inputs.
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"
#include "Stream.h"
#include "cl/ContextGlobal.h"
#include "cl/RecordCalls.h"
#include "support/LiveCL.h"
#include "support/FixedMemory.h"
#include "support/LogCapture.h"
#include "support/SlotOverride.h"
#include "zq_object.h"
#include "zq_program_cl.h"
#include "zq_program_stack.h"

using namespace ZQ;

namespace {

using vopa_test::FixedMemory;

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

// The application's first calls: a context and a queue on the first device.
void OpenTheDevice(cl_device_id* device, cl_context* context, cl_command_queue* queue) {
  cl_platform_id platform = nullptr;
  ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, device, nullptr), CL_SUCCESS);
  cl_int status = CL_SUCCESS;
  *context = clCreateContext(nullptr, 1, device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  *queue = clCreateCommandQueue(*context, *device, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
}

// The application's work, every call through the entry points: scale the
// input by 3, add the OFFSET of the build options, read the output back.
// With convert, the sources are replaced by the driver's binaries while the
// program is still alive.
void RunTheApplication(const float* in, float* out, bool convert) {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheDevice(&device, &context, &queue));
  cl_int status = CL_SUCCESS;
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

// A sub-buffer is made by a call that is not recorded: set as a kernel
// argument, it is not recorded as this process's raw bytes, which PoCL
// would take for a memory object at play and crash on, and the replay
// stops at that set: a launch after it would run on whatever argument was
// set before.
class RecordAndReplaySubBuffer : public ::testing::TestWithParam<bool> {};

TEST_P(RecordAndReplaySubBuffer, AsAKernelArgumentTheReplayFailsWhereItIsSet) {
  const bool bufferFirst = GetParam();
  const char* source = "kernel void fill(global int* out) { out[get_global_id(0)] = 7; }\n";
  TRef<CProgram> recording(new CProgram);
  ASSERT_EQ(ZQProgramStack_Push(recording.get()), ZQ_OK);
  {
    LogCapture log(ZQ_LOG_ERROR | ZQ_LOG_WARN);
    cl_device_id device = nullptr;
    cl_context context = nullptr;
    cl_command_queue queue = nullptr;
    ASSERT_NO_FATAL_FAILURE(OpenTheDevice(&device, &context, &queue));
    cl_int status = CL_SUCCESS;
    cl_mem buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, 64 * sizeof(int), nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const cl_buffer_region region = {0, 16 * sizeof(int)};
    cl_mem sub = clCreateSubBuffer(buffer, CL_MEM_READ_WRITE, CL_BUFFER_CREATE_TYPE_REGION, &region, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    EXPECT_TRUE(log.Contains("'clCreateSubBuffer' record failed (3)."));
    cl_program program = clCreateProgramWithSource(context, 1, &source, nullptr, &status);
    ASSERT_EQ(clBuildProgram(program, 1, &device, nullptr, nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernel = clCreateKernel(program, "fill", &status);
    ASSERT_EQ(status, CL_SUCCESS);
    const size_t global = 16;
    if (bufferFirst) {
      ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
      ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    }
    ASSERT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &sub), CL_SUCCESS);
    EXPECT_TRUE(log.Contains("CCLSetKernelArg::Record: the memory object of arg_index(0) was not recorded"));
    EXPECT_TRUE(log.Contains("'clSetKernelArg' record failed (3)."));
    ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(clFinish(queue), CL_SUCCESS);
    clReleaseKernel(kernel);
    clReleaseProgram(program);
    clReleaseMemObject(sub);
    clReleaseMemObject(buffer);
    clReleaseCommandQueue(queue);
    clReleaseContext(context);
  }
  ZQProgramStack_Pop();
  const std::vector<std::string> names = ClassNames(*recording);
  EXPECT_EQ(std::count(names.begin(), names.end(), "CCLSetKernelArg"), bufferFirst ? 2 : 1);

  TRef<CProgram> replay = SaveAndLoad(recording.get());
  ASSERT_TRUE(replay);
  ASSERT_TRUE(COpenCL::PrepareForRun());
  CPlayContext play;
  LogCapture log;
  EXPECT_EQ(replay->Run(ZQ_PROGRAM_ANY, &play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_EQ(log.Count("CCLSetKernelArg: clMem[0] is null"), 1u);
  EXPECT_FALSE(log.Contains("clSetKernelArg is fail"));
  EXPECT_FALSE(log.Contains("clEnqueueNDRangeKernel is fail"));
  // What the stopped run made goes back to the driver.
  for (const char* name : {"CCLReleaseKernel", "CCLReleaseProgram", "CCLReleaseMemObject", "CCLReleaseCommandQueue",
                           "CCLReleaseContext"}) {
    for (const TRef<CCommand>& slot : replay->m_kCommands)
      if (slot && slot->GetClassName() == std::string(name)) slot->Run(ZQ_PROGRAM_ANY, &play);
  }
}

std::string FirstArgument(const ::testing::TestParamInfo<bool>& param) {
  return param.param ? "AfterALaunchOnABuffer" : "AsTheFirstArgument";
}
INSTANTIATE_TEST_SUITE_P(SetAlone, RecordAndReplaySubBuffer, ::testing::Bool(), FirstArgument);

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

// A buffer made while no program is on top is not recorded: set as a
// kernel argument later it is one the recording does not hold, up to its
// last release, recorded or not.
TEST_F(RecordedCalls, MemoryObjectsMadeWhileNothingIsRecordedAreNoKernelArguments) {
  const char* source = "kernel void fill(global int* out) { out[get_global_id(0)] = 7; }\n";
  CContextGlobal& global = CContextGlobal::GetInstance();
  ZQProgramStack_Pop();
  cl_int status = CL_SUCCESS;
  cl_mem buffer = clCreateBuffer(s_context, CL_MEM_READ_WRITE, 64, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(clRetainMemObject(buffer), CL_SUCCESS);
  ASSERT_EQ(ZQProgramStack_Push(m_program.get()), ZQ_OK);
  cl_program program = clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
  ASSERT_EQ(clBuildProgram(program, 1, &s_device, nullptr, nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "fill", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  {
    LogCapture log(ZQ_LOG_ERROR);
    EXPECT_EQ(clSetKernelArg(kernel, 0, sizeof(cl_mem), &buffer), CL_SUCCESS);
    EXPECT_TRUE(log.Contains("CCLSetKernelArg::Record: the memory object of arg_index(0) was not recorded"));
  }
  // One release recorded, the last one not.
  EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
  ZQProgramStack_Pop();
  EXPECT_TRUE(global.IsUnrecordedMemObject(buffer));
  EXPECT_EQ(clReleaseMemObject(buffer), CL_SUCCESS);
  EXPECT_FALSE(global.IsUnrecordedMemObject(buffer));
  ASSERT_EQ(ZQProgramStack_Push(m_program.get()), ZQ_OK);
  EXPECT_EQ(clReleaseKernel(kernel), CL_SUCCESS);
  EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
}

// PoCL clears the slots past the kernels it made; a driver may leave them
// as the caller did.
using CreateKernels = cl_int(CL_API_CALL*)(cl_program, cl_uint, cl_kernel*, cl_uint*);
CreateKernels g_realCreateKernels = nullptr;
cl_int CL_API_CALL CreateKernelsLeavingSlots(cl_program program, cl_uint n, cl_kernel* kernels, cl_uint* ret) {
  std::vector<cl_kernel> made(n);
  cl_uint count = 0;
  const cl_int status = g_realCreateKernels(program, n, kernels ? made.data() : nullptr, &count);
  if (status == CL_SUCCESS && kernels) std::copy(made.begin(), made.begin() + std::min(count, n), kernels);
  if (ret) *ret = count;
  return status;
}

// A list longer than the program's kernels: the slots past them still hold
// what the caller left there. Only the kernels the driver made are
// recorded, so a leftover handle neither keeps the program alive nor
// stands for a kernel at play.
TEST_F(RecordedCalls, OnlyTheKernelsTheDriverMadeAreRecorded) {
  SlotOverride leaving(COpenCL::ERow::clCreateKernelsInProgram, &CreateKernelsLeavingSlots, &g_realCreateKernels);
  const char* source = "kernel void fill(global int* out) { out[get_global_id(0)] = 7; }\n";
  cl_uint counted = 0;
  for (cl_uint* numRet : {static_cast<cl_uint*>(nullptr), &counted}) {
    SCOPED_TRACE(numRet ? "with a count" : "without a count");
    cl_int status = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
    ASSERT_EQ(clBuildProgram(program, 1, &s_device, nullptr, nullptr, nullptr), CL_SUCCESS);
    cl_kernel kernels[3] = {nullptr, reinterpret_cast<cl_kernel>(0x1230), reinterpret_cast<cl_kernel>(0x1240)};
    ASSERT_EQ(clCreateKernelsInProgram(program, 3, kernels, numRet), CL_SUCCESS);
    EXPECT_EQ(numRet ? *numRet : 1u, 1u);
    std::vector<CObject*> found;
    m_program->FindAll(found, nullptr, &CCLCreateKernelsInProgram::s_rtti, false);
    ASSERT_FALSE(found.empty());
    EXPECT_EQ(static_cast<CCLCreateKernelsInProgram*>(found.back())->m_kernels.size(), 1u);
    EXPECT_EQ(clReleaseKernel(kernels[0]), CL_SUCCESS);
    EXPECT_EQ(clReleaseProgram(program), CL_SUCCESS);
    EXPECT_FALSE(CContextGlobal::GetInstance().IsProgramAlive(program));
  }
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
  // The free names the allocation by the key its range got.
  EXPECT_NE(alloc->m_ptr, 0u);
  EXPECT_EQ(free->m_ptr, alloc->m_ptr);
}

constexpr size_t kTensor = 256;  // floats per tensor
constexpr size_t kHalf = kTensor / 2;
const char* kCombine =
    "kernel void combine(global const float* a, global const float* b, global float* out) {\n"
    "  size_t i = get_global_id(0);\n"
    "  out[i] = a[i] + 2.0f * b[i];\n"
    "}\n";

// Uploads both inputs in two halves each, combines them, reads the output.
void RunTheCombination(const float* a, const float* b, float* out) {
  cl_device_id device = nullptr;
  cl_context context = nullptr;
  cl_command_queue queue = nullptr;
  ASSERT_NO_FATAL_FAILURE(OpenTheDevice(&device, &context, &queue));
  cl_int status = CL_SUCCESS;
  const size_t bytes = kTensor * sizeof(float);
  const size_t half = kHalf * sizeof(float);
  cl_mem buffers[3];
  for (cl_mem& buffer : buffers) buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, bytes, nullptr, &status);
  for (int i = 0; i < 2; ++i) {
    const float* input = i == 0 ? a : b;
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffers[i], CL_FALSE, 0, half, input, 0, nullptr, nullptr), CL_SUCCESS);
    ASSERT_EQ(clEnqueueWriteBuffer(queue, buffers[i], CL_FALSE, half, half, input + kHalf, 0, nullptr, nullptr),
              CL_SUCCESS);
  }
  cl_program program = clCreateProgramWithSource(context, 1, &kCombine, nullptr, &status);
  ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "combine", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  for (cl_uint i = 0; i < 3; ++i) ASSERT_EQ(clSetKernelArg(kernel, i, sizeof(cl_mem), &buffers[i]), CL_SUCCESS);
  const size_t global = kTensor;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(queue, buffers[2], CL_TRUE, 0, bytes, out, 0, nullptr, nullptr), CL_SUCCESS);
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  for (cl_mem buffer : buffers) clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
}

void Fill(float* values, float scale, float offset) {
  for (size_t i = 0; i < kTensor; ++i) values[i] = scale * static_cast<float>(i) + offset;
}

void ExpectCombined(const float* a, const float* b, const float* out) {
  for (size_t i = 0; i < kTensor; ++i) ASSERT_FLOAT_EQ(out[i], a[i] + 2.0f * b[i]) << i;
}

// Records the combination of inputs at a and b and replays it with new ones.
void RecordAndReplayTheCombination(float* a, float* b) {
  Fill(a, 1.0f, 0.0f);
  Fill(b, -0.5f, 100.0f);
  std::vector<float> out(kTensor);
  const u32 bytes = kTensor * sizeof(float);
  TRef<CProgram> recording(new CProgram);
  ASSERT_EQ(ZQProgram_AttachInputTensor(recording.get(), 0, a, bytes, nullptr), ZQ_OK);
  ASSERT_EQ(ZQProgram_AttachInputTensor(recording.get(), 1, b, bytes, nullptr), ZQ_OK);
  ASSERT_EQ(ZQProgram_AttachOutputTensor(recording.get(), 0, out.data(), bytes, nullptr), ZQ_OK);
  ASSERT_EQ(ZQProgramStack_Push(recording.get()), ZQ_OK);
  RunTheCombination(a, b, out.data());
  ZQProgramStack_Pop();
  ExpectCombined(a, b, out.data());

  TRef<CProgram> replay = SaveAndLoad(recording.get());
  ASSERT_TRUE(replay);
  std::vector<float> a2(kTensor), b2(kTensor), out2(kTensor);
  Fill(a2.data(), 3.0f, -1.0f);
  Fill(b2.data(), 0.25f, 7.0f);
  ASSERT_EQ(ZQProgram_SetInputHostPtr(replay.get(), 0, a2.data()), ZQ_OK);
  ASSERT_EQ(ZQProgram_SetInputHostPtr(replay.get(), 1, b2.data()), ZQ_OK);
  ASSERT_EQ(ZQProgram_SetOutputHostPtr(replay.get(), 0, out2.data()), ZQ_OK);
  ASSERT_TRUE(COpenCL::PrepareForRun());
  CPlayContext play;
  ASSERT_EQ(replay->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  ExpectCombined(a2.data(), b2.data(), out2.data());
}

// Low 32 bits alone would give both inputs the same recorded address.
TEST(RecordAndReplayOn64Bits, InputsExactly4GiBApart) {
  const uint64_t at = 0x4000'1234'0000;
  FixedMemory first(at, 4096), second(at + (uint64_t{1} << 32), 4096);
  if (!first || !second) GTEST_SKIP() << "no memory at the fixed addresses " << std::hex << at << " and 4 GiB above";
  RecordAndReplayTheCombination(first.At(0), second.At(0));
}

// Its second half would wrap to a low address outside the recorded tensor.
TEST(RecordAndReplayOn64Bits, AnInputAcrossA4GiBLine) {
  const uint64_t line = 0x4100'0000'0000;
  FixedMemory around(line - 4096, 8192);
  if (!around) GTEST_SKIP() << "no memory at the fixed address " << std::hex << line - 4096;
  std::vector<float> other(kTensor);
  // The second half starts 0x100 bytes past the line.
  RecordAndReplayTheCombination(around.At(4096 - kHalf * sizeof(float) + 0x100), other.data());
}

}  // namespace
