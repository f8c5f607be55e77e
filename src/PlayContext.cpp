#include "PlayContext.h"

#include <algorithm>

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
  ForEachInKeyOrder(
      m_mapHandle, [](const SHandleEntry& entry) { return entry.ownReference; },
      [](const SHandleEntry& entry) { ReleaseOwnReference(entry); });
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
  // The link first: a context that names this command always has its link
  // to drop, and a failed insert takes the link back.
  m_kLinks.push_back(SLink{&context, 0, nullptr, 0, nullptr});
  try {
    context.m_kEntering.insert(this);
  } catch (...) {
    m_kLinks.pop_back();
    throw;
  }
  return m_kLinks.back();
}

// The link is made before the context's maps name this command's memory, so
// that a failed link leaves no entry that would outlive the command; it names
// the entry once the map holds it (an empty link names nothing to remove).
void CPlayEntries::AddRange(CPlayContext& context, u32 start, void* playPtr, u32 size) {
  SLink* link = start != 0 ? &LinkTo(context) : nullptr;
  AddPointerRange(context.m_mapPointerRange, start, playPtr, size);
  if (!link) return;
  link->rangeStart = start;
  link->rangePtr = playPtr;
}

void CPlayEntries::SetFdEntry(CPlayContext& context, u32 key, void* value, u32 tag) {
  if (key == 0) return;
  SLink& link = LinkTo(context);
  SetHandleEntry(context.m_mapHandle, key, value, tag, EHandleKind::Fd);
  link.fdKey = key;
  link.fdValue = value;
}

void CPlayEntries::Leave() {
  for (const SLink& link : m_kLinks) {
    CPlayContext& context = *link.context;
    // Only what is still this command's: the range that begins where it
    // entered one with its live pointer, the fd entry that holds its value.
    const SPointerRange* range = context.m_mapPointerRange.Find(link.rangeStart);
    const bool ownRange = link.rangeStart != 0 && range && range->playPtr == link.rangePtr;
    SHandleEntry* fd = FindHandleEntry(context.m_mapHandle, link.fdKey, EHandleKind::Fd);
    const bool ownFd = fd && fd->value == link.fdValue;
    // A queued non-blocking transfer may still read or write the memory
    // that goes out of the context now, and its owner may free it next.
    if (ownRange || ownFd) FinishQueues(context, "CPlayContext");
    if (ownRange) context.m_mapPointerRange.erase(link.rangeStart);
    if (ownFd) {
      fd->refs = 1;
      ReleaseHandleEntry(context.m_mapHandle, link.fdKey, EHandleKind::Fd);
    }
    context.m_kEntering.erase(this);
  }
  m_kLinks.clear();
}

void SetHandleEntry(HandleMap& map, u32 key, void* value, u32 tag, EHandleKind kind) {
  if (key == 0) return;
  if (SHandleEntry* entry = map.Find(key)) {
    // A queue that no entry names any more would never be waited for before
    // the memory it uses goes.
    if (entry->kind == EHandleKind::CommandQueue && entry->value && entry->value != value)
      FinishQueue(entry->value, "SetHandleEntry");
    if (entry->ownReference) ReleaseOwnReference(*entry);
  }
  map.Insert(key, SHandleEntry{value, tag, 1, kind});
}

void RetainHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  if (SHandleEntry* entry = FindHandleEntry(map, key, kind)) ++entry->refs;
}

void ReleaseHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  SHandleEntry* entry = FindHandleEntry(map, key, kind);
  if (entry && --entry->refs <= 0) map.erase(key);
}

namespace {

using SRange = PointerMap::TFound<SPointerRange>;
using SConstRange = PointerMap::TFound<const SPointerRange>;

// Erases the ranges that begin in [from, to), no wrap.
void EraseStartingIn(PointerMap& map, u32 from, u64 to) {
  for (;;) {
    const SRange next = map.AtOrAbove(from);
    if (!next.value || next.key >= to) return;
    map.erase(next.key);
  }
}

}  // namespace

void AddPointerRange(PointerMap& map, u32 start, void* playPtr, u32 size, bool svm) {
  if (start == 0) return;
  if (size == 0) {
    map.erase(start);
    return;
  }

  const SRange holding = FindHoldingRange(map, start);
  if (holding.value && holding.value->playPtr == playPtr && holding.value->size == size) {
    ++holding.value->refs;
    return;
  }
  const u32 holdingKey = holding.value ? holding.key : start;

  // Entered before anything is erased (erasing allocates nothing), so that
  // an insert that fails leaves the ranges others entered as they were.
  map.Insert(start, SPointerRange{playPtr, size, 1, svm});
  if (holdingKey != start) map.erase(holdingKey);

  // What else overlaps the new range begins inside it. Each erased range was
  // entered once, so the erasing costs no more than the adds did.
  const u64 end = u64{start} + size;
  if (start != UINT32_MAX) EraseStartingIn(map, start + 1, end);
  if (end > (u64{1} << 32)) EraseStartingIn(map, 0, end - (u64{1} << 32));
}

void ReleasePointerRange(PointerMap& map, u32 address) {
  const SRange range = FindHoldingRange(map, address);
  if (range.value && --range.value->refs <= 0) map.erase(range.key);
}

void RemovePointerRange(PointerMap& map, u32 address) {
  const SRange range = FindHoldingRange(map, address);
  if (range.value) map.erase(range.key);
}

void* FindPlayPointer(const PointerMap& map, u32 address) {
  const SConstRange range = FindHoldingRange(map, address);
  if (!range.value || !range.value->playPtr) return nullptr;
  return static_cast<u8*>(range.value->playPtr) + static_cast<u32>(address - range.key);
}

const SPointerRange* FindPointerRange(const PointerMap& map, u32 address, u32* rangeStart) {
  const SConstRange range = FindHoldingRange(map, address);
  if (!range.value) return nullptr;
  if (rangeStart) *rangeStart = range.key;
  return range.value;
}

}  // namespace ZQ
