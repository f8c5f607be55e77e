// Stand-in for liblog on Linux: each line goes to standard error as
// "<priority letter>/<tag>: <text>", or to a sink that a test installs.
#include "platform/android_log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace {
vopa_platform::LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;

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
  if (g_sink) {
    g_sink(prio, tag, text.c_str(), g_sinkUser);
  } else {
    std::fprintf(stderr, "%c/%s: %s", PriorityLetter(prio), tag, text.c_str());
  }
  return n;
}
