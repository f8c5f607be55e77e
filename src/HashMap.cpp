#include "HashMap.h"

#include <atomic>
#include <chrono>
#include <random>

namespace ZQ {

u64 HashSeed() {
  static const u64 seed = [] {
    u64 drawn = 0;
    try {
      std::random_device device;
      drawn = (u64{device()} << 32) ^ device();
    } catch (...) {
      // No entropy source: the clock and where the library sits are still
      // unknown to whoever wrote the stream.
      drawn = static_cast<u64>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
              reinterpret_cast<uintptr_t>(&drawn);
    }
    return drawn;
  }();
  return seed;
}

u64 NewMapSeed() {
  static std::atomic<u64> made{0};
  // A counter through a bijective mix: distinct salts, none near another.
  u64 x = HashSeed() + made.fetch_add(1, std::memory_order_relaxed) * 0x9E3779B97F4A7C15ull;
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

}  // namespace ZQ
