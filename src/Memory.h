// Large host buffers (recorded data, golden copies, stream images) are
// aligned to and advised for huge pages where the kernel offers them, so
// that filling fresh memory faults once per 2 MiB rather than per 4 KiB.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "Types.h"

namespace ZQ {

// Memory from it is released with free().
void* AllocateBytes(size_t size);

template <class T>
struct TLargeAllocator {
  using value_type = T;
  TLargeAllocator() = default;
  template <class U>
  TLargeAllocator(const TLargeAllocator<U>&) {}  // NOLINT: rebinding
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(AllocateBytes(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) { std::free(p); }
  template <class U>
  bool operator==(const TLargeAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const TLargeAllocator<U>&) const {
    return false;
  }
};

using ByteVector = std::vector<u8, TLargeAllocator<u8>>;

}  // namespace ZQ
