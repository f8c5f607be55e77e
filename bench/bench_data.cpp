// Bulk data against memcpy of the same bytes in the same run (the ratio
// counter): saving and loading a tree with one 64 MiB static-data copy, and
// the host strided copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "Compare.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "PlayContext.h"
#include "Program.h"
#include "RecordKeys.h"
#include "Stream.h"

using namespace ZQ;

namespace {

constexpr u32 kBytes = 64u << 20;

std::vector<u8>& Source() {
  static std::vector<u8> bytes = [] {
    std::vector<u8> b(kBytes);
    for (u32 i = 0; i < kBytes; ++i) b[i] = static_cast<u8>(i * 31);
    return b;
  }();
  return bytes;
}

TRef<CProgram> TreeWithStaticData() {
  TRef<CProgram> tree(new CProgram);
  auto* data = new CStaticData;
  data->Record(Source().data(), kBytes);
  tree->AttachCommand(data);
  return tree;
}

void Bytes(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}

// Into a buffer written before, against memcpy into one.
void BM_SaveStaticData64MiB(benchmark::State& state) {
  TRef<CProgram> tree = TreeWithStaticData();
  CStream stream;
  stream.Insert(tree.get());
  std::vector<u8> buffer(static_cast<size_t>(stream.GetBufferSize()), 1);
  std::vector<u8> copy(kBytes, 1);
  bench::CompareWithBaseline(
      state, 1,
      [&] {
        stream.SaveToBuffer(buffer.data(), static_cast<i32>(buffer.size()));
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(copy.data(), Source().data(), kBytes);
        benchmark::ClobberMemory();
      });
  Bytes(state);
}
BENCHMARK(BM_SaveStaticData64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// A load makes new memory: against the least that costs, a fresh buffer
// filled by memcpy.
void BM_LoadStaticData64MiB(benchmark::State& state) {
  TRef<CProgram> tree = TreeWithStaticData();
  CStream stream;
  stream.Insert(tree.get());
  std::vector<u8> buffer(static_cast<size_t>(stream.GetBufferSize()));
  stream.SaveToBuffer(buffer.data(), static_cast<i32>(buffer.size()));
  bench::CompareWithBaseline(
      state, 1,
      [&] {
        CStream loaded;
        loaded.LoadByBuffer(buffer.data(), static_cast<i32>(buffer.size()), 0);
        benchmark::DoNotOptimize(loaded.GetObject(0));
      },
      [&] {
        std::vector<u8> dst(Source().begin(), Source().end());
        benchmark::DoNotOptimize(dst.data());
      });
  Bytes(state);
}
BENCHMARK(BM_LoadStaticData64MiB)->UseManualTime()->Unit(benchmark::kMillisecond);

// 64 MiB in runs of 256 bytes over four dimensions, the two inner ones
// swapped between source and destination (a layout change of a tensor).
void BM_MemoryCopy64MiBRuns256(benchmark::State& state) {
  const u32 run = 256;
  const u32 dims[4] = {16, 16, 64, 16};  // 16*16*64*16 runs of 256 bytes = 64 MiB
  const u32 srcStride[4] = {run * 16, run, run * 16 * 16, run * 16 * 16 * 64};
  const u32 dstStride[4] = {run, run * 16, run * 16 * 16, run * 16 * 16 * 64};
  std::vector<u8> src(kBytes, 3), dst(kBytes, 1);
  CPlayContext context;
  AddPointerRange(context.m_mapPointerRange, 0x10000000u, src.data(), static_cast<u32>(src.size()));
  AddPointerRange(context.m_mapPointerRange, 0x40000000u, dst.data(), static_cast<u32>(dst.size()));
  CMemoryCopy copy;
  CRecordedValuesScope recordedValues;  // the addresses are recorded values
  copy.Record(RecordedAsPointer(0x40000000u), RecordedAsPointer(0x10000000u), run, dstStride, srcStride, dims);
  bench::CompareWithBaseline(
      state, 1,
      [&] {
        copy.Run(ZQ_PROGRAM_ANY, &context);
        benchmark::ClobberMemory();
      },
      [&] {
        std::memcpy(dst.data(), src.data(), kBytes);
        benchmark::ClobberMemory();
      });
  Bytes(state);
}
BENCHMARK(BM_MemoryCopy64MiBRuns256)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
