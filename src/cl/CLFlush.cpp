#include "cl/CLFlush.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLFlush, CCLCommand)

u32 CCLFlush::Record(cl_command_queue queue) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  return ZQ_OK;
}

u32 CCLFlush::Run(u32, CPlayContext* playContext) {
  CSysTraceScope section("CCLFlush");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // In finish-after-flush mode this is the status of the finish.
  cl_int status = COpenCL::clFlush(queue);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLFlush: clFlush is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  return ZQ_OK;
}

}  // namespace ZQ
