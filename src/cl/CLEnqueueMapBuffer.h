#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueMapBuffer; the recorded mapped range then leads to the live
// mapping, so later commands reach it through their recorded addresses.
class CCLEnqueueMapBuffer : public TCLCommand<CCLEnqueueMapBuffer> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_mem buffer, cl_bool blocking, cl_map_flags map_flags, size_t offset,
             size_t size, cl_uint num_events, const cl_event* event_wait_list, cl_event event, void* mapped_ptr);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
    v.U32("m_bBlockingRead", m_bBlockingRead, Dump::Bool);
    // Every OpenCL map flag lies in the low word, which is all the dump shows.
    v.U64("m_map_flags", m_map_flags, Dump::Hex);
    v.U32("m_offset", m_offset, Dump::Dec);
    v.U32("m_cb", m_cb, Dump::Dec);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  u32 m_clMem = 0;
  u32 m_bBlockingRead = 0;
  u64 m_map_flags = 0;
  u32 m_offset = 0;
  u32 m_cb = 0;
  std::vector<u32> m_kEventWaitList;
  // 0 when the call asked for no event.
  u32 m_event = 0;
  // The address the map returned while recording.
  u32 m_ptr = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
