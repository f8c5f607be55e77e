// Bulk data against memcpy of the same bytes in the same run: saving and
// loading a tree with one 64 MiB static-data copy, and the host strided copy.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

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

void BM_Memcpy64MiB(benchmark::State& state) {
  std::vector<u8> dst(kBytes, 1);
  for (auto _ : state) {
    std::memcpy(dst.data(), Source().data(), kBytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_Memcpy64MiB)->Unit(benchmark::kMillisecond);

TRef<CProgram> TreeWithStaticData() {
  TRef<CProgram> tree(new CProgram);
  auto* data = new CStaticData;
  data->Record(Source().data(), kBytes);
  tree->AttachCommand(data);
  return tree;
}

void BM_SaveStaticData64MiB(benchmark::State& state) {
  TRef<CProgram> tree = TreeWithStaticData();
  CStream stream;
  stream.Insert(tree.get());
  std::vector<u8> buffer(static_cast<size_t>(stream.GetBufferSize()), 1);
  for (auto _ : state) {
    stream.SaveToBuffer(buffer.data(), static_cast<i32>(buffer.size()));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_SaveStaticData64MiB)->Unit(benchmark::kMillisecond);

// The least a load into new memory costs: a fresh buffer filled by memcpy.
void BM_MemcpyIntoNewBuffer64MiB(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<u8> dst(Source().begin(), Source().end());
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemcpyIntoNewBuffer64MiB)->Unit(benchmark::kMillisecond);

void BM_LoadStaticData64MiB(benchmark::State& state) {
  TRef<CProgram> tree = TreeWithStaticData();
  CStream stream;
  stream.Insert(tree.get());
  std::vector<u8> buffer(static_cast<size_t>(stream.GetBufferSize()));
  stream.SaveToBuffer(buffer.data(), static_cast<i32>(buffer.size()));
  for (auto _ : state) {
    CStream loaded;
    loaded.LoadByBuffer(buffer.data(), static_cast<i32>(buffer.size()), 0);
    benchmark::DoNotOptimize(loaded.GetObject(0));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_LoadStaticData64MiB)->Unit(benchmark::kMillisecond);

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
  for (auto _ : state) {
    copy.Run(ZQ_PROGRAM_ANY, &context);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kBytes);
}
BENCHMARK(BM_MemoryCopy64MiBRuns256)->Unit(benchmark::kMillisecond);

}  // namespace
