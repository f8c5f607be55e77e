#include "cl/CLEnqueueMapBuffer.h"

#include "cl/CLProfileJob.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueMapBuffer, CCLCommand)

u32 CCLEnqueueMapBuffer::Record(cl_command_queue queue, cl_mem buffer, cl_bool blocking, cl_map_flags map_flags,
                                size_t offset, size_t size, cl_uint num_events, const cl_event* event_wait_list,
                                cl_event event, void* mapped_ptr) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "offset", offset) || !FitsRecorded(GetClassName(), "size", size) ||
      !m_kRecordedRanges.Range(GetClassName(), "mapped_ptr", mapped_ptr, size, ERangeUse::kMapped, &m_ptr))
    return ZQ_ERR_INVALID_PARAMETER;
  m_cmdQueue = Recorded(queue);
  m_clMem = Recorded(buffer);
  m_bBlockingRead = blocking;
  m_map_flags = map_flags;
  m_offset = static_cast<u32>(offset);
  m_cb = static_cast<u32>(size);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueMapBuffer::Run(u32, CPlayContext* playContext) {
  CSysTraceScope trace("CCLEnqueueMapBuffer");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_mem buffer;
  u32 tag = 0;
  if (!Resolve(playContext, m_clMem, &buffer, &tag, "clMem")) return ZQ_ERR_HANDLE_UNRESOLVED;
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLEnqueueMapBuffer: clmem(%p, %p), tag(%d)", RecordedAsPointer(m_clMem),
         static_cast<void*>(buffer), static_cast<int>(tag));
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  cl_event event = nullptr;
  void* mapped = nullptr;
  if (tag == 1) {
    // The range is still entered, with no live address: nothing inside it
    // resolves.
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueMapBuffer: clEnqueueMapBuffer can't be used with external memory");
  } else {
    const bool profiling = ProfilingCL();
    cl_int status = CL_SUCCESS;
    mapped = COpenCL::clEnqueueMapBuffer(queue, buffer, m_bBlockingRead, m_map_flags, m_offset, m_cb, waitList.Count(),
                                         waitList.Data(), profiling || m_event ? &event : nullptr, &status);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMapBuffer: clEnqueueMapBuffer is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
    if (profiling) event = QueueProfileJob("clEnqueueMapBuffer", event, m_event);
  }
  EnterHandle(playContext, m_event, event);
  AddPointerRange(playContext->m_mapPointerRange, m_ptr, mapped, m_cb);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLEnqueueMapBuffer: ptr(%p, %p), size(%u)", RecordedAsPointer(m_ptr), mapped, m_cb);
  return ZQ_OK;
}

}  // namespace ZQ
