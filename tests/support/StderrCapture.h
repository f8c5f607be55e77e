// Standard error caught in a file for the life of the object: the log lines
// of a library that a black-box test links whole.
#pragma once

#include <unistd.h>

#include <cstdio>
#include <string>

class StderrCapture {
 public:
  StderrCapture() : m_file(std::tmpfile()) {
    std::fflush(stderr);
    m_saved = dup(STDERR_FILENO);
    if (m_file) dup2(fileno(m_file), STDERR_FILENO);
  }
  ~StderrCapture() {
    std::fflush(stderr);
    if (m_saved >= 0) {
      dup2(m_saved, STDERR_FILENO);
      close(m_saved);
    }
    if (m_file) std::fclose(m_file);
  }
  StderrCapture(const StderrCapture&) = delete;
  StderrCapture& operator=(const StderrCapture&) = delete;

  // Everything written so far.
  std::string Text() const {
    std::fflush(stderr);
    std::string text;
    if (!m_file) return text;
    char buffer[4096];
    ssize_t n = 0;
    for (off_t at = 0; (n = pread(fileno(m_file), buffer, sizeof(buffer), at)) > 0; at += n) text.append(buffer, n);
    return text;
  }

  size_t Count(const std::string& piece) const {
    const std::string text = Text();
    size_t count = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + piece.size())) ++count;
    return count;
  }

 private:
  std::FILE* m_file;
  int m_saved = -1;
};
