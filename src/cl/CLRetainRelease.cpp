#include "cl/CLRetainRelease.h"

#include <optional>
#include <type_traits>

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

namespace {
template <class Handle, ERefChange kChange>
constexpr bool kReleasesMemory = (std::is_same<Handle, cl_mem>::value) && (kChange == ERefChange::Release);
}  // namespace

template <class Derived, class Handle, ERefChange kChange>
u32 TCLRetainRelease<Derived, Handle, kChange>::Record(Handle handle) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  Self().RecordedHandle() = ZQ::Recorded(handle);
  // While recording, memory objects are counted too: a released one must no
  // longer be taken for a memory argument. So are programs and the kernels
  // that keep them: a released one must not be queried for its binaries.
  if constexpr (std::is_same<Handle, cl_mem>::value) {
    if (kChange == ERefChange::Retain) {
      CContextGlobal::GetInstance().RetainMemObject(handle);
    } else {
      CContextGlobal::GetInstance().ReleaseMemObject(handle);
    }
  } else if constexpr (std::is_same<Handle, cl_program>::value) {
    if (kChange == ERefChange::Retain) {
      CContextGlobal::GetInstance().RetainProgram(handle);
    } else {
      CContextGlobal::GetInstance().ReleaseProgram(handle);
    }
  } else if constexpr (std::is_same<Handle, cl_kernel>::value) {
    if (kChange == ERefChange::Retain) {
      CContextGlobal::GetInstance().RetainKernel(handle);
    } else {
      CContextGlobal::GetInstance().ReleaseKernel(handle);
    }
  }
  // Last: a release that ends the object frees its key.
  if (kChange == ERefChange::Retain) {
    RecordedRetain(handle);
  } else {
    RecordedRelease(handle);
  }
  return ZQ_OK;
}

template <class Derived, class Handle, ERefChange kChange>
bool TCLRetainRelease<Derived, Handle, kChange>::ResolveMemObject(CPlayContext* playContext, u32 recorded, Handle* live,
                                                                  u32* result) {
  const SHandleEntry* entry =
      playContext ? FindHandleEntry(playContext->m_mapHandle, recorded, EHandleKind::MemObject) : nullptr;
  if (entry && !entry->value && entry->tag == 1) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLReleaseMemObject: external clMem(%p, 0x0) is null", RecordedAsPointer(recorded));
    *result = ZQ_OK;
    return false;
  }
  if (!entry || !entry->value) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLReleaseMemObject: clMem(%p, 0x0) is null", RecordedAsPointer(recorded));
    *result = ZQ_ERR_HANDLE_UNRESOLVED;
    return false;
  }
  *live = static_cast<Handle>(entry->value);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLReleaseMemObject: clmem(%p, %p)", RecordedAsPointer(recorded), entry->value);
  return true;
}

template <class Derived, class Handle, ERefChange kChange>
u32 TCLRetainRelease<Derived, Handle, kChange>::Run(u32, CPlayContext* playContext) {
  std::optional<CSysTraceScope> section;
  if (Derived::kSysTrace) section.emplace(Derived::s_rtti.m_szClassName);
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  const u32 recorded = Self().RecordedHandle();
  Handle live = nullptr;
  if constexpr (kReleasesMemory<Handle, kChange>) {
    u32 result = ZQ_OK;
    if (!ResolveMemObject(playContext, recorded, &live, &result)) return result;
  } else {
    if (!this->Resolve(playContext, recorded, &live, Derived::kNoun)) return ZQ_ERR_HANDLE_UNRESOLVED;
  }
  // The work still queued may use memory that the caller frees once the run
  // is over, and a released queue is no longer waited for.
  if constexpr (std::is_same<Handle, cl_command_queue>::value && kChange == ERefChange::Release)
    FinishQueue(live, Derived::s_rtti.m_szClassName);
  cl_int status = Derived::Call(live);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s is fail(%d)", Derived::s_rtti.m_szClassName, Derived::kCall, status);
    return ZQ_ERR_CL_CALL;
  }
  // A kernel may still hold the object as an argument: its next launch
  // checks its memory arguments from now on.
  if constexpr (kReleasesMemory<Handle, kChange>) ++playContext->m_uiMemReleases;
  // The entry's count follows the driver's, so that a handle released for
  // the last time no longer resolves.
  if (kChange == ERefChange::Retain) {
    RetainHandleEntry(playContext->m_mapHandle, recorded, THandleKind<Handle>::value);
  } else {
    ReleaseHandleEntry(playContext->m_mapHandle, recorded, THandleKind<Handle>::value);
  }
  return ZQ_OK;
}

#define ZQ_CL_DEFINE_RETAIN_RELEASE(Class, change, HandleType, call, field, noun, sysTrace) \
  ZQ_DEFINE_RTTI(Class, CCLCommand)                                                         \
  cl_int Class::Call(HandleType handle) { return COpenCL::call(handle); }                   \
  template class TCLRetainRelease<Class, HandleType, ERefChange::change>;
ZQ_CL_RETAIN_RELEASE_CLASSES(ZQ_CL_DEFINE_RETAIN_RELEASE)
#undef ZQ_CL_DEFINE_RETAIN_RELEASE

}  // namespace ZQ
