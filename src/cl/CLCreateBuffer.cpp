#include "cl/CLCreateBuffer.h"

#include <CL/cl_ext.h>

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateBuffer, CCLCommand)

namespace {
// An import wraps memory that exists: there is no host memory to allocate or copy.
constexpr u64 kHostAllocationFlags = CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR;
}  // namespace

u32 CCLCreateBuffer::Record(cl_context context, u64 flags, size_t size, void* host_ptr, cl_mem mem) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "size", size) ||
      !m_kRecordedRanges.Range(GetClassName(), "host_ptr", host_ptr, size, ERangeUse::kTranslated, &m_ptr))
    return CContextGlobal::GetInstance().RefuseMemObject(mem);
  m_context = Recorded(context);
  m_flags = flags;
  m_size = static_cast<u32>(size);
  m_clMem = RecordedCreated(mem);
  CContextGlobal::GetInstance().EnterMemObject(mem);
  return ZQ_OK;
}

u32 CCLCreateBuffer::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // Bound memory counts only when it holds the whole buffer: the driver
  // would reach past it otherwise.
  const SHostPointer host = FindHostPointer(playContext, m_ptr);
  if (host.ptr && m_size <= host.room) return Create(playContext, context, host.ptr);
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: ptr(%p, nullptr) is null", RecordedAsPointer(m_ptr));
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: WORKING_MEMORY");
  if (!playContext->alloc_func || !playContext->free_func) return Create(playContext, context, nullptr);
  return RunWithFd(playContext, context);
}

u32 CCLCreateBuffer::RunWithFd(CPlayContext* playContext, cl_context context) {
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: Fd - alloc_func");
  int fd = playContext->alloc_func(m_size, playContext->m_pUserData);
  if (fd < 0) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateBuffer: alloc fd(%d) is fail", fd);
    return ZQ_ERR_CL_CALL;
  }
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: Fd - is_protected_func");
  const bool isProtected =
      playContext->is_protected_func ? playContext->is_protected_func(fd, playContext->m_pUserData) : false;

  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: Fd - clImportMemoryARM");
  std::vector<cl_import_properties_arm> properties = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM};
  if (isProtected) {
    properties.push_back(CL_IMPORT_TYPE_PROTECTED_ARM);
    properties.push_back(1);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: Fd - [SecureMode] add PROTECTED properties, total size %d",
           static_cast<int>(properties.size() + 1));
  }
  properties.push_back(0);

  u32 result = ZQ_OK;
  cl_int err = CL_SUCCESS;
  cl_mem mem =
      COpenCL::clImportMemoryARM(context, m_flags & ~kHostAllocationFlags, properties.data(), &fd, m_size, &err);
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateBuffer: clImportMemoryARM is fail(%d)", err);
    result = ZQ_ERR_CL_CALL;
  } else {
    EnterHandle(playContext, m_clMem, mem, 1);
    const SHandleEntry* entry = FindHandleEntry(playContext->m_mapHandle, m_clMem, EHandleKind::MemObject);
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: fd(%d, %p)", fd, static_cast<void*>(&fd));
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: clmem(%p, %p), tag(%u)", RecordedAsPointer(m_clMem),
           static_cast<void*>(mem), entry ? entry->tag : 0u);
  }
  // The driver holds the memory on its own once the import is done.
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: Fd - free_func");
  playContext->free_func(fd, playContext->m_pUserData);
  return result;
}

u32 CCLCreateBuffer::Create(CPlayContext* playContext, cl_context context, void* hostPtr) {
  cl_int err = CL_SUCCESS;
  cl_mem mem = COpenCL::clCreateBuffer(context, m_flags, m_size, hostPtr, &err);
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateBuffer: clCreateBuffer is fail(%d)", err);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_clMem, mem);
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateBuffer: clmem(%p, %p)", RecordedAsPointer(m_clMem), static_cast<void*>(mem));
  return ZQ_OK;
}

}  // namespace ZQ
