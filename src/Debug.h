// Internal logging front end: ZQ_LOG tests the mask before anything is
// evaluated, so a filtered line costs one load and one test.
#pragma once

#include <atomic>
#include <cstdint>

#include "zq_debug.h"

namespace ZQ {
extern std::atomic<uint32_t> g_uiDebugMask;

inline bool LogEnabled(uint32_t level) {
  return (g_uiDebugMask.load(std::memory_order_relaxed) & level) != 0;
}
}  // namespace ZQ

#define ZQ_LOG(level, category, ...)                                      \
  do {                                                                    \
    if (::ZQ::LogEnabled(level))                                          \
      ::ZQDebug_Printf((level), (category), __FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

#define ZQ_LOG_INVALID_PARAMETER() ZQ_LOG(ZQ_LOG_ERROR, nullptr, "invalid parameter")
