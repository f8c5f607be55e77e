#include "cl/CLEnqueueMarker.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueMarker, CCLCommand)

u32 CCLEnqueueMarker::Record(cl_command_queue queue, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueMarker::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // clEnqueueMarker requires its event out-parameter.
  cl_event event = nullptr;
  cl_int status = COpenCL::clEnqueueMarker(queue, &event);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMarker: clEnqueueMarker is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  if (m_event) {
    EnterHandle(playContext, m_event, event);
  } else if (event) {
    // Recorded without an event: nothing could ever name this one.
    COpenCL::clReleaseEvent(event);
  }
  return ZQ_OK;
}

}  // namespace ZQ
