#include "cl/CLEnqueueMarkerWithWaitList.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueMarkerWithWaitList, CCLCommand)

u32 CCLEnqueueMarkerWithWaitList::Record(cl_command_queue queue, cl_uint num_events, const cl_event* event_wait_list,
                                         cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueMarkerWithWaitList::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  cl_event event = nullptr;
  cl_int status =
      COpenCL::clEnqueueMarkerWithWaitList(queue, waitList.Count(), waitList.Data(), m_event ? &event : nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueMarkerWithWaitList: clEnqueueMarkerWithWaitList is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_event, event);
  return ZQ_OK;
}

}  // namespace ZQ
