// A stand-in for Android's libandroid.so with the three tracing functions
// the library looks up. It keeps a journal of the calls it receives, which
// the tests read through FakeATrace_Journal. Built once more without
// ATrace_isEnabled (FAKE_ATRACE_NO_IS_ENABLED).
#include <cstddef>
#include <mutex>
#include <string>

namespace {
std::mutex g_mutex;
std::string g_journal;
}  // namespace

extern "C" {

__attribute__((visibility("default"))) void ATrace_beginSection(const char* sectionName) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal += "B(" + std::string(sectionName ? sectionName : "<null>") + ")";
}

__attribute__((visibility("default"))) void ATrace_endSection() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal += "E";
}

#ifndef FAKE_ATRACE_NO_IS_ENABLED
// Counted, although the library must never call it.
__attribute__((visibility("default"))) bool ATrace_isEnabled() {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_journal += "?";
  return true;
}
#endif

// Copies the calls so far into text (NUL-terminated, cut to size) and
// starts a new journal; returns the journal's full length.
__attribute__((visibility("default"))) size_t FakeATrace_TakeJournal(char* text, size_t size) {
  std::lock_guard<std::mutex> lock(g_mutex);
  size_t length = g_journal.size();
  if (size > 0) {
    size_t n = length < size - 1 ? length : size - 1;
    g_journal.copy(text, n);
    text[n] = '\0';
  }
  g_journal.clear();
  return length;
}
}
