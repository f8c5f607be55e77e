/*
 * Turns printf-style calls into strings, keeps them as pieces in memory and builds JSON from them.
 * CJsonLog appends to its CLog, so the text follows call order. Its level stack holds one flag per
 * open object or array, which tells whether an item has been written there yet.
 */
#include "Log.h"

#include <cstdarg>
#include <cstdio>

#include "Object.h"

namespace ZQ {

// Formatting uses up an argument list, so the measuring pass takes a copy and args stays fresh for
// the second. The measured count leaves out the terminator, hence the extra 1; an error or an
// empty result gives an empty string.
std::string FormatV(const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  int n = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string text;
  if (n > 0) {
    text.resize(static_cast<size_t>(n));
    std::vsnprintf(&text[0], text.size() + 1, format, args);
  }
  return text;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatV(format, args);
  va_end(args);
  return text;
}

void CLog::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  m_kLines.push_back(FormatV(format, args));
  va_end(args);
}

bool CLog::SaveToFile(const char* path) const {
  FILE* file = path ? std::fopen(path, "wt") : nullptr;
  if (!file) return false;
  // Pieces are joined as they are, so line ends must come from the callers.
  for (const std::string& piece : m_kLines) std::fwrite(piece.data(), 1, piece.size(), file);
  return std::fclose(file) == 0;
}

std::string CLog::Text() const {
  std::string text;
  for (const std::string& piece : m_kLines) text += piece;
  return text;
}

void CJsonLog::Separator() {
  if (m_kLevels.empty()) return;
  m_kLog.Append(m_kLevels.back() ? ",\n" : "\n");
}

void CJsonLog::MarkItem() {
  if (!m_kLevels.empty()) m_kLevels.back() = 1;
}

void CJsonLog::WriteKey(const char* key) { m_kLog.Printf("\"%s\" : ", key ? key : ""); }

void CJsonLog::WriteQuoted(const std::string& text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') quoted += '\\';
    quoted += c;
  }
  quoted += '"';
  m_kLog.Append(std::move(quoted));
}

void CJsonLog::BeginObject() {
  Separator();
  m_kLog.Append("{");
  m_kLevels.push_back(0);
}

void CJsonLog::EndObject() {
  m_kLog.Append("\n}");
  if (!m_kLevels.empty()) m_kLevels.pop_back();
}

void CJsonLog::AddValue(const char* key, const char* format, ...) {
  Separator();
  WriteKey(key);
  va_list args;
  va_start(args, format);
  WriteQuoted(FormatV(format, args));
  va_end(args);
  MarkItem();
}

void CJsonLog::AddObjectArray(const char* key, const std::vector<CObject*>& objects) {
  Separator();
  WriteKey(key);
  m_kLog.Append("\n[");
  m_kLevels.push_back(0);
  for (CObject* object : objects) {
    if (object) {
      object->Dump(*this);
    } else {
      // A null entry becomes an empty object, so array positions still match the vector.
      BeginObject();
      EndObject();
    }
    // Dump has popped its own level by now, so this sets the array's flag; without it the next
    // object would get no comma.
    MarkItem();
  }
  m_kLevels.pop_back();
  m_kLog.Append("\n]");
  MarkItem();
}

void CJsonLog::AddStringArray(const char* key, const std::vector<std::string>& items) {
  Separator();
  WriteKey(key);
  m_kLog.Append("\n[");
  m_kLevels.push_back(0);
  for (const std::string& item : items) {
    Separator();
    WriteQuoted(item);
    MarkItem();
  }
  m_kLevels.pop_back();
  m_kLog.Append("\n]");
  MarkItem();
}

}  // namespace ZQ
