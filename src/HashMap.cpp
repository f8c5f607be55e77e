#include "HashMap.h"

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

}  // namespace ZQ
