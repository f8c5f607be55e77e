// Recorded host ranges on a 64-bit host, recorded through the record
// functions and the application's own OpenCL calls, saved, and replayed by
// this binary started again as a process of its own on the real driver.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <CL/cl.h>

#include "support/FixedMemory.h"
#include "support/LogCapture.h"
#include "vopa.h"

extern char** environ;

namespace {

using vopa_test::FixedMemory;

constexpr size_t kTensor = 256;  // floats per tensor
constexpr uint32_t kBytes = kTensor * sizeof(float);
constexpr uint64_t k4G = uint64_t{1} << 32;
const char* kCombine =
    "kernel void combine(global const float* a, global const float* b, global float* out) {\n"
    "  size_t i = get_global_id(0);\n"
    "  out[i] = a[i] + 2.0f * b[i];\n"
    "}\n";

// What a replay is given and must give back: the inputs bound by index and
// the output expected of them.
struct SReplayIo {
  std::vector<std::vector<float>> inputs;
  std::vector<float> expected;
};

bool WriteIo(const std::string& path, const SReplayIo& io) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  auto words = [&](const std::vector<float>& values) {
    const uint32_t n = static_cast<uint32_t>(values.size());
    std::fwrite(&n, sizeof n, 1, file);
    std::fwrite(values.data(), sizeof(float), n, file);
  };
  const uint32_t count = static_cast<uint32_t>(io.inputs.size());
  std::fwrite(&count, sizeof count, 1, file);
  for (const auto& input : io.inputs) words(input);
  words(io.expected);
  return std::fclose(file) == 0;
}

bool ReadIo(const char* path, SReplayIo* io) {
  FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  auto words = [&](std::vector<float>* values) {
    uint32_t n = 0;
    if (std::fread(&n, sizeof n, 1, file) != 1 || n > (1u << 24)) return false;
    values->resize(n);
    return std::fread(values->data(), sizeof(float), n, file) == n;
  };
  uint32_t count = 0;
  bool ok = std::fread(&count, sizeof count, 1, file) == 1 && count < 16;
  io->inputs.resize(ok ? count : 0);
  for (auto& input : io->inputs) ok = ok && words(&input);
  ok = ok && words(&io->expected);
  std::fclose(file);
  return ok;
}

// The second process: loads the tree, binds the inputs and the output,
// plays every stage and compares. Its exit status says how it went.
int ReplayChild(const char* tree, const char* ioPath) {
  SReplayIo io;
  if (!ReadIo(ioPath, &io)) return 2;
  void* handle = nullptr;
  ZQProgram* node = nullptr;
  std::vector<float> out(io.expected.size(), -1.0f);
  if (Vopa_CreateHandle(&handle) || Vopa_LoadByFile(handle, tree) || Vopa_GetTreeNode(handle, 0, &node)) return 3;
  for (size_t i = 0; i < io.inputs.size(); ++i) {
    if (Vopa_SetHostPtrWithSize(handle, node, E_VOPA_HOST_SOURCE_INPUT, static_cast<int32_t>(i), io.inputs[i].data(),
                                io.inputs[i].size() * sizeof(float)))
      return 4;
  }
  if (Vopa_SetHostPtrWithSize(handle, node, E_VOPA_HOST_SOURCE_OUTPUT, 0, out.data(), out.size() * sizeof(float)))
    return 4;
  if (const uint32_t result = Vopa_Run(handle, ZQ_PROGRAM_ANY, node)) {
    std::fprintf(stderr, "replay: Vopa_Run answered %u\n", result);
    return 5;
  }
  Vopa_ReleaseHandle(handle);
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i] != io.expected[i]) {
      std::fprintf(stderr, "replay: out[%zu] is %f, not %f\n", i, out[i], io.expected[i]);
      return 6;
    }
  }
  return 0;
}

// The binary started again runs only this, and ends with its status.
TEST(ReplayedKeys, DISABLED_ReplayOfTheParentsTree) {
  const char* tree = std::getenv("VOPA_TEST_REPLAY_TREE");
  const char* io = std::getenv("VOPA_TEST_REPLAY_IO");
  if (!tree || !io) GTEST_SKIP() << "run by ReplayElsewhere";
  std::exit(ReplayChild(tree, io));
}

// Saves the tree, replays it in another process; its exit status (0: every
// output as expected).
int ReplayElsewhere(ZQProgram* tree, const SReplayIo& io) {
  const std::string dir = ::testing::TempDir();
  const std::string treePath = dir + "replay_keys.vopa";
  const std::string ioPath = dir + "replay_keys.io";
  void* handle = nullptr;
  if (Vopa_CreateHandle(&handle)) return -1;
  // The handle takes the caller's reference.
  const bool saved = Vopa_InsertTreeNode(handle, tree) == 0 && Vopa_SaveToFile(handle, treePath.c_str()) == 0;
  Vopa_ReleaseHandle(handle);
  if (!saved || !WriteIo(ioPath, io)) return -1;
  std::vector<std::string> env = {"VOPA_TEST_REPLAY_TREE=" + treePath, "VOPA_TEST_REPLAY_IO=" + ioPath};
  std::vector<char*> envp;
  for (std::string& entry : env) envp.push_back(&entry[0]);
  for (char** entry = environ; *entry; ++entry) envp.push_back(*entry);
  envp.push_back(nullptr);
  char self[] = "/proc/self/exe";
  char filter[] = "--gtest_filter=ReplayedKeys.DISABLED_ReplayOfTheParentsTree";
  char disabled[] = "--gtest_also_run_disabled_tests";
  char* argv[] = {self, filter, disabled, nullptr};
  pid_t child = 0;
  if (posix_spawn(&child, self, nullptr, nullptr, argv, envp.data()) != 0) return -1;
  int status = 0;
  if (waitpid(child, &status, 0) != child) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

void Fill(float* values, float scale, float offset) {
  for (size_t i = 0; i < kTensor; ++i) values[i] = scale * static_cast<float>(i) + offset;
}

std::vector<float> Combined(const float* a, const float* b) {
  std::vector<float> out(kTensor);
  for (size_t i = 0; i < kTensor; ++i) out[i] = a[i] + 2.0f * b[i];
  return out;
}

// The application's calls, recorded on the tree on top of the stack:
// uploads a and b, combines them, reads the output. beforeB runs between
// the two uploads.
void RunTheCombination(const float* a, const float* b, float* out, const std::function<void()>& beforeB = {}) {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  ASSERT_EQ(clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
  ASSERT_EQ(clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
  cl_int status = CL_SUCCESS;
  cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_command_queue queue = clCreateCommandQueue(context, device, 0, &status);
  cl_mem buffers[3];
  for (cl_mem& buffer : buffers) buffer = clCreateBuffer(context, CL_MEM_READ_WRITE, kBytes, nullptr, &status);
  ASSERT_EQ(clEnqueueWriteBuffer(queue, buffers[0], CL_TRUE, 0, kBytes, a, 0, nullptr, nullptr), CL_SUCCESS);
  if (beforeB) beforeB();
  ASSERT_EQ(clEnqueueWriteBuffer(queue, buffers[1], CL_TRUE, 0, kBytes, b, 0, nullptr, nullptr), CL_SUCCESS);
  cl_program program = clCreateProgramWithSource(context, 1, &kCombine, nullptr, &status);
  ASSERT_EQ(clBuildProgram(program, 1, &device, "", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = clCreateKernel(program, "combine", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  for (cl_uint i = 0; i < 3; ++i) ASSERT_EQ(clSetKernelArg(kernel, i, sizeof(cl_mem), &buffers[i]), CL_SUCCESS);
  const size_t global = kTensor;
  ASSERT_EQ(clEnqueueNDRangeKernel(queue, kernel, 1, nullptr, &global, nullptr, 0, nullptr, nullptr), CL_SUCCESS);
  ASSERT_EQ(clEnqueueReadBuffer(queue, buffers[2], CL_TRUE, 0, kBytes, out, 0, nullptr, nullptr), CL_SUCCESS);
  clReleaseKernel(kernel);
  clReleaseProgram(program);
  for (cl_mem buffer : buffers) clReleaseMemObject(buffer);
  clReleaseCommandQueue(queue);
  clReleaseContext(context);
}

// Records the combination with input 0 at a, b uploaded from wherever the
// row says, and the output; beforeB as above.
void RecordTheCombination(ZQProgram* tree, float* a, const float* b, const std::function<void()>& beforeB = {}) {
  std::vector<float> out(kTensor);
  ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(tree, E_VOPA_HOST_SOURCE_INPUT, 0, a, kBytes), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(tree, E_VOPA_HOST_SOURCE_OUTPUT, 0, out.data(), kBytes), 0u);
  ASSERT_EQ(Vopa_TreeNodePushStack(tree), 0u);
  RunTheCombination(a, b, out.data(), beforeB);
  Vopa_TreeNodePopStack();
  EXPECT_EQ(out, Combined(a, b));
}

// Static data over the end of input 0 while another tree holds the keys
// just past the input's: the input keeps its keys, the static data gets
// keys of its own, and the write from the input's start reads the bound
// input at play, the write from the static data's start its copy.
void StaticDataOverAnInputsEnd(bool writeBeforeStaticData, ZQProgram* tree, SReplayIo* io) {
  const uint64_t at = 0x4200'0000'0000;
  FixedMemory memory(at, 8192), neighbour(at + k4G, 8192);
  if (!memory || !neighbour)
    GTEST_SKIP() << "no memory at the fixed addresses " << std::hex << at << " and 4 GiB above";
  ZQProgram* other = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &other), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(other, E_VOPA_HOST_SOURCE_INPUT, 0, neighbour.At(kBytes), kBytes), 0u);

  float* input = memory.At(0);
  float* staticData = memory.At(3 * kBytes / 4);  // its first quarter is the input's last
  Fill(input, 1.0f, 0.0f);
  Fill(staticData, -0.5f, 100.0f);
  const std::vector<float> recordedStatic(staticData, staticData + kTensor);
  auto attachStatic = [&] { ASSERT_EQ(Vopa_TreeNodeAttachStaticData(tree, staticData, kBytes), 0u); };
  if (!writeBeforeStaticData) attachStatic();
  RecordTheCombination(tree, input, staticData, writeBeforeStaticData ? std::function<void()>(attachStatic) : nullptr);
  Vopa_TreeNodeRelease(other);

  io->inputs.assign(1, std::vector<float>(kTensor));
  Fill(io->inputs[0].data(), 3.0f, -1.0f);
  io->expected = Combined(io->inputs[0].data(), recordedStatic.data());
}

// A long-lived process: trees recorded, saved and released, each learning
// a 16 MiB range at a new address, together more than the 4 GiB of keys;
// then two inputs exactly 4 GiB apart, whose low bits are equal.
void ManyTreesThenInputs4GiBApart(ZQProgram* tree, SReplayIo* io) {
  constexpr size_t kRange = size_t{16} << 20;
  constexpr int kTrees = 272;  // 4.25 GiB
  const uint64_t base = 0x5100'0000'0000;
  LogCapture log(ZQ_LOG_WARN | ZQ_LOG_ERROR);
  for (int i = 0; i < kTrees; ++i) {
    FixedMemory range(base + static_cast<uint64_t>(i) * kRange, kRange);
    if (!range) GTEST_SKIP() << "no memory at the fixed address " << std::hex << base + i * kRange;
    ZQProgram* learned = nullptr;
    void* handle = nullptr;
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &learned), 0u);
    ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(learned, E_VOPA_HOST_SOURCE_INPUT, 0, range.At(0), kRange), 0u);
    ASSERT_EQ(Vopa_CreateHandle(&handle), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(handle, learned), 0u);
    uint32_t size = 0;
    ASSERT_EQ(Vopa_GetBufferSize(handle, &size), 0u);
    std::vector<uint8_t> saved(size);
    ASSERT_EQ(Vopa_SaveToBuffer(handle, saved.data(), size), 0u);
    ASSERT_EQ(Vopa_ReleaseHandle(handle), 0u);  // and with it the tree
  }
  const uint64_t at = 0x4300'1234'0000;
  FixedMemory first(at, 4096), second(at + k4G, 4096);
  if (!first || !second) GTEST_SKIP() << "no memory at the fixed addresses " << std::hex << at << " and 4 GiB above";
  Fill(first.At(0), 1.0f, 0.0f);
  Fill(second.At(0), -0.5f, 100.0f);
  ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(tree, E_VOPA_HOST_SOURCE_INPUT, 1, second.At(0), kBytes), 0u);
  RecordTheCombination(tree, first.At(0), second.At(0));
  EXPECT_EQ(log.Count("RecordKeys"), 0u);
  EXPECT_EQ(log.Count("no free keys"), 0u);

  io->inputs.assign(2, std::vector<float>(kTensor));
  Fill(io->inputs[0].data(), 3.0f, -1.0f);
  Fill(io->inputs[1].data(), 0.25f, 7.0f);
  io->expected = Combined(io->inputs[0].data(), io->inputs[1].data());
}

struct SKeyLifetimeRow {
  const char* name;
  std::function<void(ZQProgram*, SReplayIo*)> record;
};

TEST(ReplayedKeys, EveryRecordedPointerTranslatesAsAtRecordTime) {
  if (sizeof(void*) < 8) GTEST_SKIP() << "a 32-bit process records the values it sees";
  const SKeyLifetimeRow rows[] = {
      {"the write before the static data over the input's end",
       [](ZQProgram* tree, SReplayIo* io) { StaticDataOverAnInputsEnd(true, tree, io); }},
      {"the write after the static data over the input's end",
       [](ZQProgram* tree, SReplayIo* io) { StaticDataOverAnInputsEnd(false, tree, io); }},
      {"many trees released, then inputs 4 GiB apart", ManyTreesThenInputs4GiBApart},
  };
  const ::testing::TestResult& result = *::testing::UnitTest::GetInstance()->current_test_info()->result();
  // A row that failed or could not be set up is not replayed; the rows
  // after it still are.
  const auto stoppedSince = [&](int part) {
    for (; part < result.total_part_count(); ++part)
      if (!result.GetTestPartResult(part).passed()) return true;
    return false;
  };
  for (const SKeyLifetimeRow& row : rows) {
    SCOPED_TRACE(row.name);
    ZQProgram* tree = nullptr;
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &tree), 0u);
    SReplayIo io;
    const int partsBefore = result.total_part_count();
    row.record(tree, &io);
    if (stoppedSince(partsBefore)) {
      Vopa_TreeNodeRelease(tree);
      continue;
    }
    EXPECT_EQ(ReplayElsewhere(tree, io), 0);
  }
}

}  // namespace
