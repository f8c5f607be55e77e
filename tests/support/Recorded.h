// Recorded handles and addresses in tests: a value of the test's choosing as
// the live type a Record takes, and the text "%p" makes of a value.
#pragma once

#include <string>

#include "Log.h"
#include "RecordKeys.h"
#include "Types.h"

template <class T = void*>
T Fake(ZQ::u32 recorded) {
  return static_cast<T>(ZQ::RecordedAsPointer(recorded));
}

inline std::string P(const void* p) { return ZQ::Format("%p", p); }
inline std::string P(ZQ::u32 recorded) { return P(ZQ::RecordedAsPointer(recorded)); }
