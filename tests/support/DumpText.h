// JSON dumps with the values that name live memory (object and buffer
// addresses) replaced by a placeholder, so that two dumps of equal trees
// compare equal.
#pragma once

#include <string>
#include <vector>

#include "Log.h"
#include "Object.h"

inline std::string MaskAddresses(const std::string& dump) {
  std::string out;
  size_t pos = 0;
  // Items of a blob list read "<address> - <length>": the length stays.
  bool inBlobs = false;
  while (pos < dump.size()) {
    size_t eol = dump.find('\n', pos);
    if (eol == std::string::npos) eol = dump.size();
    std::string line = dump.substr(pos, eol - pos);
    if (line.compare(0, 15, "\"m_binaries\" : ") == 0) inBlobs = true;
    if (inBlobs && line.compare(0, 1, "]") == 0) inBlobs = false;
    const size_t dash = line.find(" - ");
    if (inBlobs && line.compare(0, 1, "\"") == 0 && dash != std::string::npos) line = "\"ADDR" + line.substr(dash);
    for (const char* key : {"\"Object  \" : ", "\"m_kBuffer\" : "}) {
      if (line.compare(0, std::char_traits<char>::length(key), key) == 0) {
        bool comma = !line.empty() && line.back() == ',';
        line = std::string(key) + "\"ADDR\"" + (comma ? "," : "");
      }
    }
    out += line;
    if (eol < dump.size()) out += '\n';
    pos = eol + 1;
  }
  return out;
}

inline std::string DumpOf(ZQ::CObject* object) {
  ZQ::CJsonLog json;
  object->Dump(json);
  return json.Log().Text();
}

// The dump lines after "DiskUsed", without their separators: what a class
// dumps of its own.
inline std::vector<std::string> MemberLines(ZQ::CObject* object) {
  const std::string text = DumpOf(object);
  std::vector<std::string> lines;
  bool members = false;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    if (!line.empty() && line.back() == ',') line.pop_back();
    if (members && line != "}") lines.push_back(line);
    if (line.compare(0, 10, "\"DiskUsed\"") == 0) members = true;
    pos = eol + 1;
  }
  return lines;
}
