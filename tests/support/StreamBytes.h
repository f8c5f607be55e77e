// Builds stream records byte by byte, for tests that craft files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// A chainable byte buffer: the appending calls return the object, so a record reads left to right
// as it is laid out.
class StreamBytes {
 public:
  StreamBytes& U8(uint8_t v) {
    m_bytes.push_back(v);
    return *this;
  }
  StreamBytes& U32(uint32_t v) {
    // Least significant byte first, whatever the host's order: 0x01020304 is stored as 04 03 02
    // 01.
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  StreamBytes& Str(const std::string& s) {
    // A four-byte length, then the characters with no terminator, so Root() adds 4 + 6 = 10 bytes.
    U32(static_cast<uint32_t>(s.size()));
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    return *this;
  }
  StreamBytes& Root() { return Str("ZQRoot"); }
  // The common part: class name, saved id, name.
  StreamBytes& Head(const std::string& cls, uint32_t id, const std::string& name = "") {
    return Str(cls).U32(id).Str(name);
  }
  StreamBytes& Raw(const std::vector<uint8_t>& b) {
    m_bytes.insert(m_bytes.end(), b.begin(), b.end());
    return *this;
  }
  const std::vector<uint8_t>& Get() const { return m_bytes; }
  // The first n bytes, for a truncated stream; n must not exceed Size().
  std::vector<uint8_t> Cut(size_t n) const { return std::vector<uint8_t>(m_bytes.begin(), m_bytes.begin() + n); }
  const uint8_t* Data() const { return m_bytes.data(); }
  int32_t Size() const { return static_cast<int32_t>(m_bytes.size()); }

 private:
  std::vector<uint8_t> m_bytes;
};
