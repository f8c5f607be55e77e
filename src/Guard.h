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

// Inside a handler: logs the exception being handled as "<function>: <what>".
inline void LogHandled(const char* function) noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    LogEscaped(function, e.what());
  } catch (...) {
    LogEscaped(function, "unknown exception");
  }
}

template <class R>
R Escaped(const char* function, R failure) noexcept {
  LogHandled(function);
  return failure;
}

// The handler of an exported function written as a function-try-block,
//   u32 Vopa_Something(...) try { ... } ZQ_CATCH_ALL(ZQ_ERR_FAILED)
// so that the body stays as it is and its locks are released before the
// line is logged and the failure answered.
#define ZQ_CATCH_ALL(failure) \
  catch (...) {               \
    return ::ZQ::Escaped(__func__, failure); \
  }
#define ZQ_CATCH_ALL_VOID   \
  catch (...) {             \
    ::ZQ::LogHandled(__func__); \
  }

template <class F>
void GuardedVoid(const char* function, F&& body) noexcept {
  try {
    body();
  } catch (...) {
    LogHandled(function);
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
