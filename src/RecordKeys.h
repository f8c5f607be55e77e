// The values a recording stores for live OpenCL objects and host addresses.
//
// The stream keeps them as u32. A 32-bit process records the values it sees.
// A 64-bit process cannot, so it records keys instead: every live object
// gets a key that no other live object holds, and every host range the
// record side learns of (tensors, static data, copy areas, mapped regions,
// SVM allocations, host memory of buffers and images) gets a key range that
// overlaps no other known range, so an address inside a range is recorded
// as the range's key plus its offset. The low 32 bits are the key whenever
// they collide with nothing, so most keys still read like the live values.
#pragma once

#include <map>
#include <mutex>

#include "Types.h"

namespace ZQ {

// Only a process with wider pointers than the stream keeps a key space.
constexpr bool kRecordsKeys = sizeof(void*) > sizeof(u32);

// Live objects (handles, fd keys) and host addresses as recorded values.
// Null records as 0.
u32 Recorded(const void* handle);
// An object the recorded call made: the record side counts its references
// from 1 and forgets its key when a recorded release ends it.
u32 RecordedCreated(const void* handle);
void RecordedRetain(const void* handle);
void RecordedRelease(const void* handle);
// The key of an object seen before, else 0 (a 32-bit build: the value).
u32 KnownRecorded(const void* handle);
// A host address: inside a known range its key plus the offset, else the
// low 32 bits.
u32 RecordedAddress(const void* address);
// Learns the host range [start, start + size) and returns the key of start.
u32 RecordedRange(const void* start, u64 size);
// The same for a range that a later recorded call gives back (a mapped
// region, an SVM allocation): RecordedRangeEnd with an address inside it.
u32 RecordedMappedRange(const void* start, u64 size);
void RecordedRangeEnd(const void* address);

// While one lives on a thread, the values handed to the record functions
// are recorded values already (taken from a recorded tree) and are kept as
// they are, without a key of their own.
class CRecordedValuesScope {
 public:
  CRecordedValuesScope();
  ~CRecordedValuesScope();
  CRecordedValuesScope(const CRecordedValuesScope&) = delete;
  CRecordedValuesScope& operator=(const CRecordedValuesScope&) = delete;
};

// Disjoint intervals of the 32-bit key space; key 0 is never handed out.
class CKeyIntervals {
 public:
  static constexpr u64 kEnd = u64{1} << 32;

  bool IsFree(u64 start, u64 size) const;
  // The interval holding key, or false.
  bool Holds(u32 key) const;
  // A free interval of size keys: natural itself when free, else the first
  // one above it (then from the bottom) that keeps natural's offset modulo
  // align, so that a moved key still ends in the live value's low digits.
  bool Find(u32 natural, u64 size, u64 align, u32* key) const;
  void Insert(u32 start, u64 size) { m_kEnds[start] = u64{start} + size; }
  void Erase(u32 start) { m_kEnds.erase(start); }
  bool Empty() const { return m_kEnds.empty(); }

 private:
  bool FindIn(u64 from, u64 size, u64 align, u64 offset, u32* key) const;

  std::map<u32, u64> m_kEnds;  // start -> end (exclusive, at most 2^32)
};

// The key space of one process. Live values are taken as u64 so that the
// rules can be exercised with any addresses on any build.
class CRecordKeys {
 public:
  static CRecordKeys& GetInstance();

  u32 Object(u64 handle);
  u32 Created(u64 handle);
  void Retained(u64 handle);
  void Released(u64 handle);
  u32 FindObject(u64 handle) const;

  u32 Range(u64 start, u64 size, bool ends);
  void EndRange(u64 address);
  u32 Address(u64 address) const;

  static u32 Low32(u64 value) { return static_cast<u32>(value); }

 private:
  struct SObject {
    u32 key = 0;
    i32 refs = 0;
    // Only objects whose creation was recorded are counted and forgotten.
    bool counted = false;
  };
  struct SHostRange {
    u64 size = 0;
    u32 key = 0;
    // Learned mapped ranges inside it that have not ended yet.
    i32 mapped = 0;
    // It holds a range that never ends (the record side cannot tell when
    // a tensor or a copy's memory goes).
    bool lasting = false;
  };
  using RangeMap = std::map<u64, SHostRange>;

  SObject& EnterObject(u64 handle);
  RangeMap::const_iterator FindRange(u64 address) const;
  u32 KeyIn(RangeMap::const_iterator range, u64 address) const {
    return range->second.key + static_cast<u32>(address - range->first);
  }
  // Merges [start, end) with the known ranges it overlaps into one range.
  u32 MergeRange(RangeMap::iterator first, u64 start, u64 end, bool ends, bool* moved);

  mutable std::mutex m_mutex;
  std::map<u64, SObject> m_kObjects;
  CKeyIntervals m_kObjectKeys;
  RangeMap m_kRanges;  // disjoint in live addresses, by start
  CKeyIntervals m_kRangeKeys;
};

}  // namespace ZQ
