// An allocation-failure switch for tests: a test executable that lists
// FailingAllocation.cpp among its sources replaces the global operator new
// and delete, and the library linked into it allocates through them. Once
// armed, the n-th allocation that the executable's own code makes on the
// arming thread throws std::bad_alloc (a nothrow new answers null), once;
// the shipped library has no such switch.
#pragma once

#include <cstddef>

namespace vopa_test {

void ArmAllocationFailure(size_t n);
// Disarms; true when the armed allocation failed.
bool DisarmAllocationFailure();

// Calls body with the n-th allocation failing for n = 1, 2, ... until a
// call makes fewer than n allocations; check(hit) runs after each call,
// hit telling whether the failure happened in it. Returns the number of
// failure points met.
template <class Body, class Check>
size_t ForEachFailurePoint(Body body, Check check) {
  for (size_t n = 1;; ++n) {
    ArmAllocationFailure(n);
    body();
    const bool hit = DisarmAllocationFailure();
    check(hit);
    if (!hit) return n - 1;
  }
}

}  // namespace vopa_test
