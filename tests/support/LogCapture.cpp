/*
 * Routes the library's log callback into a vector guarded by a mutex. The constructor passes
 * `this` as the callback's user pointer, Sink casts it back and appends, and the readers take the
 * same lock.
 */
#include "support/LogCapture.h"

#include "Debug.h"

LogCapture::LogCapture(uint32_t mask) : m_oldMask(ZQ::g_uiDebugMask.load()) {
  vopa_platform::SetLogSink(&LogCapture::Sink, this);
  // Raised only after the sink is in place, so lines the new mask lets through reach this object.
  ZQ::g_uiDebugMask.store(mask);
}

LogCapture::~LogCapture() {
  ZQ::g_uiDebugMask.store(m_oldMask);
  vopa_platform::SetLogSink(nullptr, nullptr);
}

void LogCapture::Sink(int prio, const char* tag, const char* text, void* user) {
  auto* self = static_cast<LogCapture*>(user);
  std::lock_guard<std::mutex> lock(self->m_mutex);
  self->m_lines.push_back(LogLine{prio, tag ? tag : "", text ? text : ""});
}

std::vector<LogLine> LogCapture::Lines() const {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_lines;
}

void LogCapture::Clear() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_lines.clear();
}

bool LogCapture::Contains(const std::string& piece) const { return Count(piece) > 0; }

// Counts matching lines, not occurrences: a line holding the piece twice adds one.
size_t LogCapture::Count(const std::string& piece) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const LogLine& line : m_lines)
    if (line.text.find(piece) != std::string::npos) ++n;
  return n;
}
