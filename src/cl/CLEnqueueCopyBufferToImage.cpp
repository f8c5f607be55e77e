#include "cl/CLEnqueueCopyBufferToImage.h"

#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueCopyBufferToImage, CCLCommand)

u32 CCLEnqueueCopyBufferToImage::Record(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_image, size_t src_offset,
                                        const size_t* dst_origin, const size_t* region, cl_uint num_events,
                                        const cl_event* event_wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "src_offset", src_offset)) return ZQ_ERR_INVALID_PARAMETER;
  for (int i = 0; i < 3; ++i) {
    if ((dst_origin && !FitsRecorded(GetClassName(), "dst_origin", dst_origin[i])) ||
        (region && !FitsRecorded(GetClassName(), "region", region[i])))
      return ZQ_ERR_INVALID_PARAMETER;
  }
  m_command_queue = Recorded(queue);
  m_src_buffer = Recorded(src_buffer);
  m_dst_image = Recorded(dst_image);
  m_src_offset = static_cast<u32>(src_offset);
  for (int i = 0; i < 3; ++i) {
    m_dst_origin[i] = dst_origin ? static_cast<u32>(dst_origin[i]) : 0;
    m_region[i] = region ? static_cast<u32>(region[i]) : 0;
  }
  m_kEventWaitList = RecordList(event_wait_list, num_events);
  m_event = RecordedCreated(event);
  return ZQ_OK;
}

u32 CCLEnqueueCopyBufferToImage::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_command_queue, &queue, "command_queue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_mem source;
  u32 sourceTag = 0;
  if (!Resolve(playContext, m_src_buffer, &source, &sourceTag, "src_buffer")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_mem image;
  u32 imageTag = 0;
  if (!Resolve(playContext, m_dst_image, &image, &imageTag, "dst_image")) return ZQ_ERR_HANDLE_UNRESOLVED;
  const CLiveEvents waitList(playContext, m_kEventWaitList);
  cl_event event = nullptr;
  if (sourceTag == 1 || imageTag == 1) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "CCLEnqueueCopyBufferToImage: clEnqueueCopyBufferToImage can't be used with external memory");
  } else {
    const size_t origin[3] = {m_dst_origin[0], m_dst_origin[1], m_dst_origin[2]};
    const size_t region[3] = {m_region[0], m_region[1], m_region[2]};
    cl_int status = COpenCL::clEnqueueCopyBufferToImage(queue, source, image, m_src_offset, origin, region,
                                                        waitList.Count(), waitList.Data(), m_event ? &event : nullptr);
    if (status != CL_SUCCESS) {
      ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueCopyBufferToImage: clEnqueueCopyBufferToImage is fail(%d)", status);
      return ZQ_ERR_CL_CALL;
    }
  }
  EnterHandle(playContext, m_event, event);
  return ZQ_OK;
}

}  // namespace ZQ
