#include "cl/CLEnqueueSVMUnmap.h"

#include "cl/CLProfileJob.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueSVMUnmap, CCLCommand)

u32 CCLEnqueueSVMUnmap::Record(cl_command_queue queue, void* svm_ptr, cl_uint num_events, const cl_event* wait_list,
                               cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_svm_ptr = m_kRecordedRanges.Address(svm_ptr);
  m_kEventWaitList = RecordList(wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueSVMUnmap::Run(u32, CPlayContext* playContext) {
  CSysTraceScope trace("CCLEnqueueSVMUnmap");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const SHostPointer svm = FindHostPointer(playContext, m_svm_ptr);
  void* address = svm.ptr;
  if (!address) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMUnmap: svm_ptr(%p, nullptr) is null", RecordedAsPointer(m_svm_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  // A damaged stream could name host memory that no SVM allocation made.
  if (!svm.svm) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMUnmap: svm_ptr(%p) is no shared virtual memory",
           RecordedAsPointer(m_svm_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  const bool profiling = ProfilingCL();
  cl_event event = nullptr;
  cl_int status = COpenCL::clEnqueueSVMUnmap(queue, address, waitList.Count(), waitList.Data(),
                                             profiling || m_event ? &event : nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueSVMUnmap: clEnqueueSVMUnmap is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  if (profiling) event = QueueProfileJob("clEnqueueSVMUnmap", event, m_event);
  EnterHandle(playContext, m_event, event);
  return ZQ_OK;
}

void CCLEnqueueSVMUnmap::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  CDumpFields keys(json, 0);
  Fields(keys);
}

}  // namespace ZQ
