// Saving objects to stream bytes and loading them back, for tests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "Stream.h"

// The records of a stream's save (no header); empty when the save fails.
inline std::vector<uint8_t> SaveAll(ZQ::CStream& stream) {
  void* data = nullptr;
  ZQ::i32 size = 0;
  if (!stream.SaveToBuffer(&data, &size)) return {};
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  return bytes;
}

inline std::vector<uint8_t> SaveOne(ZQ::CObject* object) {
  ZQ::CStream stream;
  stream.Insert(object);
  return SaveAll(stream);
}

// What a class writes after the common part of its record (a listed object:
// root marker, class name, saved id and name come first).
inline std::vector<uint8_t> OwnBytes(ZQ::CObject* object) {
  const std::vector<uint8_t> all = SaveOne(object);
  const size_t common = 10 + 12 + std::string(object->GetClassName()).size() + object->GetName().size();
  return all.size() < common ? std::vector<uint8_t>()
                             : std::vector<uint8_t>(all.begin() + static_cast<std::ptrdiff_t>(common), all.end());
}

// The first listed object of a loaded stream, held past the stream's life;
// empty when the load fails, lists nothing or the object is no T.
template <class T>
ZQ::TRef<T> LoadFirst(const std::vector<uint8_t>& bytes) {
  ZQ::CStream stream;
  if (!stream.LoadByBuffer(bytes.data(), static_cast<ZQ::i32>(bytes.size()), 0) || stream.GetObjectCount() < 1)
    return {};
  return ZQ::CObject::Cast<T>(stream.GetObject(0));
}
