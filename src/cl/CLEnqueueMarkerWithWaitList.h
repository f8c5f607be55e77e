#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueMarkerWithWaitList on the recorded queue, the recorded events
// of the wait list translated to live ones.
class CCLEnqueueMarkerWithWaitList : public TCLCommand<CCLEnqueueMarkerWithWaitList> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_uint num_events, const cl_event* event_wait_list, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  std::vector<u32> m_kEventWaitList;
  // 0 when the call asked for no event.
  u32 m_event = 0;
};

}  // namespace ZQ
