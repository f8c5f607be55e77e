#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueCopyBufferToImage between two recorded memory objects.
class CCLEnqueueCopyBufferToImage : public TCLCommand<CCLEnqueueCopyBufferToImage> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_mem src_buffer, cl_mem dst_image, size_t src_offset, const size_t* dst_origin,
             const size_t* region, cl_uint num_events, const cl_event* event_wait_list, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_command_queue", m_command_queue, Dump::Pointer);
    v.U32("m_src_buffer", m_src_buffer, Dump::Pointer);
    v.U32("m_dst_image", m_dst_image, Dump::Pointer);
    v.U32("m_src_offset", m_src_offset, Dump::Dec);
    v.Array("m_dst_origin", m_dst_origin, 3, Dump::Triple);
    v.Array("m_region", m_region, 3, Dump::Triple);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_command_queue = 0;
  u32 m_src_buffer = 0;
  u32 m_dst_image = 0;
  u32 m_src_offset = 0;
  // x, y, z of the origin in the image.
  u32 m_dst_origin[3] = {};
  // Width, height, depth.
  u32 m_region[3] = {};
  std::vector<u32> m_kEventWaitList;
  // 0 when the call asked for no event.
  u32 m_event = 0;
};

}  // namespace ZQ
