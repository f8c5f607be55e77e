// Captures the library's log lines (priority, tag, text) for the life of
// the object, and sets the debug mask it needs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/android_log.h"
#include "zq_debug.h"

struct LogLine {
  int prio;
  std::string tag;
  std::string text;
};

class LogCapture {
 public:
  explicit LogCapture(uint32_t mask = 0xFFFFFFFFu);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // A copy: the library may log from its worker thread meanwhile.
  std::vector<LogLine> Lines() const;
  void Clear();
  // True when some line's text contains the given piece.
  bool Contains(const std::string& piece) const;
  size_t Count(const std::string& piece) const;

 private:
  static void Sink(int prio, const char* tag, const char* text, void* user);
  mutable std::mutex m_mutex;
  std::vector<LogLine> m_lines;
  uint32_t m_oldMask;
};
