// Text pieces kept in memory and written to a file in one go, and the JSON
// writer of the tree dumps on top of them.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "zq_common.h"

namespace ZQ {
class CObject;

class CLog {
 public:
  virtual ~CLog() = default;
  virtual void Printf(const char* format, ...) ZQ_PRINTF_LIKE(2, 3);

  void Append(std::string piece) { m_kLines.push_back(std::move(piece)); }
  bool SaveToFile(const char* path) const;
  void Clear() { m_kLines.clear(); }
  const std::vector<std::string>& Lines() const { return m_kLines; }
  std::string Text() const;

 private:
  std::vector<std::string> m_kLines;
};

// Every value is written as a JSON string; only '\\' and '"' are escaped.
class CJsonLog {
 public:
  virtual ~CJsonLog() = default;

  void BeginObject();
  void EndObject();
  void AddValue(const char* key, const char* format, ...) ZQ_PRINTF_LIKE(3, 4);
  void AddObjectArray(const char* key, const std::vector<CObject*>& objects);
  void AddStringArray(const char* key, const std::vector<std::string>& items);

  CLog& Log() { return m_kLog; }
  const CLog& Log() const { return m_kLog; }

 private:
  void Separator();
  void MarkItem();
  void WriteKey(const char* key);
  void WriteQuoted(const std::string& text);

  std::deque<uint8_t> m_kLevels;
  CLog m_kLog;
};

std::string FormatV(const char* format, va_list args);
std::string Format(const char* format, ...) ZQ_PRINTF_LIKE(1, 2);
}  // namespace ZQ
