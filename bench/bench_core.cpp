// Costs of the core against plain baselines measured in the same run:
// a filtered log call against an empty call, saving and loading a tree of
// 100,000 small objects (or as many top-level ones) against creating them,
// and a program's run of its commands against a loop of virtual calls on
// the same objects.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "Compare.h"
#include "Condition.h"
#include "Debug.h"
#include "Program.h"
#include "Stream.h"

using namespace ZQ;

namespace {

constexpr int kObjects = 100000;

__attribute__((noinline)) void EmptyCall(uint32_t level, const char* category, const char* file, uint32_t line,
                                         const char* format, ...) {
  benchmark::DoNotOptimize(level);
}

void BM_EmptyCall(benchmark::State& state) {
  for (auto _ : state) EmptyCall(ZQ_LOG_TRACE, "Run", __FILE__, __LINE__, "Run %d", 1);
}
BENCHMARK(BM_EmptyCall);

void BM_FilteredLog(benchmark::State& state) {
  ZQDebug_SetLevel(ZQ_LOG_FATAL | ZQ_LOG_ERROR | ZQ_LOG_WARN);
  for (auto _ : state) ZQDebug_Printf(ZQ_LOG_TRACE, "Run", __FILE__, __LINE__, "Run %d", 1);
}
BENCHMARK(BM_FilteredLog);

// A program holding 100,000 marker commands: the tree of small objects.
TRef<CProgram> BuildTree() {
  TRef<CProgram> program(new CProgram);
  program->m_kCommands.reserve(kObjects + 2);
  for (int i = 0; i < kObjects; ++i) program->AttachCommand(new CDummyCommand);
  return program;
}

void BM_Create100k(benchmark::State& state) {
  for (auto _ : state) {
    TRef<CProgram> tree = BuildTree();
    benchmark::DoNotOptimize(tree.get());
    state.PauseTiming();
    tree.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Create100k)->Unit(benchmark::kMillisecond);

void BM_Save100k(benchmark::State& state) {
  TRef<CProgram> tree = BuildTree();
  CStream stream;
  stream.Insert(tree.get());
  for (auto _ : state) {
    void* data = nullptr;
    i32 size = 0;
    stream.SaveToBuffer(&data, &size);
    benchmark::DoNotOptimize(data);
    std::free(data);
  }
}
BENCHMARK(BM_Save100k)->Unit(benchmark::kMillisecond);

// The records a stream saves, in a buffer the caller frees.
struct SSaved {
  void* data = nullptr;
  i32 size = 0;
};
SSaved Save(CStream& stream) {
  SSaved saved;
  stream.SaveToBuffer(&saved.data, &saved.size);
  return saved;
}

void BM_Load100k(benchmark::State& state) {
  TRef<CProgram> tree = BuildTree();
  CStream stream;
  stream.Insert(tree.get());
  const auto [data, size] = Save(stream);
  for (auto _ : state) {
    CStream loaded;
    loaded.LoadByBuffer(static_cast<u8*>(data), size, 0);
    benchmark::DoNotOptimize(loaded.GetObject(0));
    state.PauseTiming();
    loaded.Clear();
    state.ResumeTiming();
  }
  std::free(data);
}
BENCHMARK(BM_Load100k)->Unit(benchmark::kMillisecond);

// The same number of objects, each a top-level record, loaded and then taken
// out from the front one by one as a caller of the object-model interface
// does: listing and taking stay linear, so this stays near BM_Load100k.
void BM_LoadAndTake100kTopLevel(benchmark::State& state) {
  CStream stream;
  for (int i = 0; i < kObjects; ++i) {
    TRef<CDummyCommand> marker(new CDummyCommand);
    stream.Insert(marker.get());
  }
  const auto [data, size] = Save(stream);
  for (auto _ : state) {
    CStream loaded;
    loaded.LoadByBuffer(static_cast<u8*>(data), size, 0);
    while (loaded.GetObjectCount() > 0) benchmark::DoNotOptimize(loaded.TakeObject(0).get());
  }
  std::free(data);
}
BENCHMARK(BM_LoadAndTake100kTopLevel)->Unit(benchmark::kMillisecond);

// The program's loop against the least a loop of virtual calls costs: the
// same commands through a table whose contents the compiler cannot see.
void BM_ProgramRun(benchmark::State& state) {
  TRef<CProgram> program = BuildTree();
  std::vector<CCommand*> table;
  for (const TRef<CCommand>& slot : program->m_kCommands)
    if (slot) table.push_back(slot.get());
  CCommand* const* calls = table.data();
  const size_t count = table.size();
  benchmark::DoNotOptimize(calls);
  bench::CompareWithBaseline(
      state, kObjects, [&] { benchmark::DoNotOptimize(program->Run(ZQ_PROGRAM_ANY, nullptr)); },
      [&] {
        u32 result = 0;
        for (size_t i = 0; i < count; ++i) result |= calls[i]->Run(ZQ_PROGRAM_ANY, nullptr);
        benchmark::DoNotOptimize(result);
      });
}
BENCHMARK(BM_ProgramRun)->UseManualTime()->Unit(benchmark::kMicrosecond);

}  // namespace
