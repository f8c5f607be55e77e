// No exception leaves the C interface. Where the standard library may throw
// (an allocation a hostile file makes huge), the exported function logs it
// and answers its own failure code instead.
#pragma once

#include <exception>

#include "Debug.h"

namespace ZQ {

inline void LogEscaped(const char* function, const char* what) noexcept {
  try {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s", function, what);
  } catch (...) {
    // No memory left for the line either: the result code still tells.
  }
}

template <class R, class F>
R Guarded(const char* function, R failure, F&& body) noexcept {
  try {
    return body();
  } catch (const std::exception& e) {
    LogEscaped(function, e.what());
  } catch (...) {
    LogEscaped(function, "unknown exception");
  }
  return failure;
}

}  // namespace ZQ
