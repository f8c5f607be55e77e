#include "Fields.h"

#include <cinttypes>

namespace ZQ {

std::string CDumpFields::Key(const char* key) const {
  std::string padded(key);
  if (padded.size() < m_width) padded.append(m_width - padded.size(), ' ');
  return padded;
}

void CDumpFields::Scalar(const char* key, u32 v, Dump how) {
  std::string k = Key(key);
  switch (how) {
    case Dump::None: return;
    case Dump::Dec: m_json.AddValue(k.c_str(), "%d", static_cast<int>(v)); return;
    case Dump::Unsigned: m_json.AddValue(k.c_str(), "%u", v); return;
    case Dump::Hex: m_json.AddValue(k.c_str(), "0x%x", v); return;
    case Dump::Bool: m_json.AddValue(k.c_str(), "%s", v ? "true" : "false"); return;
    default: m_json.AddValue(k.c_str(), "%p", RecordedAsPointer(v)); return;
  }
}

void CDumpFields::U64(const char* key, u64& v, Dump how) {
  if (how == Dump::None) return;
  if (how == Dump::Hex64) {
    m_json.AddValue(Key(key).c_str(), "0x%jx", static_cast<uintmax_t>(v));
  } else {
    Scalar(key, static_cast<u32>(v), how);
  }
}

void CDumpFields::Blobs(const char* key, std::vector<ByteVector>& v, Dump how) {
  if (how == Dump::None) return;
  std::vector<std::string> items;
  items.reserve(v.size());
  for (const ByteVector& blob : v)
    items.push_back(Format("%p - %d", static_cast<const void*>(blob.data()), static_cast<int>(blob.size())));
  m_json.AddStringArray(Key(key).c_str(), items);
}

void CDumpFields::List(const char* key, const u32* v, u32 n, Dump how) {
  if (how == Dump::None) return;
  if (how == Dump::Triple) {
    m_json.AddValue(Key(key).c_str(), "%d,%d,%d", n > 0 ? static_cast<int>(v[0]) : 0,
                    n > 1 ? static_cast<int>(v[1]) : 0, n > 2 ? static_cast<int>(v[2]) : 0);
    return;
  }
  std::vector<std::string> items;
  items.reserve(n);
  for (u32 i = 0; i < n; ++i)
    items.push_back(how == Dump::Sizes ? Format("%zu", static_cast<size_t>(v[i])) : Format("%p", RecordedAsPointer(v[i])));
  m_json.AddStringArray(Key(key).c_str(), items);
}

}  // namespace ZQ
