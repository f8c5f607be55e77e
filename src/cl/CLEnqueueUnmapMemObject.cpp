#include "cl/CLEnqueueUnmapMemObject.h"

#include "cl/CLProfileJob.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueUnmapMemObject, CCLCommand)

u32 CCLEnqueueUnmapMemObject::Record(cl_command_queue queue, cl_mem memobj, void* mapped_ptr, cl_uint num_events,
                                     const cl_event* event_wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_clMem = Recorded(memobj);
  m_ptr = m_kRecordedRanges.Address(mapped_ptr);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  RecordedRangeEnd(mapped_ptr);
  return ZQ_OK;
}

u32 CCLEnqueueUnmapMemObject::Run(u32, CPlayContext* playContext) {
  CSysTraceScope trace("CCLEnqueueUnmapMemObject");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_mem mem;
  u32 tag = 0;
  if (!Resolve(playContext, m_clMem, &mem, &tag, "clMem")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  cl_event event = nullptr;
  if (tag == 1) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "CCLEnqueueUnmapMemObject: clEnqueueUnmapMemObject can't be used with external memory");
  } else {
    void* live = FindPlayPointer(playContext->m_mapPointerRange, m_ptr);
    if (!live) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueUnmapMemObject: ptr(%p, nullptr) is null", RecordedAsPointer(m_ptr));
      return ZQ_ERR_POINTER_UNRESOLVED;
    }
    ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLEnqueueUnmapMemObject: ptr(%p, %p)", RecordedAsPointer(m_ptr), live);
    const bool profiling = ProfilingCL();
    cl_int status = COpenCL::clEnqueueUnmapMemObject(queue, mem, live, waitList.Count(), waitList.Data(),
                                                     profiling || m_event ? &event : nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueUnmapMemObject: clEnqueueUnmapMemObject is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
    if (profiling) event = QueueProfileJob("clEnqueueUnmapMemObject", event, m_event);
  }
  EnterHandle(playContext, m_event, event);
  ReleasePointerRange(playContext->m_mapPointerRange, m_ptr);
  return ZQ_OK;
}

}  // namespace ZQ
