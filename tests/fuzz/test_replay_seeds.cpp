// Every replay seed, and every input the replay fuzzer stopped at, replayed
// on the checking driver through the handle interface: the driver reports
// no fault, and the references add up (fuzz/CheckedReplay.h). The seeds run
// with each set of switches; the recorded ones (cl_*) release everything
// they create, so every run succeeds and the driver holds nothing after.

// 32-bit readdir fails with EOVERFLOW on a file system with 64-bit inodes
// (the armhf tests run under qemu on such a host).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Program.h"
#include "Stream.h"
#include "api/handle.h"
#include "fuzz/CheckedReplay.h"
#include "fuzz/RecordedSeeds.h"
#include "support/LogCapture.h"
#include "vopa.h"

using vopa_fuzz::CheckedReplay;
using vopa_fuzz::SReplayOptions;
using vopa_fuzz::SReplayResult;

namespace {

struct SInput {
  std::string dir;
  std::string name;
};

std::vector<SInput> Inputs(const std::string& dir) {
  std::vector<SInput> inputs;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* entry = readdir(d))
      if (entry->d_name[0] != '.') inputs.push_back({dir, entry->d_name});
    closedir(d);
  }
  std::sort(inputs.begin(), inputs.end(), [](const SInput& a, const SInput& b) { return a.name < b.name; });
  return inputs;
}

std::vector<uint8_t> Read(const SInput& input) {
  std::vector<uint8_t> bytes;
  FILE* file = std::fopen((input.dir + "/" + input.name).c_str(), "rb");
  if (!file) return bytes;
  uint8_t chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(file);
  return bytes;
}

void PrintTo(const SInput& input, std::ostream* out) { *out << input.name; }

std::string TestName(const ::testing::TestParamInfo<SInput>& info) {
  std::string name = info.param.name;
  for (char& c : name)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return name;
}

void ExpectClean(const SReplayResult& result) {
  for (const std::string& fault : result.faults) ADD_FAILURE() << "driver fault: " << fault;
  for (const std::string& leak : result.leaks) ADD_FAILURE() << "reference: " << leak;
}

struct SSwitches {
  SReplayOptions options;
  // Whether a recorded seed replays whole with them.
  bool whole;
};

// The switch sets a seed replays with: none, fds bound to the tensors,
// profiling with the finish after every flush, the bit-true comparison,
// addresses handed out again by the driver, and the fd allocator. With the allocator, buffers without bound memory
// are imported, and the transfers and maps that such memory cannot take
// leave their events unmade: the seeds that use them stop there.
std::vector<SSwitches> SwitchSets() {
  SReplayOptions fds, profiling, bitTrue, reuse, allocator;
  fds.bindFds = fds.protectedFds = true;
  profiling.profiling = profiling.finishAfterFlush = true;
  bitTrue.bitTrue = true;
  reuse.reuseAddresses = reuse.profiling = true;
  allocator.fdAllocator = allocator.bindFds = true;
  return {{SReplayOptions(), true}, {fds, true},   {profiling, true},
          {bitTrue, true},          {reuse, true}, {allocator, false}};
}

class ReplaySeed : public ::testing::TestWithParam<SInput> {};

TEST_P(ReplaySeed, ReplaysOnTheCheckingDriver) {
  const SInput& input = GetParam();
  const std::vector<uint8_t> bytes = Read(input);
  ASSERT_FALSE(bytes.empty());
  const bool recorded = input.name.compare(0, 3, "cl_") == 0;
  for (const SSwitches& switches : SwitchSets()) {
    SCOPED_TRACE("switches " + std::to_string(switches.options.ToByte()));
    LogCapture errors(ZQ_LOG_ERROR);
    const SReplayResult result = CheckedReplay(bytes.data() + 1, bytes.size() - 1, switches.options);
    ExpectClean(result);
    if (!recorded || !switches.whole) continue;
    std::string lines;
    for (const LogLine& line : errors.Lines()) lines += line.text + "\n";
    EXPECT_TRUE(result.AllRunsSucceeded()) << ::testing::PrintToString(result.runResults) << "\n" << lines;
    EXPECT_EQ(result.afterRelease.liveObjects, 0u);
    EXPECT_EQ(result.afterRelease.liveSvmBlocks, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(Seeds, ReplaySeed, ::testing::ValuesIn(Inputs(VOPA_REPLAY_SEEDS)), TestName);

// The inputs the fuzzer stopped at (each in found/, with its own switch
// byte), and one variant of a seed made by hand to show what the reference
// check saw in the copy kernel's entry; and what the library did with them
// before it was mended.
const struct SFound {
  const char* file;
  const char* showed;
} kFound[] = {
    {"wrong_kind_write_queue.bin", "a buffer write handed the driver another kind of object as its queue"},
    {"wrong_kind_read_buffer.bin", "a buffer read handed the driver its queue as the buffer"},
    {"wrong_kind_marker_queue.bin", "a marker and a queue retain were handed another kind of object as the queue"},
    {"wrong_kind_image_context.bin", "an image was created in another kind of object as its context"},
    {"wrong_kind_build_device.bin", "a build was handed other kinds of objects as its devices"},
    {"wrong_kind_kernel_argument.bin", "a memory argument was set to another kind of object"},
    {"wrong_kind_release_event.bin", "an event release released another kind of object"},
    {"wrong_kind_release_kernel.bin", "a kernel release released another kind of object"},
    {"null_device_build.bin", "a build was handed NULL for a device that did not resolve"},
    {"null_buffer_argument.bin", "a memory argument that did not resolve was set as a NULL buffer and launched"},
    {"host_import_of_an_object.bin", "a host import handed the driver a live OpenCL object as host memory"},
    {"copy_kernel_double_release.bin", "a recorded release of the copy kernel's key freed it before its command did"},
    {"copy_kernel_reference.bin", "the copy kernel's entry held no reference: the command released it for the stream"},
    {"copy_kernel_retained_rerun.bin",
     "a run again of the copy kernel's preparation reset its entry's count and lost the recorded retains of its key"},
};

void PrintTo(const SFound& found, std::ostream* out) { *out << found.file; }

class ReplayFound : public ::testing::TestWithParam<SFound> {};

TEST_P(ReplayFound, ReplaysWithoutFault) {
  const SInput input{VOPA_REPLAY_FOUND, GetParam().file};
  SCOPED_TRACE(std::string(input.name) + " once showed: " + GetParam().showed);
  const std::vector<uint8_t> bytes = Read(input);
  ASSERT_FALSE(bytes.empty());
  LogCapture quiet(0);
  ExpectClean(vopa_fuzz::CheckedReplayInput(bytes.data(), bytes.size()));
}

std::string FoundName(const ::testing::TestParamInfo<SFound>& info) {
  std::string name = info.param.file;
  return name.substr(0, name.find('.'));
}

INSTANTIATE_TEST_SUITE_P(Found, ReplayFound, ::testing::ValuesIn(kFound), FoundName);

// Streams recorded here, on the checking driver, whose replay the library
// must stop or clean up after; each fails without its mend.
std::vector<uint8_t> Recorded(const char* name) {
  for (size_t i = 0; i < vopa_fuzz::kRefusedRecordingCount; ++i) {
    if (std::string(vopa_fuzz::kRefusedRecordings[i].name) != name) continue;
    ZQ::CStream stream;
    vopa_fuzz::kRefusedRecordings[i].record(stream);
    void* data = nullptr;
    ZQ::i32 size = 0;
    if (!stream.SaveToBuffer(&data, &size)) break;
    std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
    std::free(data);
    return bytes;
  }
  ADD_FAILURE() << "no recording " << name;
  return {};
}

TEST(ReplayRefused, ALaunchOnAMemoryArgumentReleasedSinceItWasSet) {
  const std::vector<uint8_t> bytes = Recorded("released_kernel_argument");
  ASSERT_FALSE(bytes.empty());
  LogCapture errors(ZQ_LOG_ERROR);
  const SReplayResult result = CheckedReplay(bytes.data(), bytes.size(), SReplayOptions());
  ExpectClean(result);
  // Initialisation, then the execution stage's launch, refused before the
  // driver sees it, both times.
  EXPECT_EQ(result.runResults, (std::vector<uint32_t>{0u, 21u, 21u, 0u}));
  EXPECT_TRUE(errors.Contains("CCLEnqueueNDRangeKernel: clMem[0] is null"));
}

// With addresses handed out again the new kernel is made where the released
// one was, whose noted arguments must not stand in for its own.
TEST(ReplayRefused, ALaunchOfAKernelMadeAtAReleasedKernelsAddress) {
  const std::vector<uint8_t> bytes = Recorded("kernel_at_a_released_kernels_address");
  ASSERT_FALSE(bytes.empty());
  for (bool reuse : {false, true}) {
    SCOPED_TRACE(reuse ? "addresses reused" : "new addresses");
    SReplayOptions options;
    options.reuseAddresses = reuse;
    LogCapture errors(ZQ_LOG_ERROR);
    const SReplayResult result = CheckedReplay(bytes.data(), bytes.size(), options);
    ExpectClean(result);
    EXPECT_EQ(result.runResults, (std::vector<uint32_t>{0u, 21u, 21u, 0u}));
    EXPECT_TRUE(errors.Contains("CCLEnqueueNDRangeKernel: clMem[0] is null"));
  }
}

TEST(ReplayRefused, OnlyTheLaunchedKernelsArgumentsCount) {
  const std::vector<uint8_t> bytes = Recorded("released_argument_of_another_kernel");
  ASSERT_FALSE(bytes.empty());
  LogCapture quiet(0);
  const SReplayResult result = CheckedReplay(bytes.data(), bytes.size(), SReplayOptions());
  ExpectClean(result);
  EXPECT_TRUE(result.AllRunsSucceeded());
}

TEST(ReplayRefused, TheCopyKernelsOwnReferenceGoesWithThePlayContext) {
  const std::vector<uint8_t> bytes = Recorded("copy_kernel_key_kept");
  ASSERT_FALSE(bytes.empty());
  LogCapture quiet(0);
  const SReplayResult result = CheckedReplay(bytes.data(), bytes.size(), SReplayOptions());
  ExpectClean(result);
  EXPECT_TRUE(result.AllRunsSucceeded());
  EXPECT_EQ(result.afterRelease.liveObjects, 0u);
}

// The checking driver does a read that does not block when its queue is
// finished: output memory bound anew must be waited for before it leaves,
// or the read would reach it afterwards.
TEST(ReplayQueued, TheQueueFinishesBeforeTheOutputItWritesIsUnbound) {
  const std::vector<uint8_t> bytes = Recorded("read_left_queued");
  ASSERT_FALSE(bytes.empty());
  LogCapture quiet(0);
  void* handle = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&handle), 0u);
  ASSERT_EQ(Vopa_LoadByBuffer(handle, bytes.data(), static_cast<uint32_t>(bytes.size())), 0u);
  ZQ::CProgram* node = ZQ::CHandleSet::EntryOf(handle).m_kProgramList.at(0).pkProgram;
  std::vector<uint8_t> input(256), output(256, 0), other(256, 0);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i + 1);
  ASSERT_EQ(Vopa_SetHostPtrWithSize(handle, node, E_VOPA_HOST_SOURCE_INPUT, 0, input.data(), input.size()), 0u);
  ASSERT_EQ(Vopa_SetHostPtrWithSize(handle, node, E_VOPA_HOST_SOURCE_OUTPUT, 0, output.data(), output.size()), 0u);
  EXPECT_EQ(Vopa_Run(handle, ZQ_PROGRAM_INIT, node), 0u);
  EXPECT_EQ(Vopa_Run(handle, ZQ_PROGRAM_EXECUTE, node), 0u);
  EXPECT_EQ(Vopa_SetHostPtrWithSize(handle, node, E_VOPA_HOST_SOURCE_OUTPUT, 0, other.data(), other.size()), 0u);
  EXPECT_EQ(output, input) << "the read reached the output only after it was unbound";
  EXPECT_EQ(Vopa_Run(handle, ZQ_PROGRAM_END, node), 0u);
  EXPECT_EQ(Vopa_ReleaseHandle(handle), 0u);
}

// The table lists the kept inputs, every one.
TEST(ReplayFound, EveryInputIsListed) {
  const std::vector<SInput> inputs = Inputs(VOPA_REPLAY_FOUND);
  EXPECT_EQ(inputs.size(), std::size(kFound));
  for (const SInput& input : inputs) {
    bool listed = false;
    for (const SFound& found : kFound) listed = listed || input.name == found.file;
    EXPECT_TRUE(listed) << input.name;
  }
}

}  // namespace
