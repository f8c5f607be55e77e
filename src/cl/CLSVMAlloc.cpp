#include "cl/CLSVMAlloc.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLSVMAlloc, CCLCommand)

u32 CCLSVMAlloc::Record(cl_context context, u64 flags, size_t size, cl_uint alignment, void* svm_ptr) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "size", size) ||
      !m_kRecordedRanges.Range(GetClassName(), "svm_ptr", svm_ptr, size, ERangeUse::kMapped, &m_ptr))
    return ZQ_ERR_INVALID_PARAMETER;
  m_context = Recorded(context);
  m_flags = flags;
  m_size = static_cast<u32>(size);
  m_alignment = alignment;
  return ZQ_OK;
}

u32 CCLSVMAlloc::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  if (m_ptr == 0) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLSVMAlloc: key m_ptr is null but no error.");
    return ZQ_OK;
  }
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  void* address = COpenCL::clSVMAlloc(context, m_flags, m_size, m_alignment);
  if (!address) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSVMAlloc: clSVMAlloc is fail and ptr is null");
    return ZQ_ERR_CL_CALL;
  }
  AddPointerRange(playContext->m_mapPointerRange, m_ptr, address, m_size, true);
  return ZQ_OK;
}

}  // namespace ZQ
