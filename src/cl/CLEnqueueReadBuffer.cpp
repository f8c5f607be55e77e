#include "cl/CLEnqueueReadBuffer.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueReadBuffer, CCLCommand)

u32 CCLEnqueueReadBuffer::Record(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                                 void* ptr, cl_uint num_events, const cl_event* event_wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_clMem = Recorded(buffer);
  m_bBlockingRead = blocking;
  m_offset = static_cast<u32>(offset);
  m_cb = static_cast<u32>(size);
  m_ptr = Recorded(ptr);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = Recorded(event);
  return ZQ_OK;
}

u32 CCLEnqueueReadBuffer::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  if (m_ptr == 0) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLEnqueueReadBuffer: key m_ptr is null but no error.");
    return ZQ_OK;
  }
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const SHostPointer host = FindHostPointer(playContext, m_ptr);
  if (!host.ptr) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueReadBuffer: ptr(%p, nullptr) is null", RecordedAsPointer(m_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  cl_mem buffer;
  if (!Resolve(playContext, m_clMem, &buffer, "clMem")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  cl_event event = nullptr;
  if (FindHandleEntry(playContext->m_mapHandle, m_clMem)->tag == 1) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueReadBuffer: clEnqueueReadBuffer can't be used with external memory");
  } else {
    // The size comes from the stream: the driver must not write past the
    // bound memory the pointer lies in.
    if (m_cb > host.room) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueReadBuffer: ptr(%p), size(%u) leaves the bound memory",
             RecordedAsPointer(m_ptr), m_cb);
      return ZQ_ERR_POINTER_UNRESOLVED;
    }
    cl_int status = COpenCL::clEnqueueReadBuffer(queue, buffer, m_bBlockingRead, m_offset, m_cb, host.ptr,
                                                 waitList.Count(), waitList.Data(), m_event ? &event : nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueReadBuffer: clEnqueueReadBuffer is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
  }
  EnterHandle(playContext, m_event, event);
  return ZQ_OK;
}

}  // namespace ZQ
