#include "Memory.h"

#include <sys/mman.h>

namespace ZQ {

namespace {
constexpr size_t kHugePage = size_t{2} << 20;
}

void* AllocateBytes(size_t size) {
  void* p = nullptr;
#ifdef MADV_HUGEPAGE
  if (size >= kHugePage) {
    if (posix_memalign(&p, kHugePage, size) != 0) throw std::bad_alloc();
    // Advice only: where huge pages are off this changes nothing.
    madvise(p, size, MADV_HUGEPAGE);
    return p;
  }
#endif
  p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

}  // namespace ZQ
