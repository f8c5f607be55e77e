// Host memory at a fixed address, as a runtime's large allocations may lie
// anywhere in a 64-bit address space. Empty where the kernel (or a
// sanitizer) will not place it there.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace vopa_test {

class FixedMemory {
 public:
  FixedMemory(uint64_t at, size_t size) : m_size(size) {
    if (sizeof(void*) < 8) return;
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(at));
    void* got = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (got == MAP_FAILED) return;
    if (got != want) {
      munmap(got, size);
      return;
    }
    m_base = static_cast<char*>(got);
  }
  ~FixedMemory() {
    if (m_base) munmap(m_base, m_size);
  }
  FixedMemory(const FixedMemory&) = delete;
  FixedMemory& operator=(const FixedMemory&) = delete;

  explicit operator bool() const { return m_base != nullptr; }
  float* At(size_t offset) const { return reinterpret_cast<float*>(m_base + offset); }

 private:
  char* m_base = nullptr;
  size_t m_size;
};

}  // namespace vopa_test
