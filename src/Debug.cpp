#include "Debug.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/android_log.h"

namespace ZQ {
std::atomic<uint32_t> g_uiDebugMask{ZQ_LOG_FATAL | ZQ_LOG_ERROR | ZQ_LOG_WARN};

namespace {
int PriorityOf(uint32_t level) {
  switch (level) {
    case ZQ_LOG_FATAL:
    case ZQ_LOG_ERROR: return ANDROID_LOG_ERROR;
    case ZQ_LOG_WARN: return ANDROID_LOG_WARN;
    case ZQ_LOG_INFO: return ANDROID_LOG_INFO;
    case ZQ_LOG_TRACE: return ANDROID_LOG_VERBOSE;
    default: return ANDROID_LOG_DEBUG;
  }
}

// Errors, warnings and information lines never show their category.
bool ShowsCategory(uint32_t level) {
  return level != ZQ_LOG_FATAL && level != ZQ_LOG_ERROR && level != ZQ_LOG_WARN &&
         level != ZQ_LOG_INFO;
}
}  // namespace
}  // namespace ZQ

extern "C" void ZQDebug_Printf(uint32_t level, const char* category, const char* file, uint32_t line,
                               const char* format, ...) {
  if (!ZQ::LogEnabled(level)) return;

  const char* base = file ? file : "";
  if (const char* slash = std::strrchr(base, '/')) base = slash + 1;

  // Most lines fit the stack; a longer one is allocated, and cut to the
  // stack's when no memory is left, so that logging never throws.
  char shortMessage[512];
  shortMessage[0] = '\0';
  std::string longMessage;
  const char* message = shortMessage;
  if (format) {
    va_list args;
    va_start(args, format);
    va_list measure;
    va_copy(measure, args);
    int n = std::vsnprintf(shortMessage, sizeof(shortMessage), format, measure);
    va_end(measure);
    if (n < 0) shortMessage[0] = '\0';
    if (n >= static_cast<int>(sizeof(shortMessage))) {
      try {
        longMessage.resize(static_cast<size_t>(n));
        std::vsnprintf(&longMessage[0], longMessage.size() + 1, format, args);
        message = longMessage.c_str();
      } catch (...) {
        // The cut line is logged.
      }
    }
    va_end(args);
  }

  int prio = ZQ::PriorityOf(level);
  unsigned long lineNo = line;
  if (category && ZQ::ShowsCategory(level)) {
    __android_log_print(prio, "Vopa", "[%s]%s:%lu: %s\n", category, base, lineNo, message);
  } else {
    __android_log_print(prio, "Vopa", "%s:%lu: %s\n", base, lineNo, message);
  }
}

extern "C" void ZQDebug_SetLevel(uint32_t mask) {
  // Logged under the mask in force before the change.
  ZQ_LOG(ZQ_LOG_WARN, nullptr, "Set debug level (0x%llx)", static_cast<unsigned long long>(mask));
  ZQ::g_uiDebugMask.store(mask, std::memory_order_relaxed);
}
