#pragma once

#include <map>
#include <string>
#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// Recorded key-value lists (context and import properties) end at the first
// key, at an even position, that is 0 or negative; keys are compared as the
// signed values they are.
template <class T>
std::vector<u32> RecordPropertyList(const T* list) {
  std::vector<u32> words;
  if (!list) return words;
  for (size_t i = 0;; i += 2) {
    words.push_back(static_cast<u32>(list[i]));
    if (list[i] <= 0) break;
    words.push_back(static_cast<u32>(list[i + 1]));
  }
  return words;
}

// The words of a recorded list that form whole pairs before its terminator.
// A stream may hold a list without one, so the driver is never handed the
// stored words as they are.
inline size_t PairWords(const std::vector<u32>& words) {
  size_t n = 0;
  while (n + 1 < words.size() && static_cast<i32>(words[n]) > 0) n += 2;
  return n;
}

// The recorded terminator widened, or 0 where the list lacks one.
template <class T>
T ListEnd(const std::vector<u32>& words) {
  const size_t n = PairWords(words);
  const bool ended = n < words.size() && static_cast<i32>(words[n]) <= 0;
  return ended ? static_cast<T>(static_cast<i32>(words[n])) : T{0};
}

// Drivers walk a property list by pairs up to a 0 key. A replayed list
// without one (a negative recorded terminator, extra properties that end on
// a value) is closed so that no walk passes its end.
template <class T>
void EndWithZeroKey(std::vector<T>& list) {
  for (size_t i = 0; i < list.size(); i += 2)
    if (list[i] == 0) return;
  if (list.size() % 2 != 0) list.push_back(0);
  list.push_back(0);
}

// A recorded word at native width; the recording's values were signed.
template <class T>
T Widened(u32 word) {
  return static_cast<T>(static_cast<i32>(word));
}

// clCreateContext. Recorded devices are kept by name (with their OpenCL
// version), since the replay picks the live devices by name.
class CCLCreateContext : public CCLCommand {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;
  using DeviceIds = std::map<std::string, u32>;
  using DeviceVersions = std::map<std::string, std::string>;
  using LiveDevices = std::map<std::string, cl_device_id>;

  u32 Record(const cl_context_properties* properties, cl_uint num_devices, const cl_device_id* devices,
             cl_context context);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  // Name -> device and name -> CL_DEVICE_VERSION of the given devices; 26
  // unless every device gave both and no two share a name.
  static u32 GetDeviceInfo(cl_uint num_devices, const cl_device_id* devices, LiveDevices& ids,
                           DeviceVersions& versions);

  // The device maps are no field list: stream, size and dump by hand.
  void Load(CStream* stream, CPendingRecord* record) override;
  void Save(CStream* stream) override;
  u32 DiskUsed() const override;
  u32 MemoryUsed() const override;
  void DumpMembers(CJsonLog& json) override;
  static CObject* Factory(CStream* stream) { return LoadNew<CCLCreateContext>(stream, "Factory"); }
  static void RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &Factory); }

  // Property names as recorded, values as 32-bit words (the platform as its
  // recorded value); a run puts the live platform (low 32 bits) in its place.
  std::vector<u32> m_properties;
  DeviceIds m_deviceIds;
  DeviceVersions m_deviceVersions;
  u32 m_context = 0;
};

}  // namespace ZQ
