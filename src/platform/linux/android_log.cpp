// Stand-in for liblog on Linux: each line goes to standard error as
// "<priority letter>/<tag>: <text>", or to a sink that a test installs.
#include "platform/android_log.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

namespace {
// A test installs its sink while the library's worker thread may log. The
// sink and its user value change together, and a line being handed to a
// sink finishes before SetLogSink returns, so the old user value is never
// reached once its owner is gone.
std::mutex g_sinkMutex;
vopa_platform::LogSink g_sink = nullptr;
void* g_sinkUser = nullptr;
// Lines go to standard error without taking the mutex while no sink is set.
std::atomic<bool> g_sinkSet{false};

char PriorityLetter(int prio) {
  static const char kLetters[] = "??VDIWEF";
  return (prio >= 0 && prio < 8) ? kLetters[prio] : '?';
}
}  // namespace

namespace vopa_platform {
void SetLogSink(LogSink sink, void* user) {
  std::lock_guard<std::mutex> lock(g_sinkMutex);
  g_sink = sink;
  g_sinkUser = user;
  g_sinkSet.store(sink != nullptr);
}
}  // namespace vopa_platform

extern "C" int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
  // Like liblog, never throws: a line longer than the stack's buffer is cut
  // to it when no memory is left for it.
  char shortText[1024];
  std::string longText;
  const char* text = shortText;
  va_list args;
  va_start(args, fmt);
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(shortText, sizeof(shortText), fmt, measure);
  va_end(measure);
  if (n < 0) shortText[0] = '\0';
  if (n >= static_cast<int>(sizeof(shortText))) {
    try {
      longText.resize(static_cast<size_t>(n));
      std::vsnprintf(&longText[0], longText.size() + 1, fmt, args);
      text = longText.c_str();
    } catch (...) {
      // The cut line is written.
    }
  }
  va_end(args);
  if (g_sinkSet.load()) {
    std::lock_guard<std::mutex> lock(g_sinkMutex);
    if (g_sink) {
      g_sink(prio, tag, text, g_sinkUser);
      return n;
    }
  }
  std::fprintf(stderr, "%c/%s: %s", PriorityLetter(prio), tag, text);
  return n;
}
