#include "support/FailingAllocation.h"

#include <cstdlib>
#include <new>

namespace {
// Per thread, so that a worker thread's allocations neither count nor fail.
thread_local bool t_armed = false;
thread_local bool t_hit = false;
thread_local size_t t_left = 0;

bool FailsNow() {
  if (!t_armed || --t_left != 0) return false;
  t_armed = false;
  t_hit = true;
  return true;
}

void* Allocate(size_t size) {
  if (FailsNow()) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t size) noexcept {
  if (FailsNow()) return nullptr;
  return std::malloc(size ? size : 1);
}
}  // namespace

namespace vopa_test {

void ArmAllocationFailure(size_t n) {
  t_hit = false;
  t_left = n;
  t_armed = n != 0;
}

bool DisarmAllocationFailure() {
  t_armed = false;
  return t_hit;
}

}  // namespace vopa_test

void* operator new(size_t size) { return Allocate(size); }
void* operator new[](size_t size) { return Allocate(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
