#include "PlayContext.h"

#include <algorithm>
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

CPlayContext::~CPlayContext() {
  for (const auto& handle : m_mapHandle)
    if (handle.second.ownReference) ReleaseOwnReference(handle.second);
  for (CPlayEntries* entering : m_kEntering) {
    auto& links = entering->m_kLinks;
    links.erase(std::remove_if(links.begin(), links.end(),
                               [this](const CPlayEntries::SLink& link) { return link.context == this; }),
                links.end());
  }
}

CPlayEntries::SLink& CPlayEntries::LinkTo(CPlayContext& context) {
  for (SLink& link : m_kLinks)
    if (link.context == &context) return link;
  context.m_kEntering.insert(this);
  m_kLinks.push_back(SLink{&context, 0, nullptr, 0, nullptr});
  return m_kLinks.back();
}

void CPlayEntries::AddRange(CPlayContext& context, u32 start, void* playPtr, u32 size) {
  AddPointerRange(context.m_mapPointerRange, start, playPtr, size);
  if (start == 0) return;
  SLink& link = LinkTo(context);
  link.rangeStart = start;
  link.rangePtr = playPtr;
}

void CPlayEntries::SetFdEntry(CPlayContext& context, u32 key, void* value, u32 tag) {
  if (key == 0) return;
  SetHandleEntry(context.m_mapHandle, key, value, tag, EHandleKind::Fd);
  SLink& link = LinkTo(context);
  link.fdKey = key;
  link.fdValue = value;
}

void CPlayEntries::Leave() {
  for (const SLink& link : m_kLinks) {
    CPlayContext& context = *link.context;
    // Only what is still this command's: the range that begins where it
    // entered one with its live pointer, the fd entry that holds its value.
    auto range = context.m_mapPointerRange.find(link.rangeStart);
    const bool ownRange =
        link.rangeStart != 0 && range != context.m_mapPointerRange.end() && range->second.playPtr == link.rangePtr;
    SHandleEntry* fd = FindHandleEntry(context.m_mapHandle, link.fdKey, EHandleKind::Fd);
    const bool ownFd = fd && fd->value == link.fdValue;
    // A queued non-blocking transfer may still read or write the memory
    // that goes out of the context now, and its owner may free it next.
    if (ownRange || ownFd) FinishQueues(context, "CPlayContext");
    if (ownRange) context.m_mapPointerRange.erase(range);
    if (ownFd) {
      fd->refs = 1;
      ReleaseHandleEntry(context.m_mapHandle, link.fdKey, EHandleKind::Fd);
    }
    context.m_kEntering.erase(this);
  }
  m_kLinks.clear();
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
  SHandleEntry& entry = map[key];
  // A queue that no entry names any more would never be waited for before
  // the memory it uses goes.
  if (entry.kind == EHandleKind::CommandQueue && entry.value && entry.value != value)
    FinishQueue(entry.value, "SetHandleEntry");
  if (entry.ownReference) ReleaseOwnReference(entry);
  entry = SHandleEntry{value, tag, 1, kind};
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

bool Holds(u32 start, const SPointerRange& range, u32 address) {
  return static_cast<u32>(address - start) < range.size;
}

bool Wraps(u32 start, const SPointerRange& range) { return u64{start} + range.size > (u64{1} << 32); }

// Only two ranges can hold an address: the nearest at or below it, and the
// highest, which may wrap past 2^32 onto it. Ranges never share an address,
// so any other range holding it would hold one of these two's addresses too.
template <class Map>
auto FindHoldingRange(Map& map, u32 address) -> decltype(map.begin()) {
  if (address == 0 || map.empty()) return map.end();
  auto it = map.upper_bound(address);
  if (it != map.begin()) {
    auto below = std::prev(it);
    if (Holds(below->first, below->second, address)) return below;
  }
  auto top = std::prev(map.end());
  if (Wraps(top->first, top->second) && Holds(top->first, top->second, address)) return top;
  return map.end();
}

// Erases the ranges that begin in [from, to), no wrap.
void EraseStartingIn(PointerMap& map, u32 from, u64 to) {
  for (auto it = map.lower_bound(from); it != map.end() && it->first < to;) it = map.erase(it);
}

}  // namespace

void AddPointerRange(PointerMap& map, u32 start, void* playPtr, u32 size, bool svm) {
  if (start == 0) return;
  if (size == 0) {
    map.erase(start);
    return;
  }

  auto holding = FindHoldingRange(map, start);
  if (holding != map.end()) {
    if (holding->second.playPtr == playPtr && holding->second.size == size) {
      ++holding->second.refs;
      return;
    }
    map.erase(holding);
  }

  // What else overlaps the new range begins inside it. Each erased range was
  // entered once, so the erasing costs no more than the adds did.
  const u64 end = u64{start} + size;
  EraseStartingIn(map, start, end);
  if (end > (u64{1} << 32)) EraseStartingIn(map, 0, end - (u64{1} << 32));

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
  return static_cast<u8*>(it->second.playPtr) + static_cast<u32>(address - it->first);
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
  const u32 offset = address - start;
  return {static_cast<u8*>(range->playPtr) + offset, u64{range->size} - offset, range->svm};
}

}  // namespace ZQ
