#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueUnmapMemObject of a mapping made at play; the recorded range
// loses one reference.
class CCLEnqueueUnmapMemObject : public TCLCommand<CCLEnqueueUnmapMemObject> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_mem memobj, void* mapped_ptr, cl_uint num_events,
             const cl_event* event_wait_list, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  u32 m_clMem = 0;
  // The recorded mapped address given back.
  u32 m_ptr = 0;
  std::vector<u32> m_kEventWaitList;
  // 0 when the call asked for no event.
  u32 m_event = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
