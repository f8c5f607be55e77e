#include "cl/CLWaitForEvents.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLWaitForEvents, CCLCommand)

u32 CCLWaitForEvents::Record(cl_uint num_events, const cl_event* event_list) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_kEventWaitList = RecordList(event_list, num_events);
  return ZQ_OK;
}

u32 CCLWaitForEvents::Run(u32, CPlayContext* playContext) {
  CSysTraceScope section("CCLWaitForEvents");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  const CLiveEvents events(playContext, m_kEventWaitList);
  cl_int status = COpenCL::clWaitForEvents(events.Count(), events.Data());
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLWaitForEvents: clWaitForEvents is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  return ZQ_OK;
}

}  // namespace ZQ
