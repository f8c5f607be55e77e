#include "cl/CLCreateImage.h"

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateImage, CCLCommand)

u32 CCLCreateImage::Record(cl_context context, u64 flags, const cl_image_format* format, const cl_image_desc* desc,
                           void* host_ptr, cl_mem mem) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_context = Recorded(context);
  m_flags = flags;
  m_image_format = SImageFormat();
  if (format) m_image_format = {format->image_channel_order, format->image_channel_data_type};
  m_image_desc = SImageDesc();
  if (desc) {
    m_image_desc = {desc->image_type,
                    static_cast<u32>(desc->image_width),
                    static_cast<u32>(desc->image_height),
                    static_cast<u32>(desc->image_depth),
                    static_cast<u32>(desc->image_array_size),
                    static_cast<u32>(desc->image_row_pitch),
                    static_cast<u32>(desc->image_slice_pitch),
                    desc->num_mip_levels,
                    desc->num_samples,
                    Recorded(desc->buffer)};
  }
  m_host_ptr = Recorded(host_ptr);
  m_clMem = Recorded(mem);
  CContextGlobal::GetInstance().EnterMemObject(mem);
  return ZQ_OK;
}

u32 CCLCreateImage::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  void* host = FindPlayPointer(playContext->m_mapPointerRange, m_host_ptr);
  if (!host)
    ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLCreateImage: host_ptr(%p, nullptr) is null", RecordedAsPointer(m_host_ptr));
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateImage: host_ptr(%p, %p)", RecordedAsPointer(m_host_ptr), host);

  const cl_image_format format = {m_image_format.image_channel_order, m_image_format.image_channel_data_type};
  cl_image_desc desc = {};
  desc.image_type = m_image_desc.image_type;
  desc.image_width = m_image_desc.image_width;
  desc.image_height = m_image_desc.image_height;
  desc.image_depth = m_image_desc.image_depth;
  desc.image_array_size = m_image_desc.image_array_size;
  desc.image_row_pitch = m_image_desc.image_row_pitch;
  desc.image_slice_pitch = m_image_desc.image_slice_pitch;
  desc.num_mip_levels = m_image_desc.num_mip_levels;
  desc.num_samples = m_image_desc.num_samples;
  // A buffer that no command created is passed as none; the driver decides.
  desc.buffer = ResolveHandle<cl_mem>(playContext->m_mapHandle, m_image_desc.buffer);

  cl_int err = CL_SUCCESS;
  cl_mem image = COpenCL::clCreateImage(context, m_flags, &format, &desc, host, &err);
  if (err != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLCreateImage: clCreateImage is fail(%d)", err);
    return ZQ_ERR_CL_CALL;
  }
  EnterHandle(playContext, m_clMem, image);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CCLCreateImage: clmem(%p, %p)", RecordedAsPointer(m_clMem), static_cast<void*>(image));
  return ZQ_OK;
}

}  // namespace ZQ
