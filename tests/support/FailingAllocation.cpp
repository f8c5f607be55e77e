#include "support/FailingAllocation.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace vopa_test {
void ArmAllocationFailure(size_t n);
}

namespace {
// Per thread, so that a worker thread's allocations neither count nor fail.
thread_local bool t_armed = false;
thread_local bool t_hit = false;
thread_local size_t t_left = 0;

// Only allocations made by this executable's own code count (the library is
// linked into it): not those of a driver it loads, which would throw
// through the driver's C functions, nor those inside the C++ runtime.
bool FromThisExecutable(const void* caller) {
  static const void* const self = [] {
    Dl_info info = {};
    dladdr(reinterpret_cast<const void*>(&vopa_test::ArmAllocationFailure), &info);
    return info.dli_fbase;
  }();
  Dl_info info = {};
  return dladdr(caller, &info) != 0 && info.dli_fbase == self;
}

bool FailsNow(const void* caller) {
  if (!t_armed || !FromThisExecutable(caller) || --t_left != 0) return false;
  t_armed = false;
  t_hit = true;
  return true;
}

void* Allocate(size_t size, const void* caller) {
  if (FailsNow(caller)) throw std::bad_alloc();
  void* p = std::malloc(size ? size : 1);
  if (!p) throw std::bad_alloc();
  return p;
}

void* AllocateOrNull(size_t size, const void* caller) noexcept {
  if (FailsNow(caller)) return nullptr;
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

#define CALLER __builtin_return_address(0)
void* operator new(size_t size) { return Allocate(size, CALLER); }
void* operator new[](size_t size) { return Allocate(size, CALLER); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, CALLER); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return AllocateOrNull(size, CALLER); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
