// The read and the write of a buffer through bound host memory: the same
// steps, apart from their names, the order of two lookups and the call.
#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// Command: a read or write command (m_cmdQueue, m_clMem, m_offset, m_cb,
// m_ptr, m_kEventWaitList, m_event). Enqueue: the driver call, given the
// live queue, buffer, host pointer, wait list and event out-parameter.
template <class Command, class Enqueue>
u32 RunBufferTransfer(const Command& c, CPlayContext* playContext, bool bufferFirst, const char* call,
                      Enqueue enqueue) {
  if (c.m_ptr == 0) {
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "%s: key m_ptr is null but no error.", c.GetClassName());
    return ZQ_OK;
  }
  cl_command_queue queue;
  if (!c.Resolve(playContext, c.m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_mem buffer = nullptr;
  u32 tag = 0;
  if (bufferFirst && !c.Resolve(playContext, c.m_clMem, &buffer, &tag, "clMem")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const SHostPointer host = FindHostPointer(playContext, c.m_ptr);
  if (!host.ptr) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: ptr(%p, nullptr) is null", c.GetClassName(), RecordedAsPointer(c.m_ptr));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  if (!bufferFirst && !c.Resolve(playContext, c.m_clMem, &buffer, &tag, "clMem")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const CLiveEvents waitList(playContext, c.m_kEventWaitList);
  cl_event event = nullptr;
  if (tag == 1) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "%s: %s can't be used with external memory", c.GetClassName(), call);
  } else {
    // The size comes from the stream: the driver must not reach past the
    // bound memory the pointer lies in.
    if (c.m_cb > host.room) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: ptr(%p), size(%u) leaves the bound memory", c.GetClassName(),
             RecordedAsPointer(c.m_ptr), c.m_cb);
      return ZQ_ERR_POINTER_UNRESOLVED;
    }
    cl_int status = enqueue(queue, buffer, host.ptr, waitList, c.m_event ? &event : nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s is fail(%d)", c.GetClassName(), call, status);
      return ZQ_ERR_CL_CALL;
    }
  }
  EnterHandle(playContext, c.m_event, event);
  return ZQ_OK;
}

}  // namespace ZQ
