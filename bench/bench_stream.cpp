// Saving and loading a recording shaped like a real one (Recording.h) at
// 10,000 and 1,000,000 commands. The load is compared with building the
// same tree in memory, the least a load has to do; the save with copying
// its bytes. Per item is per record of the stream (commands and programs).
// The load's memory is measured apart, in bench_load_memory.
#include <benchmark/benchmark.h>

#include <vector>

#include "Compare.h"
#include "Recording.h"
#include "Stream.h"

using namespace ZQ;

namespace {

struct SSaved {
  bench::SRecording recording;
  std::vector<u8> bytes;
  size_t records = 0;
};

SSaved Save(size_t commands) {
  SSaved s;
  s.recording = bench::BuildRecording(commands);
  CStream stream;
  stream.Insert(s.recording.tree.get());
  s.bytes.resize(static_cast<size_t>(stream.GetBufferSize()));
  stream.SaveToBuffer(s.bytes.data(), static_cast<i32>(s.bytes.size()));
  CStream loaded;
  loaded.LoadByBuffer(s.bytes.data(), static_cast<i32>(s.bytes.size()), 0);
  std::vector<CObject*> all;
  loaded.GetObject(0)->FindAll(all, nullptr, nullptr, false);
  s.records = all.size();
  return s;
}

void Counters(benchmark::State& state, const SSaved& s) {
  state.counters["records"] = static_cast<double>(s.records);
  state.counters["commands"] = static_cast<double>(s.recording.commands);
  state.counters["file_bytes"] = static_cast<double>(s.bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(s.bytes.size()));
}

void BM_LoadRecording(benchmark::State& state) {
  const SSaved s = Save(static_cast<size_t>(state.range(0)));
  bench::CPairedTimes times;
  for (auto _ : state) {
    CStream loaded;
    TRef<CProgram> built;
    auto load = [&] { loaded.LoadByBuffer(s.bytes.data(), static_cast<i32>(s.bytes.size()), 0); };
    auto build = [&] { built = bench::BuildRecording(static_cast<size_t>(state.range(0))).tree; };
    double tm = 0, tb = 0;
    if (times.MeasuredFirst()) {
      tm = bench::TimeOf(load);
      tb = bench::TimeOf(build);
    } else {
      tb = bench::TimeOf(build);
      tm = bench::TimeOf(load);
    }
    if (loaded.GetObjectCount() != 1) state.SkipWithError("the load failed");
    times.Add(state, tm, tb);
  }
  times.Report(state, static_cast<double>(s.records));
  Counters(state, s);
}
BENCHMARK(BM_LoadRecording)->Arg(10000)->Arg(1000000)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_SaveRecording(benchmark::State& state) {
  const SSaved s = Save(static_cast<size_t>(state.range(0)));
  CStream stream;
  stream.Insert(s.recording.tree.get());
  std::vector<u8> out(s.bytes.size(), 1), copy(s.bytes.size(), 1);
  bench::CompareWithBaseline(
      state, static_cast<double>(s.records),
      [&] {
        if (!stream.SaveToBuffer(out.data(), static_cast<i32>(out.size()))) state.SkipWithError("the save failed");
        benchmark::ClobberMemory();
      },
      [&] {
        std::copy(s.bytes.begin(), s.bytes.end(), copy.begin());
        benchmark::ClobberMemory();
      });
  Counters(state, s);
}
BENCHMARK(BM_SaveRecording)->Arg(10000)->Arg(1000000)->MinTime(2)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
