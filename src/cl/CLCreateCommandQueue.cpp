#include "cl/CLCreateCommandQueue.h"

#include "Config.h"
#include "Log.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateCommandQueue, CCLCommand)

u32 CCLCreateCommandQueue::Record(cl_context context, cl_device_id device, u64 properties, cl_command_queue queue) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_deviceId = Recorded(device);
  m_properties = properties;
  m_cmdQueue = RecordedCreated(queue);
  return ZQ_OK;
}

u32 CCLCreateCommandQueue::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_device_id device;
  if (!Resolve(playContext, m_deviceId, &device, "deviceId")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_command_queue_properties properties = m_properties;
  if (CConfig::GetInstance().m_bProfileCL.load(std::memory_order_relaxed)) properties |= CL_QUEUE_PROFILING_ENABLE;
  cl_int err = CL_SUCCESS;
  cl_command_queue queue = COpenCL::clCreateCommandQueue(context, device, properties, &err);
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateCommandQueue: clCreateCommandQueue is fail(%d)", err);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_cmdQueue, queue);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateCommandQueue: cmdQueue(%p, %p)", RecordedAsPointer(m_cmdQueue),
         static_cast<void*>(queue));
  return ZQ_OK;
}

void CCLCreateCommandQueue::DumpMembers(CJsonLog& json) {
  CObject::DumpMembers(json);
  json.AddValue("DiskUsed", "%d", static_cast<int>(DiskUsed()));
  json.AddValue("m_context   ", "%p", RecordedAsPointer(m_context));
  json.AddValue("m_cmdQueue  ", "%p", RecordedAsPointer(m_cmdQueue));
  // Every queue property lies in the low 32 bits.
  json.AddValue("m_properties", "%p", RecordedAsPointer(static_cast<u32>(m_properties)));
}

}  // namespace ZQ
