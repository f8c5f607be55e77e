#include "cl/CLEnqueueReadBuffer.h"

#include "cl/BufferTransfer.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueReadBuffer, CCLCommand)

u32 CCLEnqueueReadBuffer::Record(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                                 void* ptr, cl_uint num_events, const cl_event* event_wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "offset", offset) || !FitsRecorded(GetClassName(), "size", size))
    return ZQ_ERR_INVALID_PARAMETER;
  m_cmdQueue = Recorded(queue);
  m_clMem = Recorded(buffer);
  m_bBlockingRead = blocking;
  m_offset = static_cast<u32>(offset);
  m_cb = static_cast<u32>(size);
  m_ptr = m_kRecordedRanges.Address(ptr, size);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueReadBuffer::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  return RunBufferTransfer(*this, playContext, false, "clEnqueueReadBuffer",
                           [this](cl_command_queue queue, cl_mem buffer, void* host, const CLiveEvents& waitList,
                                  cl_event* event) {
                             return COpenCL::clEnqueueReadBuffer(queue, buffer, m_bBlockingRead, m_offset, m_cb, host,
                                                                 waitList.Count(), waitList.Data(), event);
                           });
}

}  // namespace ZQ
