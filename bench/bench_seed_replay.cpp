// Replays per second of the recorded seeds on the checking driver (one
// core): load, bind, all stages, release and the reference check, as the
// replay fuzzer does them, without its sanitizers. Runs with the checking
// driver found through the program's run path.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/CheckedReplay.h"
#include "platform/android_log.h"

namespace {

void DropLine(int, const char*, const char*, void*) {}

std::vector<uint8_t> Seed(const char* name) {
  std::vector<uint8_t> bytes;
  const std::string path = std::string(VOPA_REPLAY_SEEDS) + "/" + name + ".bin";
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    uint8_t chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
    std::fclose(file);
  }
  return bytes;
}

void BM_CheckedReplay(benchmark::State& state, const char* name) {
  vopa_platform::SetLogSink(&DropLine, nullptr);
  const std::vector<uint8_t> bytes = Seed(name);
  if (bytes.empty()) return state.SkipWithError("seed not found");
  for (auto _ : state) {
    const vopa_fuzz::SReplayResult result = vopa_fuzz::CheckedReplayInput(bytes.data(), bytes.size());
    if (!result.AllRunsSucceeded()) return state.SkipWithError("the seed does not replay");
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
}
BENCHMARK_CAPTURE(BM_CheckedReplay, launches, "cl_launches");
BENCHMARK_CAPTURE(BM_CheckedReplay, memory, "cl_memory");
BENCHMARK_CAPTURE(BM_CheckedReplay, programs, "cl_programs");
BENCHMARK_CAPTURE(BM_CheckedReplay, transfers, "cl_transfers");
BENCHMARK_CAPTURE(BM_CheckedReplay, sync, "cl_sync");

}  // namespace
