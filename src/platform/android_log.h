// The Android log as the library sees it. On Android this is liblog;
// elsewhere src/platform/linux provides the same call.
#pragma once

#ifdef __ANDROID__
#include <android/log.h>
#else
#ifdef __cplusplus
extern "C" {
#endif

enum {
  ANDROID_LOG_VERBOSE = 2,
  ANDROID_LOG_DEBUG = 3,
  ANDROID_LOG_INFO = 4,
  ANDROID_LOG_WARN = 5,
  ANDROID_LOG_ERROR = 6,
  ANDROID_LOG_FATAL = 7,
};

int __android_log_print(int prio, const char* tag, const char* fmt, ...)
    __attribute__((format(printf, 3, 4), visibility("hidden")));

#ifdef __cplusplus
}

namespace vopa_platform {
// Receives every log line instead of standard error while set (tests). A
// line handed to the old sink is finished when SetLogSink returns; a sink
// must not log itself.
using LogSink = void (*)(int prio, const char* tag, const char* text, void* user);
void SetLogSink(LogSink sink, void* user);
}  // namespace vopa_platform
#endif
#endif
