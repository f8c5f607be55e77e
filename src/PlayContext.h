// Translation state of one replay: recorded handles and host addresses (the
// 32-bit values of the stream) to the live handles and addresses of this
// process, plus what the caller supplies for the replay (fd allocator
// callbacks, extra context properties). One per node-list entry, single owner.
#pragma once

#include <CL/cl.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "HashMap.h"
#include "SortedMap.h"
#include "Types.h"

namespace ZQ {

// What a handle-map entry holds. One recorded value can name only one
// thing, and a stream may name any entry where a command wants another
// kind: every lookup says which kind it needs, and an entry of another kind
// is no entry for it.
enum class EHandleKind : u8 {
  None,  // a default entry, found by no lookup
  Context,
  Device,
  CommandQueue,
  MemObject,  // buffers, images and imported memory
  Program,
  Kernel,
  Event,
  Fd,  // a bound dma-buf fd, never an OpenCL object
};

struct SHandleEntry {
  // The live OpenCL handle; for an fd key, the address of the bound int fd.
  void* value = nullptr;
  // Memory objects: 1 when imported from a dma-buf fd. Fd keys: bit 0 is the
  // protected flag.
  u32 tag = 0;
  i32 refs = 0;
  EHandleKind kind = EHandleKind::None;
  // The entry holds a driver reference of the library's own (the device
  // copy kernel's), not one of the recording's: it goes back when the entry
  // is replaced or its play context goes. A recorded release of the key
  // gives it back like any other.
  bool ownReference = false;
};

// The kind of each OpenCL handle type; other types have none, so that a
// typed lookup or entry cannot be written for them.
template <class T>
struct THandleKind {};
template <>
struct THandleKind<cl_context> : std::integral_constant<EHandleKind, EHandleKind::Context> {};
template <>
struct THandleKind<cl_device_id> : std::integral_constant<EHandleKind, EHandleKind::Device> {};
template <>
struct THandleKind<cl_command_queue> : std::integral_constant<EHandleKind, EHandleKind::CommandQueue> {};
template <>
struct THandleKind<cl_mem> : std::integral_constant<EHandleKind, EHandleKind::MemObject> {};
template <>
struct THandleKind<cl_program> : std::integral_constant<EHandleKind, EHandleKind::Program> {};
template <>
struct THandleKind<cl_kernel> : std::integral_constant<EHandleKind, EHandleKind::Kernel> {};
template <>
struct THandleKind<cl_event> : std::integral_constant<EHandleKind, EHandleKind::Event> {};

struct SPointerRange {
  // Live address standing for the range's recorded start; null when the
  // range is known but not addressable (fd-only tensor, imported mapping).
  void* playPtr = nullptr;
  u32 size = 0;
  i32 refs = 0;
  // Entered by a shared-virtual-memory allocation: only such a range may be
  // mapped, unmapped or freed as SVM (a stream could name a tensor instead).
  bool svm = false;
};

// Keys are recorded values. Handles are only ever looked up exactly, so
// their map is a hash map (iterated in no particular order).
using HandleMap = THashMap<SHandleEntry>;
// Ranges by their recorded start, ordered as unsigned 32-bit addresses so
// that a range crossing 0x80000000 stays one contiguous range. Holds no
// range of size 0 and no two ranges that share an address, so the one
// range that can hold an address is found in O(log n).
using PointerMap = TSortedMap<SPointerRange>;

class CPlayEntries;

// The fd callbacks as the handle interface receives them.
using AllocFdFunc = int (*)(u32 size, void* user);
using IsProtectedFdFunc = bool (*)(int fd, void* user);
using FreeFdFunc = void (*)(int fd, void* user);

class CPlayContext {
 public:
  CPlayContext() = default;
  // Copying would fork the translation state of one entry.
  CPlayContext(const CPlayContext&) = delete;
  CPlayContext& operator=(const CPlayContext&) = delete;

  // Replaces all three callables and the user value; a null pointer leaves
  // that callable empty.
  void SetFdCallbacks(AllocFdFunc alloc, IsProtectedFdFunc isProtected, FreeFdFunc free,
                      void* userData);
  // Replaces the list with props[0..count-1], closed by a 0 when the last
  // given value is not 0 already. No values leave the list empty.
  void SetExtendedProperties(const cl_context_properties* props, size_t count);

  HandleMap m_mapHandle;
  PointerMap m_mapPointerRange;
  // The memory objects set as arguments of each live kernel, so that a
  // launch can tell that one was released since (the driver would use a
  // freed object); checked only once a memory object was released here.
  struct SKernelMemArg {
    u32 index;
    u32 recorded;
    void* live;
  };
  using KernelMemArgs = std::vector<SKernelMemArg>;
  std::unordered_map<void*, KernelMemArgs> m_mapKernelMemArgs;
  // The list of the kernel last asked for (null: none), since a kernel's
  // arguments are set in a row before its launch. The map's elements stay
  // where they are until erased.
  void* m_pArgsKernel = nullptr;
  KernelMemArgs* m_pArgs = nullptr;
  u32 m_uiMemReleases = 0;
  // What the driver tells of each live kernel's parameters, asked once per
  // argument: whether a raw value may go to a parameter that takes a memory
  // object (the driver would take its bytes for one). Only programs built
  // with -cl-kernel-arg-info tell; a kernel that does not is asked once.
  struct SKernelArgInfo {
    bool available = true;
    std::vector<u8> takesMemObject;  // per index: 0 not asked, 1 no, 2 yes
  };
  std::unordered_map<void*, SKernelArgInfo> m_mapKernelArgInfo;
  void* m_pArgInfoKernel = nullptr;
  SKernelArgInfo* m_pArgInfo = nullptr;
  std::function<int(u32, void*)> alloc_func;
  std::function<bool(int, void*)> is_protected_func;
  std::function<void(int, void*)> free_func;
  void* m_pUserData = nullptr;
  std::vector<cl_context_properties> m_kExtendedProperties;

  // Unlinks every command that entered its own memory here.
  ~CPlayContext();

 private:
  friend class CPlayEntries;
  std::unordered_set<CPlayEntries*> m_kEntering;
};

// Held by a command that enters its own memory into play contexts (the bytes
// of a static data, the fd field of a tensor). It remembers the contexts it
// entered and each of them remembers it, so whichever goes first unlinks
// from the other; when the command goes, or its tree lets go of it, what it
// entered goes too, and no entry is left pointing into freed memory.
class CPlayEntries {
 public:
  CPlayEntries() = default;
  // A copy of the command has entered nothing.
  CPlayEntries(const CPlayEntries&) {}
  CPlayEntries& operator=(const CPlayEntries&) = delete;
  ~CPlayEntries() { Leave(); }

  // AddPointerRange, remembering the range as this command's.
  void AddRange(CPlayContext& context, u32 start, void* playPtr, u32 size);
  // SetHandleEntry of an fd key, remembering the entry as this command's.
  void SetFdEntry(CPlayContext& context, u32 key, void* value, u32 tag);
  // Removes from every context the entries that are still as this command
  // entered them (a later command may have replaced them), and unlinks.
  void Leave();

 private:
  friend class CPlayContext;
  struct SLink {
    CPlayContext* context;
    u32 rangeStart;  // 0: no range entered
    void* rangePtr;
    u32 fdKey;  // 0: no fd entry entered
    void* fdValue;
  };
  SLink& LinkTo(CPlayContext& context);

  // One per context; a command is listed in few handles.
  std::vector<SLink> m_kLinks;
};

// Calls f(entry) for each entry that pass(entry) accepts, in ascending key
// order: the slot order of a map changes from process to process, and the
// driver is to see the same calls in the same order in each. Allocates
// nothing that can fail it (it runs in destructors): without room for the
// sorted keys it finds each next key by a scan.
template <class Pass, class F>
void ForEachInKeyOrder(const HandleMap& map, Pass pass, F f) {
  std::vector<u32> keys;
  bool listed = true;
  try {
    for (const auto& handle : map)
      if (pass(handle.second)) keys.push_back(handle.first);
  } catch (const std::bad_alloc&) {
    listed = false;
  }
  if (listed) {
    std::sort(keys.begin(), keys.end());
    for (u32 key : keys) f(*map.Find(key));
    return;
  }
  for (u64 after = 0;;) {
    u64 next = u64{1} << 32;
    for (const auto& handle : map)
      if (handle.first >= after && handle.first < next && pass(handle.second)) next = handle.first;
    if (next == u64{1} << 32) return;
    f(*map.Find(static_cast<u32>(next)));
    after = next + 1;
  }
}

// The driver calls of the handle map, made by the OpenCL layer: a queue is
// finished before no entry names it any more, and a reference of the
// library's own goes back with its entry.
void FinishQueue(void* queue, const char* caller);
void ReleaseOwnReference(const SHandleEntry& entry);

// Waits for every queue entered in the context (clFinish), before memory
// that its commands handed to the driver is freed or unbound; a failed
// finish is logged as "<caller>: clFinish is fail(%d)". No queue, no call.
void FinishQueues(const CPlayContext& context, const char* caller);

// Handle map operations (also used for the record-time registries). Key 0
// is never entered nor found, and an entry of another kind is not found.
// Entering or erasing an entry may move the others: an entry found before
// is read before the map changes.
inline const SHandleEntry* FindHandleEntry(const HandleMap& map, u32 key, EHandleKind kind) {
  const SHandleEntry* entry = map.Find(key);
  return entry && entry->kind == kind ? entry : nullptr;
}
inline SHandleEntry* FindHandleEntry(HandleMap& map, u32 key, EHandleKind kind) {
  return const_cast<SHandleEntry*>(FindHandleEntry(static_cast<const HandleMap&>(map), key, kind));
}
// Creates or overwrites the entry with refs 1, dropping any earlier count
// and kind.
void SetHandleEntry(HandleMap& map, u32 key, void* value, u32 tag, EHandleKind kind);
template <class T, EHandleKind kKind = THandleKind<T>::value>
void SetHandleEntry(HandleMap& map, u32 key, T live, u32 tag) {
  SetHandleEntry(map, key, static_cast<void*>(live), tag, kKind);
}
void RetainHandleEntry(HandleMap& map, u32 key, EHandleKind kind);
// Erases the entry once its count reaches 0.
void ReleaseHandleEntry(HandleMap& map, u32 key, EHandleKind kind);

// The lookup rule of every command: a recorded handle resolves when it is not
// 0, has an entry of the kind asked for, and the entry's live value is not 0.
// Null otherwise.
inline void* ResolveHandle(const HandleMap& map, u32 key, EHandleKind kind) {
  const SHandleEntry* entry = FindHandleEntry(map, key, kind);
  return entry ? entry->value : nullptr;
}
template <class T, EHandleKind kKind = THandleKind<T>::value>
T ResolveHandle(const HandleMap& map, u32 key) {
  return static_cast<T>(ResolveHandle(map, key, kKind));
}

// Pointer map operations, each O(log n) but for the ranges it erases. A
// range holds the addresses a with (u32)(a - start) < size: arithmetic
// modulo 2^32, so a range crossing 0x80000000 or wrapping past 2^32 (the low
// half of a 64-bit recording's buffer) is one range. A range of size 0 holds
// no address and is not kept. Address 0 is never entered or found.
//
// Enters a range; re-entering the range that already holds start with the
// same live pointer and size only raises its count. Otherwise every range
// overlapping the new one is erased first; a size of 0 only erases the range
// that begins at start.
void AddPointerRange(PointerMap& map, u32 start, void* playPtr, u32 size, bool svm = false);
// Lowers the count of the range holding address, erasing it at 0.
void ReleasePointerRange(PointerMap& map, u32 address);
// Erases the range holding address, whatever its count.
void RemovePointerRange(PointerMap& map, u32 address);
// Live address for a recorded one, or null when no addressable range holds it.
void* FindPlayPointer(const PointerMap& map, u32 address);
// The range holding address, with its recorded start in *rangeStart, or null;
// for callers that must know how far the live memory reaches.
const SPointerRange* FindPointerRange(const PointerMap& map, u32 address, u32* rangeStart);

// The range holding address, as the map's search gives it (no value: none).
// Only two ranges can hold an address: the nearest at or below it, and the
// highest, which may wrap past 2^32 onto it. Ranges never share an address,
// so any other range holding it would hold one of these two's addresses too.
template <class Map>
auto FindHoldingRange(Map& map, u32 address) -> decltype(map.Last()) {
  auto holds = [address](u32 start, const SPointerRange& range) {
    return static_cast<u32>(address - start) < range.size;
  };
  if (address == 0) return {};
  const auto below = map.AtOrBelow(address);
  if (below.value && holds(below.key, *below.value)) return below;
  const auto top = map.Last();
  const bool wraps = top.value && u64{top.key} + top.value->size > (u64{1} << 32);
  if (wraps && holds(top.key, *top.value)) return top;
  return {};
}

// A recorded host address resolved to live memory, with the bytes from it to
// the end of the bound range it lies in; ptr is null when it does not
// resolve, and nothing resolves without a play context.
struct SHostPointer {
  u8* ptr = nullptr;
  u64 room = 0;
  bool svm = false;  // the range is a shared-virtual-memory allocation
};

// Inline: every transfer asks.
inline SHostPointer FindHostPointer(const CPlayContext* playContext, u32 address) {
  if (!playContext) return {};
  const auto range = FindHoldingRange(playContext->m_mapPointerRange, address);
  if (!range.value || !range.value->playPtr) return {};
  const u32 offset = address - range.key;
  return {static_cast<u8*>(range.value->playPtr) + offset, u64{range.value->size} - offset, range.value->svm};
}

}  // namespace ZQ
