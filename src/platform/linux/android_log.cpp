// Stand-in for liblog on Linux: each line goes to standard error as
// "<priority letter>/<tag>: <text>", or to a sink that a test installs.
#include "platform/android_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
// A test installs its sink while the library's worker thread may log.
std::atomic<vopa_platform::LogSink> g_sink{nullptr};
std::atomic<void*> g_sinkUser{nullptr};

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEF";
  return (prio >= 0 && prio < 8) ? kLetters[prio] : '?';
}
}  // namespace

namespace vopa_platform {
void SetLogSink(LogSink sink, void* user) {
  g_sinkUser = user;
  g_sink = sink;
}
}  // namespace vopa_platform

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, fmt, measure);
  va_end(measure);
  std::string text(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(&text[0], text.size() + 1, fmt, args);
  va_end(args);
  if (vopa_platform::LogSink sink = g_sink.load()) {
    sink(prio, tag, text.c_str(), g_sinkUser.load());
  } else {
    std::fprintf(stderr, "%c/%s: %s", PriorityLetter(prio), tag, text.c_str());
  }
  return n;
}
