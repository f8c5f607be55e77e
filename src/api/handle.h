// The fixed table of handles of the handle interface. A handle is the
// address of its entry, so a handle value stays the same for the life of
// the process and is checked by comparing addresses alone.
#pragma once

#include <pthread.h>

#include <cstdint>
#include <vector>

#include "Debug.h"
#include "PlayContext.h"
#include "Program.h"
#include "Tensors.h"
#include "api/scope_lock.h"

namespace ZQ {

struct SVopaProgramEntry {
  // One reference, taken over from the caller who inserted it or taken by a load.
  CProgram* pkProgram;
  // Owned by this entry; null until the first run or play-context option.
  CPlayContext* pkContext;
};

struct SVopaHandleEntry {
  // The entry's own address while in use, null while free.
  void* m_hVopa = nullptr;
  std::vector<SVopaProgramEntry> m_kProgramList;
  // The binding cache: the node of the last binding call and its containers.
  // None of the three holds a reference.
  CProgram* m_pkLastProgram = nullptr;
  CInputTensors* m_pkInputTensors = nullptr;
  COutputTensors* m_pkOutputTensors = nullptr;

  void ClearCache() {
    m_pkLastProgram = nullptr;
    m_pkInputTensors = nullptr;
    m_pkOutputTensors = nullptr;
  }
};

class CHandleSet {
 public:
  static constexpr u32 kCapacity = 128;

  CHandleSet() {
    pthread_mutexattr_t attr;
    ZQ_PTHREAD_CHECK(pthread_mutexattr_init(&attr), "pthread_mutexattr_init(&attr)");
    ZQ_PTHREAD_CHECK(pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE),
                     "pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE)");
    ZQ_PTHREAD_CHECK(pthread_mutex_init(&m_stMutex, &attr), "pthread_mutex_init(&m_stMutex, &attr)");
    pthread_mutexattr_destroy(&attr);
  }

  // Leaves the nodes still listed and their play contexts alone: at exit
  // only the lists' storage goes.
  ~CHandleSet() { ZQ_PTHREAD_CHECK(pthread_mutex_destroy(&m_stMutex), "pthread_mutex_destroy(&m_stMutex)"); }

  CHandleSet(const CHandleSet&) = delete;
  CHandleSet& operator=(const CHandleSet&) = delete;

  bool IsFull() {
    CScopeLock lock(&m_stMutex);
    return m_uiCount == m_uiCapacity;
  }

  void* createHandleSet() {
    CScopeLock lock(&m_stMutex);
    for (SVopaHandleEntry& entry : m_stEntries) {
      if (entry.m_hVopa) continue;
      entry.m_hVopa = &entry;
      ++m_uiCount;
      // %#lX rather than %#X: the whole handle of a 64-bit build, not its low half.
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "createHandleSet, hWqH(%#lX) \n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(entry.m_hVopa)));
      return entry.m_hVopa;
    }
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "createHandleSet, handle resource full. \n");
    return nullptr;
  }

  // Only the value is looked at: a handle that is not an entry's address is
  // never read through.
  bool IsValid(void* handle) {
    CScopeLock lock(&m_stMutex);
    const uintptr_t first = reinterpret_cast<uintptr_t>(&m_stEntries[0]);
    const uintptr_t value = reinterpret_cast<uintptr_t>(handle);
    if (!handle || value < first) return false;
    const uintptr_t offset = value - first;
    if (offset >= sizeof(m_stEntries) || offset % sizeof(SVopaHandleEntry) != 0) return false;
    return m_stEntries[offset / sizeof(SVopaHandleEntry)].m_hVopa == handle;
  }

  void deleteHandleSet(void* handle) {
    CScopeLock lock(&m_stMutex);
    for (SVopaHandleEntry& entry : m_stEntries) {
      if (!handle || entry.m_hVopa != handle) continue;
      entry.m_hVopa = nullptr;
      entry.m_kProgramList.clear();
      entry.ClearCache();
      --m_uiCount;
      ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "deleteHandleSet, hVopa(%#lX) \n",
             static_cast<unsigned long>(reinterpret_cast<uintptr_t>(handle)));
    }
  }

  // The entry of a handle that IsValid accepted.
  static SVopaHandleEntry& EntryOf(void* handle) { return *static_cast<SVopaHandleEntry*>(handle); }

  SVopaHandleEntry m_stEntries[kCapacity];
  u32 m_uiCapacity = kCapacity;
  u32 m_uiCount = 0;
  pthread_mutex_t m_stMutex;
};

// Built in place by the first static initialiser (StaticInitHandleTable);
// the storage itself needs no construction, so the entries' addresses are
// fixed before any initialiser runs.
union UHandleSetStorage {
  constexpr UHandleSetStorage() : m_cUnbuilt() {}
  ~UHandleSetStorage() {}
  char m_cUnbuilt;
  CHandleSet m_kSet;
};
extern UHandleSetStorage g_kHandleSetStorage;
extern CHandleSet& g_kHandleSet;

// The API mutex: plain, statically initialised, never destroyed. Always
// taken before the table's mutex, never while holding it.
extern pthread_mutex_t g_mutApi;

}  // namespace ZQ
