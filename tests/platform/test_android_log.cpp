// The Linux stand-in for the Android log: the line form on standard error,
// and a sink that a test swaps while other threads log.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "platform/android_log.h"

namespace {

// Standard error's output while fn runs.
template <class F>
std::string CaptureStderr(F fn) {
  std::fflush(stderr);
  FILE* file = std::tmpfile();
  int saved = dup(2);
  dup2(fileno(file), 2);
  fn();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::rewind(file);
  std::string out;
  char buffer[256];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) out.append(buffer, n);
  std::fclose(file);
  return out;
}

TEST(AndroidLog, LinesOnStandardErrorCarryPriorityLetterAndTag) {
  std::string out = CaptureStderr([] {
    __android_log_print(ANDROID_LOG_ERROR, "Vopa", "a %d\n", 1);
    __android_log_print(ANDROID_LOG_WARN, "Vopa", "b\n");
    __android_log_print(ANDROID_LOG_DEBUG, "Vopa", "c\n");
    __android_log_print(ANDROID_LOG_INFO, "Vopa", "d\n");
    __android_log_print(ANDROID_LOG_VERBOSE, "T", "e\n");
    __android_log_print(42, "T", "f\n");
  });
  EXPECT_EQ(out, "E/Vopa: a 1\nW/Vopa: b\nD/Vopa: c\nI/Vopa: d\nV/T: e\n?/T: f\n");
}

TEST(AndroidLog, LongLinesAreWhole) {
  std::string text(10000, 'x');
  std::string out = CaptureStderr([&] { __android_log_print(ANDROID_LOG_ERROR, "Vopa", "%s", text.c_str()); });
  EXPECT_EQ(out, "E/Vopa: " + text);
}

struct Owner {
  static constexpr unsigned kAlive = 0xA11CEu;
  unsigned magic = kAlive;
  std::atomic<unsigned> lines{0};
  ~Owner() { magic = 0; }
};

void CountingSink(int, const char*, const char*, void* user) {
  auto* owner = static_cast<Owner*>(user);
  // A stale user value would be a destroyed owner (and a heap error under
  // AddressSanitizer).
  if (owner->magic != Owner::kAlive) std::abort();
  owner->lines.fetch_add(1);
}

TEST(AndroidLog, SinkAndUserValueChangeTogetherWhileOthersLog) {
  std::atomic<bool> stop{false};
  std::atomic<unsigned> printed{0};
  std::thread logger([&] {
    while (!stop.load()) {
      __android_log_print(ANDROID_LOG_ERROR, "Vopa", "line\n");
      ++printed;
    }
  });
  unsigned seen = 0;
  std::string err = CaptureStderr([&] {
    // Until the logger has run beside the changes, however the threads
    // were scheduled.
    for (int i = 0; i < 2000 || printed.load() < 2000; ++i) {
      auto owner = std::make_unique<Owner>();
      vopa_platform::SetLogSink(&CountingSink, owner.get());
      std::this_thread::yield();
      vopa_platform::SetLogSink(nullptr, nullptr);
      seen += owner->lines.load();
    }
    stop = true;
    logger.join();
  });
  // Lines went to the sinks or to standard error, never to a stale owner.
  EXPECT_GT(seen + err.size(), 0u);
}

}  // namespace
