#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clCreateImage. The description's buffer is a recorded memory object.
class CCLCreateImage : public TCLCommand<CCLCreateImage> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  struct SImageFormat {
    u32 image_channel_order = 0;
    u32 image_channel_data_type = 0;
  };
  // cl_image_desc with its sizes and buffer as recorded 32-bit words.
  struct SImageDesc {
    u32 image_type = 0;
    u32 image_width = 0;
    u32 image_height = 0;
    u32 image_depth = 0;
    u32 image_array_size = 0;
    u32 image_row_pitch = 0;
    u32 image_slice_pitch = 0;
    u32 num_mip_levels = 0;
    u32 num_samples = 0;
    u32 buffer = 0;
  };

  u32 Record(cl_context context, u64 flags, const cl_image_format* format, const cl_image_desc* desc, void* host_ptr,
             cl_mem mem);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  // Keys pad to 38 characters, the length of the longest.
  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U64("m_flags", m_flags, Dump::Hex64);
    v.U32("m_image_format.image_channel_order", m_image_format.image_channel_order, Dump::Dec);
    v.U32("m_image_format.image_channel_data_type", m_image_format.image_channel_data_type, Dump::Dec);
    v.U32("m_image_desc.image_type", m_image_desc.image_type, Dump::Dec);
    v.U32("m_image_desc.image_width", m_image_desc.image_width, Dump::Dec);
    v.U32("m_image_desc.image_height", m_image_desc.image_height, Dump::Dec);
    v.U32("m_image_desc.image_depth", m_image_desc.image_depth, Dump::Dec);
    v.U32("m_image_desc.image_array_size", m_image_desc.image_array_size, Dump::Dec);
    v.U32("m_image_desc.image_row_pitch", m_image_desc.image_row_pitch, Dump::Dec);
    v.U32("m_image_desc.image_slice_pitch", m_image_desc.image_slice_pitch, Dump::Dec);
    v.U32("m_image_desc.num_mip_levels", m_image_desc.num_mip_levels, Dump::Dec);
    v.U32("m_image_desc.num_samples", m_image_desc.num_samples, Dump::Dec);
    v.U32("m_image_desc.buffer", m_image_desc.buffer, Dump::Pointer);
    v.U32("m_host_ptr", m_host_ptr, Dump::Pointer);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
  }

  u32 m_context = 0;
  u64 m_flags = 0;
  SImageFormat m_image_format;
  SImageDesc m_image_desc;
  u32 m_host_ptr = 0;
  u32 m_clMem = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
