#include "RecordKeys.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Debug.h"

namespace ZQ {

namespace {
// Moved keys keep the live value's offset in its page (ranges) or in its
// allocation granule (objects), which keeps dumps and logs readable.
constexpr u64 kRangeAlign = 4096;
constexpr u64 kObjectAlign = 16;

thread_local int tl_recordedValues = 0;

bool KeepsValues() { return !kRecordsKeys || tl_recordedValues > 0; }
u64 Live(const void* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }
void* AsPointer(u64 v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }
}  // namespace

u32 Recorded(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().Object(Live(handle));
}

u32 RecordedCreated(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().Created(Live(handle));
}

void RecordedRetain(const void* handle) {
  if (!KeepsValues()) CRecordKeys::GetInstance().Retained(Live(handle));
}

void RecordedRelease(const void* handle) {
  if (!KeepsValues()) CRecordKeys::GetInstance().Released(Live(handle));
}

u32 KnownRecorded(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().FindObject(Live(handle));
}

u32 RecordedAddress(const void* address) {
  if (KeepsValues()) return LowBits(address);
  return CRecordKeys::GetInstance().Address(Live(address));
}

u32 RecordedRange(const void* start, u64 size) {
  if (KeepsValues()) return LowBits(start);
  return CRecordKeys::GetInstance().Range(Live(start), size, false);
}

u32 RecordedMappedRange(const void* start, u64 size) {
  if (KeepsValues()) return LowBits(start);
  return CRecordKeys::GetInstance().Range(Live(start), size, true);
}

void RecordedRangeEnd(const void* address) {
  if (!KeepsValues()) CRecordKeys::GetInstance().EndRange(Live(address));
}

CRecordedValuesScope::CRecordedValuesScope() { ++tl_recordedValues; }
CRecordedValuesScope::~CRecordedValuesScope() { --tl_recordedValues; }

bool CKeyIntervals::IsFree(u64 start, u64 size) const {
  if (start == 0 || size == 0 || size > kEnd - start) return false;
  auto next = m_kEnds.upper_bound(static_cast<u32>(start + size - 1));
  return next == m_kEnds.begin() || std::prev(next)->second <= start;
}

bool CKeyIntervals::Holds(u32 key) const {
  auto next = m_kEnds.upper_bound(key);
  return next != m_kEnds.begin() && std::prev(next)->second > key;
}

bool CKeyIntervals::Find(u32 natural, u64 size, u64 align, u32* key) const {
  if (size == 0 || size >= kEnd) return false;
  if (IsFree(natural, size)) {
    *key = natural;
    return true;
  }
  const u64 offset = natural % align;
  return FindIn(natural, size, align, offset, key) || FindIn(1, size, align, offset, key);
}

bool CKeyIntervals::FindIn(u64 from, u64 size, u64 align, u64 offset, u32* key) const {
  u64 cursor = std::max<u64>(from, 1);
  auto next = m_kEnds.upper_bound(static_cast<u32>(cursor));
  if (next != m_kEnds.begin()) cursor = std::max(cursor, std::prev(next)->second);
  for (;;) {
    const u64 gapEnd = next == m_kEnds.end() ? kEnd : next->first;
    const u64 candidate = cursor + (offset + align - cursor % align) % align;
    if (candidate < gapEnd && size <= gapEnd - candidate) {
      *key = static_cast<u32>(candidate);
      return true;
    }
    if (next == m_kEnds.end()) return false;
    cursor = std::max(cursor, next->second);
    ++next;
  }
}

CRecordKeys& CRecordKeys::GetInstance() {
  static CRecordKeys instance;
  return instance;
}

CRecordKeys::SObject& CRecordKeys::EnterObject(u64 handle) {
  auto found = m_kObjects.find(handle);
  if (found != m_kObjects.end()) return found->second;
  u32 key = Low32(handle);
  // Four billion live objects cannot be; the natural key then stays.
  m_kObjectKeys.Find(key, 1, kObjectAlign, &key);
  m_kObjectKeys.Insert(key, 1);
  SObject& object = m_kObjects[handle];
  object.key = key;
  return object;
}

u32 CRecordKeys::Object(u64 handle) {
  if (handle == 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  return EnterObject(handle).key;
}

u32 CRecordKeys::Created(u64 handle) {
  if (handle == 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  // A value seen before belonged to an object that has gone since: the new
  // one takes over its key and starts its own count.
  SObject& object = EnterObject(handle);
  object.counted = true;
  object.refs = 1;
  return object.key;
}

void CRecordKeys::Retained(u64 handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  if (found != m_kObjects.end() && found->second.counted) ++found->second.refs;
}

void CRecordKeys::Released(u64 handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  if (found == m_kObjects.end() || !found->second.counted || --found->second.refs > 0) return;
  m_kObjectKeys.Erase(found->second.key);
  m_kObjects.erase(found);
}

u32 CRecordKeys::FindObject(u64 handle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  return found == m_kObjects.end() ? 0 : found->second.key;
}

CRecordKeys::RangeMap::const_iterator CRecordKeys::FindRange(u64 address) const {
  auto next = m_kRanges.upper_bound(address);
  if (next == m_kRanges.begin()) return m_kRanges.end();
  auto range = std::prev(next);
  return address - range->first < range->second.size ? range : m_kRanges.end();
}

u32 CRecordKeys::Range(u64 start, u64 size, bool ends) {
  if (start == 0) return 0;
  // A range of 4 GiB or more cannot be recorded whole in any case.
  if (size == 0 || size >= CKeyIntervals::kEnd) return Address(start);
  const u64 end = size > ~u64{0} - start ? ~u64{0} : start + size;
  bool moved = false;
  bool full = false;
  u32 key = 0;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto first = m_kRanges.upper_bound(start);
    if (first != m_kRanges.begin() && start - std::prev(first)->first < std::prev(first)->second.size) --first;
    if (first == m_kRanges.end() || first->first >= end) {
      full = !m_kRangeKeys.Find(Low32(start), end - start, kRangeAlign, &key);
      if (full) {
        key = Low32(start);
      } else {
        m_kRanges[start] = SHostRange{end - start, key, ends ? 1 : 0, !ends};
        m_kRangeKeys.Insert(key, end - start);
      }
    } else if (first->first <= start && end - first->first <= first->second.size) {
      if (ends) {
        ++first->second.mapped;
      } else {
        first->second.lasting = true;
      }
      key = KeyIn(first, start);
    } else {
      key = MergeRange(first, start, end, ends, &moved);
      full = key == 0;
      if (full) {
        auto holding = FindRange(start);
        key = holding == m_kRanges.end() ? Low32(start) : KeyIn(holding, start);
      }
    }
  }
  if (moved) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "RecordKeys: host range %p (%llu bytes) overlaps known ranges and takes new keys",
           AsPointer(start), static_cast<unsigned long long>(size));
  }
  if (full) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "RecordKeys: no keys are free for host range %p (%llu bytes); its low bits are recorded", AsPointer(start),
           static_cast<unsigned long long>(size));
  }
  return key;
}

u32 CRecordKeys::MergeRange(RangeMap::iterator first, u64 start, u64 end, bool ends, bool* moved) {
  const u64 low = std::min(start, first->first);
  u64 high = end;
  std::vector<RangeMap::iterator> merged;
  for (auto it = first; it != m_kRanges.end() && it->first < end; ++it) {
    merged.push_back(it);
    high = std::max(high, it->first + it->second.size);
  }
  const u64 size = high - low;
  if (size >= CKeyIntervals::kEnd) return 0;

  // The merged range keeps the keys already handed out when every part
  // sits at the same distance from its key and the keys around are free.
  const i64 base = i64{first->second.key} - static_cast<i64>(first->first - low);
  bool consistent = true;
  SHostRange joined{size, 0, ends ? 1 : 0, !ends};
  for (const auto& it : merged) {
    consistent = consistent && i64{it->second.key} - static_cast<i64>(it->first - low) == base;
    joined.mapped += it->second.mapped;
    joined.lasting = joined.lasting || it->second.lasting;
    m_kRangeKeys.Erase(it->second.key);
  }
  if (consistent && base > 0 && m_kRangeKeys.IsFree(static_cast<u64>(base), size)) {
    joined.key = static_cast<u32>(base);
  } else if (m_kRangeKeys.Find(Low32(low), size, kRangeAlign, &joined.key)) {
    *moved = true;
  } else {
    for (const auto& it : merged) m_kRangeKeys.Insert(it->second.key, it->second.size);
    return 0;
  }
  for (const auto& it : merged) m_kRanges.erase(it);
  m_kRanges[low] = joined;
  m_kRangeKeys.Insert(joined.key, size);
  return joined.key + static_cast<u32>(start - low);
}

void CRecordKeys::EndRange(u64 address) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto range = FindRange(address);
  if (range == m_kRanges.end()) return;
  SHostRange& entry = m_kRanges.at(range->first);
  if (entry.mapped > 0) --entry.mapped;
  if (entry.mapped > 0 || entry.lasting) return;
  m_kRangeKeys.Erase(entry.key);
  m_kRanges.erase(range);
}

u32 CRecordKeys::Address(u64 address) const {
  if (address == 0) return 0;
  u32 key = Low32(address);
  bool clash = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto range = FindRange(address);
    if (range != m_kRanges.end()) return KeyIn(range, address);
    clash = key != 0 && m_kRangeKeys.Holds(key);
  }
  if (clash) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "RecordKeys: host address %p lies in no known range; its recorded value %p is another range's key",
           AsPointer(address), AsPointer(key));
  }
  return key;
}

}  // namespace ZQ
