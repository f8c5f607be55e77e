#include "cl/CLCreateImage.h"

#include <algorithm>

#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLCreateImage, CCLCommand)

namespace {
constexpr u64 kUnbounded = ~u64{0};

u64 Mul(u64 a, u64 b) {
  u64 product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kUnbounded : product;
}
u64 Add(u64 a, u64 b) {
  u64 sum = 0;
  return __builtin_add_overflow(a, b, &sum) ? kUnbounded : sum;
}
u64 AllButOne(u32 count) { return count ? count - 1 : 0; }

// Bytes of one pixel; 0 for a format the table does not know. An x channel
// is padding that takes its place in memory.
u64 ElementSize(u32 order, u32 type) {
  switch (type) {
    case CL_UNORM_SHORT_565:
    case CL_UNORM_SHORT_555: return 2;
    case CL_UNORM_INT_101010: return 4;
    case CL_UNORM_INT24: return order == CL_DEPTH || order == CL_DEPTH_STENCIL ? 4 : 0;
    default: break;
  }
  u64 channel = 0;
  switch (type) {
    case CL_SNORM_INT8:
    case CL_UNORM_INT8:
    case CL_SIGNED_INT8:
    case CL_UNSIGNED_INT8: channel = 1; break;
    case CL_SNORM_INT16:
    case CL_UNORM_INT16:
    case CL_SIGNED_INT16:
    case CL_UNSIGNED_INT16:
    case CL_HALF_FLOAT: channel = 2; break;
    case CL_SIGNED_INT32:
    case CL_UNSIGNED_INT32:
    case CL_FLOAT: channel = 4; break;
    default: return 0;
  }
  switch (order) {
    case CL_R:
    case CL_A:
    case CL_INTENSITY:
    case CL_LUMINANCE:
    case CL_DEPTH: return channel;
    case CL_RG:
    case CL_RA:
    case CL_Rx: return 2 * channel;
    case CL_RGB:
    case CL_RGx:
    case CL_sRGB: return 3 * channel;
    case CL_RGBA:
    case CL_BGRA:
    case CL_ARGB:
    case CL_ABGR:
    case CL_RGBx:
    case CL_sRGBx:
    case CL_sRGBA:
    case CL_sBGRA: return 4 * channel;
    // 32-bit float depth beside 8-bit stencil, padded to 8 bytes.
    case CL_DEPTH_STENCIL: return type == CL_FLOAT ? 8 : 0;
    default: return 0;
  }
}

// The host bytes the driver reads or uses from host_ptr: from the first
// pixel to the last, at the given pitches or the packed ones. Unbounded for
// what the table cannot size, so that such a pointer is never passed.
u64 HostExtent(const CCLCreateImage::SImageFormat& format, const CCLCreateImage::SImageDesc& desc) {
  const u64 element = ElementSize(format.image_channel_order, format.image_channel_data_type);
  if (element == 0) return kUnbounded;
  const u64 row = Mul(desc.image_width, element);
  const u64 rowPitch = std::max<u64>(desc.image_row_pitch, row);
  const bool is1DArray = desc.image_type == CL_MEM_OBJECT_IMAGE1D_ARRAY;
  const u64 slicePitch = std::max<u64>(desc.image_slice_pitch, is1DArray ? rowPitch : Mul(rowPitch, desc.image_height));
  switch (desc.image_type) {
    case CL_MEM_OBJECT_IMAGE1D:
    case CL_MEM_OBJECT_IMAGE1D_BUFFER: return row;
    case CL_MEM_OBJECT_IMAGE2D: return Add(Mul(AllButOne(desc.image_height), rowPitch), row);
    case CL_MEM_OBJECT_IMAGE1D_ARRAY: return Add(Mul(AllButOne(desc.image_array_size), slicePitch), row);
    case CL_MEM_OBJECT_IMAGE2D_ARRAY:
      return Add(Add(Mul(AllButOne(desc.image_array_size), slicePitch), Mul(AllButOne(desc.image_height), rowPitch)),
                 row);
    case CL_MEM_OBJECT_IMAGE3D:
      return Add(Add(Mul(AllButOne(desc.image_depth), slicePitch), Mul(AllButOne(desc.image_height), rowPitch)), row);
    default: return kUnbounded;
  }
}
}  // namespace

u32 CCLCreateImage::Record(cl_context context, u64 flags, const cl_image_format* format, const cl_image_desc* desc,
                           void* host_ptr, cl_mem mem) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (desc && (!FitsRecorded(GetClassName(), "image_width", desc->image_width) ||
               !FitsRecorded(GetClassName(), "image_height", desc->image_height) ||
               !FitsRecorded(GetClassName(), "image_depth", desc->image_depth) ||
               !FitsRecorded(GetClassName(), "image_array_size", desc->image_array_size) ||
               !FitsRecorded(GetClassName(), "image_row_pitch", desc->image_row_pitch) ||
               !FitsRecorded(GetClassName(), "image_slice_pitch", desc->image_slice_pitch)))
    return CContextGlobal::GetInstance().RefuseMemObject(mem);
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
  // Host memory of a format the table cannot size is recorded as an address.
  const u64 extent = HostExtent(m_image_format, m_image_desc);
  if (extent == kUnbounded) {
    m_host_ptr = m_kRecordedRanges.Address(host_ptr);
  } else if (!m_kRecordedRanges.Range(GetClassName(), "host_ptr", host_ptr, extent, ERangeUse::kTranslated,
                                      &m_host_ptr)) {
    return CContextGlobal::GetInstance().RefuseMemObject(mem);
  }
  m_clMem = RecordedCreated(mem);
  CContextGlobal::GetInstance().EnterMemObject(mem);
  return ZQ_OK;
}

u32 CCLCreateImage::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_context context;
  if (!Resolve(playContext, m_context, &context, "context")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // Bound memory counts only when it holds the whole image: the driver
  // would reach past it otherwise.
  const SHostPointer bound = FindHostPointer(playContext, m_host_ptr);
  void* host = bound.ptr && HostExtent(m_image_format, m_image_desc) <= bound.room ? bound.ptr : nullptr;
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
