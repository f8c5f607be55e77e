#include "PlayContext.h"

#include <iterator>

namespace ZQ {

void CPlayContext::SetFdCallbacks(AllocFdFunc alloc, IsProtectedFdFunc isProtected, FreeFdFunc free,
                                  void* userData) {
  alloc_func = alloc ? decltype(alloc_func)(alloc) : nullptr;
  is_protected_func = isProtected ? decltype(is_protected_func)(isProtected) : nullptr;
  free_func = free ? decltype(free_func)(free) : nullptr;
  m_pUserData = userData;
}

void CPlayContext::SetExtendedProperties(const cl_context_properties* props, size_t count) {
  m_kExtendedProperties.clear();
  if (!props || count == 0) return;
  m_kExtendedProperties.assign(props, props + count);
  // The list replaces the recorded terminator, so it must carry its own.
  if (props[count - 1] != 0) m_kExtendedProperties.push_back(0);
}

SHandleEntry* FindHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  if (key == 0) return nullptr;
  auto it = map.find(key);
  return it == map.end() || it->second.kind != kind ? nullptr : &it->second;
}

const SHandleEntry* FindHandleEntry(const HandleMap& map, u32 key, EHandleKind kind) {
  return FindHandleEntry(const_cast<HandleMap&>(map), key, kind);
}

void SetHandleEntry(HandleMap& map, u32 key, void* value, u32 tag, EHandleKind kind) {
  if (key == 0) return;
  map[key] = SHandleEntry{value, tag, 1, kind};
}

void RetainHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  if (SHandleEntry* entry = FindHandleEntry(map, key, kind)) ++entry->refs;
}

void ReleaseHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  SHandleEntry* entry = FindHandleEntry(map, key, kind);
  if (entry && --entry->refs <= 0) map.erase(key);
}

void* ResolveHandle(const HandleMap& map, u32 key, EHandleKind kind) {
  const SHandleEntry* entry = FindHandleEntry(map, key, kind);
  return entry ? entry->value : nullptr;
}

namespace {

// 64-bit so that a range reaching the top of the 32-bit space does not wrap.
u64 RangeEnd(u32 start, u32 size) { return u64{start} + size; }

bool Holds(const PointerMap::value_type& range, u32 address) {
  return address >= range.first && address < RangeEnd(range.first, range.second.size);
}

bool Overlaps(const PointerMap::value_type& range, u32 start, u64 end) {
  u64 lower = range.first > start ? range.first : start;
  u64 upper = RangeEnd(range.first, range.second.size);
  if (end < upper) upper = end;
  return upper > lower;
}

// The nearest range at or below address that holds any address, else begin().
// Ranges never share an address, so nothing lower can reach address; empty
// ranges may sit anywhere, even inside another range, and are stepped over.
template <class Map>
auto NearestNonEmptyAtOrBelow(Map& map, u32 address) -> decltype(map.begin()) {
  auto it = map.upper_bound(address);
  while (it != map.begin()) {
    --it;
    if (it->second.size != 0) break;
  }
  return it;
}

template <class Map>
auto FindHoldingRange(Map& map, u32 address) -> decltype(map.begin()) {
  if (address == 0 || map.empty()) return map.end();
  auto it = NearestNonEmptyAtOrBelow(map, address);
  return Holds(*it, address) ? it : map.end();
}

}  // namespace

void AddPointerRange(PointerMap& map, u32 start, void* playPtr, u32 size, bool svm) {
  if (start == 0) return;

  auto holding = FindHoldingRange(map, start);
  if (holding != map.end() && holding->second.playPtr == playPtr && holding->second.size == size) {
    ++holding->second.refs;
    return;
  }

  // Overlap is judged against the new range only, so erasing one overlapping
  // range never changes whether another overlaps: one ascending pass ends
  // where repeated scans from the lowest start would.
  if (size != 0) {
    const u64 end = RangeEnd(start, size);
    for (auto it = NearestNonEmptyAtOrBelow(map, start); it != map.end() && it->first < end;) {
      it = Overlaps(*it, start, end) ? map.erase(it) : std::next(it);
    }
  }

  map[start] = SPointerRange{playPtr, size, 1, svm};
}

void ReleasePointerRange(PointerMap& map, u32 address) {
  auto it = FindHoldingRange(map, address);
  if (it != map.end() && --it->second.refs <= 0) map.erase(it);
}

void RemovePointerRange(PointerMap& map, u32 address) {
  auto it = FindHoldingRange(map, address);
  if (it != map.end()) map.erase(it);
}

void* FindPlayPointer(const PointerMap& map, u32 address) {
  auto it = FindHoldingRange(map, address);
  if (it == map.end() || !it->second.playPtr) return nullptr;
  return static_cast<u8*>(it->second.playPtr) + (address - it->first);
}

const SPointerRange* FindPointerRange(const PointerMap& map, u32 address, u32* rangeStart) {
  auto it = FindHoldingRange(map, address);
  if (it == map.end()) return nullptr;
  if (rangeStart) *rangeStart = it->first;
  return &it->second;
}

SHostPointer FindHostPointer(const CPlayContext* playContext, u32 address) {
  if (!playContext) return {};
  u32 start = 0;
  const SPointerRange* range = FindPointerRange(playContext->m_mapPointerRange, address, &start);
  if (!range || !range->playPtr) return {};
  return {static_cast<u8*>(range->playPtr) + (address - start), u64{start} + range->size - address, range->svm};
}

}  // namespace ZQ
