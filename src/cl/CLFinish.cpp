#include "cl/CLFinish.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLFinish, CCLCommand)

u32 CCLFinish::Record(cl_command_queue queue) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_cmdQueue = Recorded(queue);
  return ZQ_OK;
}

u32 CCLFinish::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_int status = COpenCL::clFinish(queue);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLFinish: clFinish is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  return ZQ_OK;
}

}  // namespace ZQ
