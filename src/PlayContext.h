// Translation state of one replay: recorded handles and host addresses (the
// 32-bit values of the stream) to the live handles and addresses of this
// process, plus what the caller supplies for the replay (fd allocator
// callbacks, extra context properties). One per node-list entry, single owner.
#pragma once

#include <CL/cl.h>

#include <cstddef>
#include <functional>
#include <map>
#include <type_traits>
#include <vector>

#include "Types.h"

namespace ZQ {

struct SHandleEntry {
  // The live OpenCL handle; for an fd key, the address of the bound int fd.
  void* value = nullptr;
  // Memory objects: 1 when imported from a dma-buf fd. Fd keys: bit 0 is the
  // protected flag.
  u32 tag = 0;
  i32 refs = 0;
};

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

// Keys are recorded values, ordered as unsigned 32-bit addresses so that a
// range crossing 0x80000000 stays one contiguous range.
using HandleMap = std::map<u32, SHandleEntry>;
using PointerMap = std::map<u32, SPointerRange>;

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
  std::function<int(u32, void*)> alloc_func;
  std::function<bool(int, void*)> is_protected_func;
  std::function<void(int, void*)> free_func;
  void* m_pUserData = nullptr;
  std::vector<cl_context_properties> m_kExtendedProperties;
};

// Handle map operations (also used for the record-time memory-object registry).
// Key 0 is never entered nor found.
SHandleEntry* FindHandleEntry(HandleMap& map, u32 key);
const SHandleEntry* FindHandleEntry(const HandleMap& map, u32 key);
// Creates or overwrites the entry with refs 1, dropping any earlier count.
void SetHandleEntry(HandleMap& map, u32 key, void* value, u32 tag);
void RetainHandleEntry(HandleMap& map, u32 key);
// Erases the entry once its count reaches 0.
void ReleaseHandleEntry(HandleMap& map, u32 key);

// The lookup rule of every command: a recorded handle resolves when it is not
// 0, has an entry, and the entry's live value is not 0. Null otherwise.
void* ResolveHandle(const HandleMap& map, u32 key);
template <class T>
T ResolveHandle(const HandleMap& map, u32 key) {
  static_assert(std::is_pointer<T>::value, "OpenCL handles are pointers");
  return static_cast<T>(ResolveHandle(map, key));
}

// Pointer map operations. A range covers [start, start + size) computed
// without wrapping; one whose end would pass 2^32 covers up to 0xFFFFFFFF.
// A range of size 0 holds no address. Address 0 is never entered or found.
//
// Enters a range; re-entering the range that already holds start with the
// same live pointer and size only raises its count. Otherwise every range
// overlapping the new one is erased first.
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

// A recorded host address resolved to live memory, with the bytes from it to
// the end of the bound range it lies in; ptr is null when it does not
// resolve, and nothing resolves without a play context.
struct SHostPointer {
  u8* ptr = nullptr;
  u64 room = 0;
  bool svm = false;  // the range is a shared-virtual-memory allocation
};
SHostPointer FindHostPointer(const CPlayContext* playContext, u32 address);

}  // namespace ZQ
