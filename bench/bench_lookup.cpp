// Lookups of the play context at 100, 10,000 and 100,000 entries: a
// recorded handle to its live one, and a recorded address inside one of
// the bound ranges to its live address. Each run looks up 4096 keys that
// are present, in a random order; the baseline is a binary search over the
// same keys in a sorted array, the least an ordered lookup costs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "Compare.h"
#include "PlayContext.h"

using namespace ZQ;

namespace {

constexpr size_t kQueries = 4096;

// Distinct, non-zero recorded values spread over the 32-bit space.
std::vector<u32> Keys(size_t n, u32 step) {
  std::vector<u32> keys(n);
  for (size_t i = 0; i < n; ++i) keys[i] = 0x10000u + static_cast<u32>(i) * step;
  return keys;
}

std::vector<u32> Queries(const std::vector<u32>& keys, u32 spread) {
  std::mt19937 random(12345);
  std::uniform_int_distribution<size_t> pick(0, keys.size() - 1);
  std::uniform_int_distribution<u32> inside(0, spread - 1);
  std::vector<u32> queries(kQueries);
  for (u32& q : queries) q = keys[pick(random)] + inside(random);
  return queries;
}

// The index of the entry at or below a query: what a sorted table finds.
u32 BinarySearchAll(const std::vector<u32>& sorted, const std::vector<u32>& queries) {
  u32 sum = 0;
  for (u32 q : queries) sum += static_cast<u32>(std::upper_bound(sorted.begin(), sorted.end(), q) - sorted.begin());
  return sum;
}

void BM_HandleLookup(benchmark::State& state) {
  const std::vector<u32> keys = Keys(static_cast<size_t>(state.range(0)), 0x10);
  std::vector<u32> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  CPlayContext context;
  for (u32 key : shuffled)
    SetHandleEntry(context.m_mapHandle, key, static_cast<cl_mem>(RecordedAsPointer(key ^ 0x5000000u)), 0);
  const std::vector<u32> queries = Queries(keys, 1);
  bench::CompareWithBaseline(
      state, kQueries,
      [&] {
        for (u32 q : queries) benchmark::DoNotOptimize(ResolveHandle<cl_mem>(context.m_mapHandle, q));
      },
      [&] { benchmark::DoNotOptimize(BinarySearchAll(keys, queries)); });
}
BENCHMARK(BM_HandleLookup)->Arg(100)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_PointerLookup(benchmark::State& state) {
  // Ranges of 4 KiB, 32 KiB apart; a query lands anywhere inside one.
  constexpr u32 kRange = 0x1000;
  const std::vector<u32> starts = Keys(static_cast<size_t>(state.range(0)), 0x8000);
  std::vector<u32> shuffled = starts;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  static u8 live[kRange];
  CPlayContext context;
  for (u32 start : shuffled) AddPointerRange(context.m_mapPointerRange, start, live, kRange);
  const std::vector<u32> queries = Queries(starts, kRange);
  bench::CompareWithBaseline(
      state, kQueries,
      [&] {
        for (u32 q : queries) benchmark::DoNotOptimize(FindPlayPointer(context.m_mapPointerRange, q));
      },
      [&] { benchmark::DoNotOptimize(BinarySearchAll(starts, queries)); });
}
BENCHMARK(BM_PointerLookup)->Arg(100)->Arg(10000)->Arg(100000)->UseManualTime()->Unit(benchmark::kMicrosecond);

// Filling a map in another map's iteration order, against filling it in a
// random order: with one slot order shared by every map, the first fill
// met its own runs and took quadratic time (11.9 s at a million keys).
void BM_HashMapCrossFill(benchmark::State& state) {
  const std::vector<u32> keys = Keys(static_cast<size_t>(state.range(0)), 0x10);
  std::vector<u32> shuffled = keys;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937(7));
  HandleMap source;
  for (u32 key : shuffled) source.Insert(key, SHandleEntry{});
  bench::CompareWithBaseline(
      state, static_cast<double>(keys.size()),
      [&] {
        HandleMap copy;
        for (const auto& slot : source) copy.Insert(slot.first, slot.second);
        benchmark::DoNotOptimize(copy.size());
      },
      [&] {
        HandleMap fresh;
        for (u32 key : shuffled) fresh.Insert(key, SHandleEntry{});
        benchmark::DoNotOptimize(fresh.size());
      });
}
BENCHMARK(BM_HashMapCrossFill)->Arg(1 << 20)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
