#include "cl/CLEnqueueSVMMap.h"

#include "cl/CLProfileJob.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueSVMMap, CCLCommand)

u32 CCLEnqueueSVMMap::Record(cl_command_queue queue, cl_bool blocking_map, u64 flags, void* svm_ptr, size_t size,
                             cl_uint num_events, const cl_event* wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "size", size)) return ZQ_ERR_INVALID_PARAMETER;
  m_cmdQueue = Recorded(queue);
  m_bBlockinMap = blocking_map;
  m_flags = flags;
  m_svm_ptr = m_kRecordedRanges.Address(svm_ptr, size);
  m_size = static_cast<u32>(size);
  m_kEventWaitList = RecordList(wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueSVMMap::Run(u32, CPlayContext* playContext) {
  CSysTraceScope trace("CCLEnqueueSVMMap");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const SHostPointer svm = FindHostPointer(playContext, m_svm_ptr);
  if (!svm.ptr) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMMap: svm_ptr(%p, nullptr) is null", RecordedAsPointer(m_svm_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  // A damaged stream could name host memory that no SVM allocation made.
  if (!svm.svm) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMMap: svm_ptr(%p) is no shared virtual memory",
           RecordedAsPointer(m_svm_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  // The size comes from the stream: the driver must not reach past the
  // allocation the address lies in.
  if (m_size > svm.room) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMMap: svm_ptr(%p), size(%u) leaves the bound memory",
           RecordedAsPointer(m_svm_ptr), m_size);
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  void* address = svm.ptr;
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  const bool profiling = ProfilingCL();
  cl_event event = nullptr;
  cl_int status = COpenCL::clEnqueueSVMMap(queue, m_bBlockinMap, m_flags, address, m_size, waitList.Count(),
                                           waitList.Data(), profiling || m_event ? &event : nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMMap: clEnqueueSVMMap is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  if (profiling) event = QueueProfileJob("clEnqueueSVMMap", event, m_event);
  EnterHandle(playContext, m_event, event);
  return ZQ_OK;
}

}  // namespace ZQ
