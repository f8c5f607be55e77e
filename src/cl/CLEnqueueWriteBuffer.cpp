#include "cl/CLEnqueueWriteBuffer.h"

#include "cl/BufferTransfer.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueWriteBuffer, CCLCommand)

u32 CCLEnqueueWriteBuffer::Record(cl_command_queue queue, cl_mem buffer, cl_bool blocking, size_t offset, size_t size,
                                  const void* ptr, cl_uint num_events, const cl_event* event_wait_list,
                                  cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "offset", offset) || !FitsRecorded(GetClassName(), "size", size))
    return ZQ_ERR_INVALID_PARAMETER;
  m_cmdQueue = Recorded(queue);
  m_clMem = Recorded(buffer);
  m_bBlockingWrite = blocking;
  m_offset = static_cast<u32>(offset);
  m_cb = static_cast<u32>(size);
  m_ptr = m_kRecordedRanges.Address(ptr, size);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

// As the read, except that the buffer is looked up before the pointer.
u32 CCLEnqueueWriteBuffer::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  return RunBufferTransfer(*this, playContext, true, "clEnqueueWriteBuffer",
                           [this](cl_command_queue queue, cl_mem buffer, void* host, const CLiveEvents& waitList,
                                  cl_event* event) {
                             return COpenCL::clEnqueueWriteBuffer(queue, buffer, m_bBlockingWrite, m_offset, m_cb,
                                                                  host, waitList.Count(), waitList.Data(), event);
                           });
}

}  // namespace ZQ
