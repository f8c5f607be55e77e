#include "cl/CLSVMFree.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLSVMFree, CCLCommand)

u32 CCLSVMFree::Record(cl_context context, void* svm_ptr) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_ptr = m_kRecordedRanges.Address(svm_ptr);
  RecordedRangeEnd(svm_ptr);
  return ZQ_OK;
}

u32 CCLSVMFree::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  if (m_ptr == 0) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLSVMFree: key m_ptr is null but no error.");
    return ZQ_OK;
  }
  void* address = playContext ? FindPlayPointer(playContext->m_mapPointerRange, m_ptr) : nullptr;
  if (!address) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSVMFree: ptr(%p, nullptr) is null", RecordedAsPointer(m_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  // The recording freed what its allocation returned, the start of the
  // range; an address inside it (a damaged stream) is no allocation, and
  // the driver must not be asked to free it.
  u32 start = 0;
  const SPointerRange* range = FindPointerRange(playContext->m_mapPointerRange, m_ptr, &start);
  if (start != m_ptr) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSVMFree: ptr(%p) is inside the range of %p", RecordedAsPointer(m_ptr),
           RecordedAsPointer(start));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  // Nor may it free memory that no SVM allocation of the tree made.
  if (!range->svm) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLSVMFree: ptr(%p) is no shared virtual memory", RecordedAsPointer(m_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  COpenCL::clSVMFree(context, address);
  RemovePointerRange(playContext->m_mapPointerRange, m_ptr);
  return ZQ_OK;
}

}  // namespace ZQ
