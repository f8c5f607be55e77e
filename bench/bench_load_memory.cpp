// The heap a load and a save take, apart from their time: this program
// counts every malloc of the process (the C++ allocations included) and
// reports, for the recording of Recording.h at 10,000 and 1,000,000
// commands:
//   file_bytes       the stream file's size
//   peak_ratio       the highest heap during LoadByFile above what was in
//                    use before it (the file image included), over file_bytes
//   buffer_peak_ratio the same for LoadByBuffer, whose bytes the caller holds
//   tree_ratio       the loaded tree alone, over file_bytes
//   kept_after_load  bytes the stream still holds once its loaded objects
//                    are released
//   kept_after_save  bytes the stream holds after a save beyond before it
// A chunk counts its usable size and its header.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Recording.h"
#include "Stream.h"

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {

std::atomic<long long> g_inUse{0};
std::atomic<long long> g_peak{0};

long long ChunkBytes(void* p) { return p ? static_cast<long long>(malloc_usable_size(p) + sizeof(size_t)) : 0; }

void Gained(void* p) {
  const long long now = g_inUse.fetch_add(ChunkBytes(p), std::memory_order_relaxed) + ChunkBytes(p);
  long long peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
}
void Lost(void* p) { g_inUse.fetch_sub(ChunkBytes(p), std::memory_order_relaxed); }

}  // namespace

extern "C" {
void* malloc(size_t size) {
  void* p = __libc_malloc(size);
  Gained(p);
  return p;
}
void* calloc(size_t n, size_t size) {
  void* p = __libc_calloc(n, size);
  Gained(p);
  return p;
}
void* realloc(void* old, size_t size) {
  Lost(old);
  void* p = __libc_realloc(old, size);
  // A failed realloc leaves the old block in place.
  Gained(p ? p : (size ? old : nullptr));
  return p;
}
void free(void* p) {
  Lost(p);
  __libc_free(p);
}
void* memalign(size_t alignment, size_t size) {
  void* p = __libc_memalign(alignment, size);
  Gained(p);
  return p;
}
void* aligned_alloc(size_t alignment, size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
  void* p = memalign(alignment, size);
  if (!p) return ENOMEM;
  *out = p;
  return 0;
}
void* valloc(size_t size) { return memalign(static_cast<size_t>(sysconf(_SC_PAGESIZE)), size); }
void* pvalloc(size_t size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return memalign(page, (size + page - 1) / page * page);
}
}  // extern "C"

using namespace ZQ;

namespace {

long long InUse() { return g_inUse.load(); }
// The peak from here on, above the bytes in use now.
long long StartPeak() {
  const long long now = InUse();
  g_peak.store(now);
  return now;
}
long long PeakSince(long long start) { return g_peak.load() - start; }

void BM_LoadMemory(benchmark::State& state) {
  const size_t commands = static_cast<size_t>(state.range(0));
  const std::string path = "/tmp/vopa_bench_load_memory_" + std::to_string(getpid()) + ".vopa";
  double fileBytes = 0, peak = 0, bufferPeak = 0, tree = 0, keptAfterLoad = 0, keptAfterSave = 0;
  for (auto _ : state) {
    std::vector<u8> bytes;
    {
      bench::SRecording recording = bench::BuildRecording(commands);
      CStream stream;
      stream.Insert(recording.tree.get());
      const long long beforeSave = InUse();
      if (!stream.SaveToFile(path.c_str())) return state.SkipWithError("the save failed");
      keptAfterSave = static_cast<double>(InUse() - beforeSave);
      void* data = nullptr;
      i32 size = 0;
      stream.SaveToBuffer(&data, &size);
      bytes.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
      std::free(data);
    }
    fileBytes = static_cast<double>(bytes.size() + CStream::kHeaderSize);

    CStream loaded;
    long long start = StartPeak();
    if (!loaded.LoadByFile(path.c_str())) return state.SkipWithError("the file load failed");
    peak = static_cast<double>(PeakSince(start));
    tree = static_cast<double>(InUse() - start);
    loaded.Clear();
    keptAfterLoad = static_cast<double>(InUse() - start);

    start = StartPeak();
    if (!loaded.LoadByBuffer(bytes.data(), static_cast<i32>(bytes.size()), 0))
      return state.SkipWithError("the buffer load failed");
    bufferPeak = static_cast<double>(PeakSince(start));
    loaded.Clear();
  }
  std::remove(path.c_str());
  state.counters["file_bytes"] = fileBytes;
  state.counters["peak_ratio"] = peak / fileBytes;
  state.counters["buffer_peak_ratio"] = bufferPeak / fileBytes;
  state.counters["tree_ratio"] = tree / fileBytes;
  state.counters["kept_after_load"] = keptAfterLoad;
  state.counters["kept_after_save"] = keptAfterSave;
}
BENCHMARK(BM_LoadMemory)->Arg(10000)->Arg(1000000)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
