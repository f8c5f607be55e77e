// The handle interface: the handle table, the handles' node lists, saving
// and loading them, and binding the listed nodes for a replay.
#include "vopa.h"

#include <pthread.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <type_traits>
#include <vector>

#include "Guard.h"
#include "Stream.h"
#include "StaticInit.h"
#include "api/handle.h"
#include "api/vopaCommon.h"
#include "cl/OpenCL.h"

namespace ZQ {

UHandleSetStorage g_kHandleSetStorage;
CHandleSet& g_kHandleSet = g_kHandleSetStorage.m_kSet;
pthread_mutex_t g_mutApi = PTHREAD_MUTEX_INITIALIZER;

namespace {
void DestroyHandleTable() { g_kHandleSet.~CHandleSet(); }
}  // namespace

void StaticInitHandleTable() {
  new (&g_kHandleSetStorage.m_kSet) CHandleSet();
  std::atexit(&DestroyHandleTable);
}

void FinishQueues(SVopaHandleEntry& entry, CProgram* node, const char* caller) {
  for (const SVopaProgramEntry& listed : entry.m_kProgramList) {
    if (listed.pkContext && (!node || listed.pkProgram == node)) FinishQueues(*listed.pkContext, caller);
  }
}

}  // namespace ZQ

using namespace ZQ;

static_assert(std::is_same<cl_context_properties, intptr_t>::value, "the header passes props as intptr_t");
static_assert(std::is_same<VopaAllocFdFunc, AllocFdFunc>::value, "fd allocator type");
static_assert(std::is_same<VopaIsProtectedFdFunc, IsProtectedFdFunc>::value, "fd protection test type");
static_assert(std::is_same<VopaFreeFdFunc, FreeFdFunc>::value, "fd release type");

namespace {

// Every listed node goes to the stream in list order; false at the first
// one it refuses (a node listed twice), after which none is inserted.
bool InsertAll(CStream& stream, const SVopaHandleEntry& entry) {
  for (const SVopaProgramEntry& listed : entry.m_kProgramList)
    if (!stream.Insert(AsObject(listed.pkProgram))) return false;
  return true;
}

// Under g_mutApi: every top-level object of the loaded stream is appended
// with a reference of its own; the stream then lets go of its references.
// What can fail comes first, so that a failure appends nothing.
u32 AppendLoaded(CStream& stream, SVopaHandleEntry& entry) {
  const size_t count = static_cast<size_t>(stream.GetObjectCount());
  std::vector<CObject*> loaded;
  loaded.reserve(count);
  entry.m_kProgramList.reserve(entry.m_kProgramList.size() + count);
  u32 result = ZQ_OK;
  for (size_t i = 0; i < count; ++i) {
    CObject* object = stream.GetObject(static_cast<i32>(i));
    if (!object) {
      result = ZQ_ERR_FAILED;
      break;
    }
    object->AddRef();
    loaded.push_back(object);
  }
  try {
    stream.Clear();
  } catch (...) {
    for (CObject* object : loaded) object->Release();
    throw;
  }
  // Any class is listed; it is used as a program only once it passes the program test.
  for (CObject* object : loaded) entry.m_kProgramList.push_back({reinterpret_cast<CProgram*>(object), nullptr});
  return result;
}

template <class Tensors>
Tensors*& CachedTensors(SVopaHandleEntry& entry);
template <>
CInputTensors*& CachedTensors<CInputTensors>(SVopaHandleEntry& entry) {
  return entry.m_pkInputTensors;
}
template <>
COutputTensors*& CachedTensors<COutputTensors>(SVopaHandleEntry& entry) {
  return entry.m_pkOutputTensors;
}

// The binding steps after the argument tests, under g_mutApi. The data
// command is handed to bind, which answers 0 or refuses the binding;
// bUseCache says whether a container found by an earlier call for this node
// is taken without a new search.
template <class Tensors, class BindFn>
u32 BindTensor(SVopaHandleEntry& entry, CProgram* node, i32 index, bool bUseCache, const char* notFound,
               const char* orderIncorrect, BindFn bind) {
  Tensors*& cached = CachedTensors<Tensors>(entry);
  if (!cached || !bUseCache) cached = node->FindFirst<Tensors>();
  if (!cached) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s", notFound);
    return ZQ_ERR_FAILED;
  }
  CDynamicData* data = cached->GetDynamicData(index);
  if (!data) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, orderIncorrect, index);
    return ZQ_ERR_FAILED;
  }
  if (u32 result = bind(data)) return result;
  entry.m_pkLastProgram = node;
  return ZQ_OK;
}

template <class BindFn>
u32 BindNode(void* hVopa, CProgram* node, i32 kind, i32 index, bool bUseCache, const char* fdLine, BindFn bind) {
  CScopeLock lock(&g_mutApi);
  SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  if (entry.m_pkLastProgram != node) entry.ClearCache();
  if (kind != E_VOPA_HOST_SOURCE_INPUT && kind != E_VOPA_HOST_SOURCE_OUTPUT) {
    entry.m_pkLastProgram = node;
    return ZQ_OK;
  }
  if (fdLine)
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "%s: %s", fdLine,
           kind == E_VOPA_HOST_SOURCE_INPUT ? "E_VOPA_HOST_SOURCE_INPUT" : "E_VOPA_HOST_SOURCE_OUTPUT");
  if (kind == E_VOPA_HOST_SOURCE_INPUT)
    return BindTensor<CInputTensors>(entry, node, index, bUseCache, "CInputTensors not found",
                                     "CDynamicData not found, CInputTensors order(%d) is incorrect", bind);
  return BindTensor<COutputTensors>(entry, node, index, bUseCache, "COutputTensors not found",
                                    "CDynamicData not found, COutputTensors order(%d) is incorrect", bind);
}

// Unbinding memory the driver may still use waits for it; the tensor may
// have run through any listed node's tree.
void RebindHostPtr(void* hVopa, CDynamicData* data, void* hostPtr, const char* caller) {
  if (data->m_pHostPtr != hostPtr) FinishQueues(CHandleSet::EntryOf(hVopa), nullptr, caller);
  data->SetHostPtr(hostPtr);
}

// Calls set on the play context of every entry of node (of every entry when
// node is null), creating the context first; 27 when none matched.
template <class Set>
u32 ForEachContext(SVopaHandleEntry& entry, CProgram* node, const char* line, Set set) {
  if (entry.m_kProgramList.empty()) return ZQ_ERR_NOT_FOUND;
  bool matched = false;
  for (size_t i = 0; i < entry.m_kProgramList.size(); ++i) {
    SVopaProgramEntry& listed = entry.m_kProgramList[i];
    if (node && listed.pkProgram != node) continue;
    if (!listed.pkContext) listed.pkContext = new CPlayContext();
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "%s: i(%d), pkContext(%p)", line, static_cast<int>(i),
           static_cast<void*>(listed.pkContext));
    set(*listed.pkContext);
    matched = true;
  }
  return matched ? ZQ_OK : ZQ_ERR_NOT_FOUND;
}

}  // namespace

extern "C" {

u32 Vopa_CreateHandle(void** hVopa) try {
  VOPA_TRACE();
  CScopeLock lock(&g_mutApi);
  VOPA_REQUIRE(hVopa);
  *hVopa = nullptr;
  if (g_kHandleSet.IsFull()) return ZQ_ERR_NO_FREE_HANDLE;
  *hVopa = g_kHandleSet.createHandleSet();
  return *hVopa ? ZQ_OK : ZQ_ERR_NO_FREE_HANDLE;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_ReleaseHandle(void* hVopa) try {
  VOPA_TRACE();
  CScopeLock lock(&g_mutApi);
  VOPA_REQUIRE_HANDLE(hVopa);
  SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  // All queues first: a node listed twice may be read by the other entry's.
  FinishQueues(entry, nullptr, "Vopa_ReleaseHandle");
  for (SVopaProgramEntry& listed : entry.m_kProgramList) {
    delete listed.pkContext;
    listed.pkContext = nullptr;
    AsObject(listed.pkProgram)->Release();
  }
  g_kHandleSet.deleteHandleSet(hVopa);
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_InsertTreeNode(void* hVopa, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  CScopeLock lock(&g_mutApi);
  CHandleSet::EntryOf(hVopa).m_kProgramList.push_back({node, nullptr});
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_RemoveTreeNode(void* hVopa, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE_PROGRAM(node);
  CScopeLock lock(&g_mutApi);
  SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  // The caller gets the node back and may free it.
  FinishQueues(entry, node, "Vopa_RemoveTreeNode");
  auto& list = entry.m_kProgramList;
  auto removed = std::stable_partition(list.begin(), list.end(),
                                       [node](const SVopaProgramEntry& e) { return e.pkProgram != node; });
  for (auto it = removed; it != list.end(); ++it) delete it->pkContext;
  list.erase(removed, list.end());
  entry.ClearCache();
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetTreeNodeCount(void* hVopa, u32* count) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(count);
  *count = static_cast<u32>(CHandleSet::EntryOf(hVopa).m_kProgramList.size());
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetTreeNode(void* hVopa, u32 index, ZQProgram** node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(node);
  const auto& list = CHandleSet::EntryOf(hVopa).m_kProgramList;
  if (index >= list.size()) return ZQ_ERR_INVALID_PARAMETER;
  *node = list[index].pkProgram;
  return ZQ_OK;
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SaveToFile(void* hVopa, const char* path) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(path);
  const SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  if (entry.m_kProgramList.empty()) return ZQ_ERR_FAILED;
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    CStream stream;
    const bool inserted = InsertAll(stream, entry);
    bool saved;
    {
      CScopeLock lock(&g_mutApi);
      saved = stream.SaveToFile(path);
    }
    return inserted && saved ? ZQ_OK : ZQ_ERR_FAILED;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_GetBufferSize(void* hVopa, u32* size) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(size);
  const SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  if (entry.m_kProgramList.empty()) return ZQ_ERR_FAILED;
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    CStream stream;
    const bool inserted = InsertAll(stream, entry);
    const i32 bytes = stream.GetBufferSize();
    // A tree too large for the stream has no size to report.
    *size = bytes < 0 ? 0 : static_cast<u32>(bytes);
    return inserted && bytes >= 0 ? ZQ_OK : ZQ_ERR_FAILED;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SaveToBuffer(void* hVopa, void* buffer, u32 size) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(buffer);
  VOPA_REQUIRE(size);
  const SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  if (entry.m_kProgramList.empty()) return ZQ_ERR_FAILED;
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    CStream stream;
    const bool inserted = InsertAll(stream, entry);
    // No record set exceeds INT32_MAX bytes, so a larger buffer only has more room than needed.
    const i32 room = size > static_cast<u32>(INT32_MAX) ? INT32_MAX : static_cast<i32>(size);
    const bool saved = stream.SaveToBuffer(buffer, room);
    return inserted && saved ? ZQ_OK : ZQ_ERR_FAILED;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_LoadByFile(void* hVopa, const char* path) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(path);
  CScopeLock lock(&g_mutApi);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    CStream stream;
    if (!stream.LoadByFile(path)) return ZQ_ERR_FAILED;
    return AppendLoaded(stream, CHandleSet::EntryOf(hVopa));
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_LoadByBuffer(void* hVopa, const void* buffer, u32 size) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(buffer);
  VOPA_REQUIRE(size);
  CScopeLock lock(&g_mutApi);
  return Guarded<u32>(__func__, ZQ_ERR_FAILED, [&]() -> u32 {
    CStream stream;
    if (size > static_cast<u32>(INT32_MAX) ||
        !stream.LoadByBuffer(static_cast<const u8*>(buffer), static_cast<i32>(size), 0))
      return ZQ_ERR_FAILED;
    return AppendLoaded(stream, CHandleSet::EntryOf(hVopa));
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetHostPtr(void* hVopa, ZQProgram* node, i32 kind, i32 index, void* hostPtr) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(kind < 3);
  VOPA_REQUIRE(hostPtr);
  if (!node || !IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  // Trusts the file: the memory must hold the tensor's recorded size.
  return BindNode(hVopa, node, kind, index, true, nullptr, [hVopa, hostPtr](CDynamicData* data) {
    RebindHostPtr(hVopa, data, hostPtr, "Vopa_SetHostPtr");
    return ZQ_OK;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetHostPtrWithSize(void* hVopa, ZQProgram* node, i32 kind, i32 index, void* hostPtr, size_t size) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(kind < 3);
  VOPA_REQUIRE(hostPtr);
  if (!node || !IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  return BindNode(hVopa, node, kind, index, true, nullptr, [hVopa, hostPtr, size, index](CDynamicData* data) {
    if (size < data->m_size) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "Vopa_SetHostPtrWithSize: size(%zu) of index %d is below the recorded size(%u)",
             size, index, data->m_size);
      return ZQ_ERR_INVALID_PARAMETER;
    }
    RebindHostPtr(hVopa, data, hostPtr, "Vopa_SetHostPtrWithSize");
    return ZQ_OK;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetFd(void* hVopa, ZQProgram* node, i32 kind, i32 index, i32 fd, u8 bProtected) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(kind < 3);
  VOPA_REQUIRE(fd >= 0);
  if (!node || !IsProgramNode(node)) return ZQ_ERR_NOT_A_PROGRAM;
  return BindNode(hVopa, node, kind, index, false, "Vopa_SetFd", [hVopa, fd, bProtected](CDynamicData* data) {
    if (!data->FdHoldsRecordedSize(fd, "Vopa_SetFd")) return ZQ_ERR_INVALID_PARAMETER;
    if (data->m_fd != fd || data->m_bProtected != (bProtected != 0 ? 1 : 0))
      FinishQueues(CHandleSet::EntryOf(hVopa), nullptr, "Vopa_SetFd");
    data->SetFd(fd, bProtected != 0);
    return ZQ_OK;
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetFunc4Fd(void* hVopa, VopaAllocFdFunc alloc_func, VopaIsProtectedFdFunc is_protected_func,
                    VopaFreeFdFunc free_func, void* user, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  ZQ_LOG(ZQ_LOG_WARN, nullptr, "LIBRARY_BUILD_VERSION (%s)", VOPA_BUILD_VERSION);
  SVopaHandleEntry& entry = CHandleSet::EntryOf(hVopa);
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "Vopa_SetFunc4Fd kProgramList size(%d), pkProgram(%p)",
         static_cast<int>(entry.m_kProgramList.size()), static_cast<void*>(node));
  return ForEachContext(entry, node, "Vopa_SetFunc4Fd", [&](CPlayContext& context) {
    context.SetFdCallbacks(alloc_func, is_protected_func, free_func, user);
  });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

u32 Vopa_SetCLContextExtendedProp(void* hVopa, const intptr_t* props, u32 count, ZQProgram* node) try {
  VOPA_TRACE();
  VOPA_REQUIRE_HANDLE(hVopa);
  VOPA_REQUIRE(props);
  VOPA_REQUIRE(count);
  return ForEachContext(CHandleSet::EntryOf(hVopa), node, "Vopa_SetCLContextExtendedProp",
                        [&](CPlayContext& context) { context.SetExtendedProperties(props, count); });
} ZQ_CATCH_ALL(ZQ_ERR_FAILED)

}  // extern "C"
