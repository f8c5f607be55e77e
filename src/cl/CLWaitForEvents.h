#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clWaitForEvents on the live events of the recorded list. Needs no queue,
// so it never fails a lookup: unknown events are passed as NULL and the
// driver decides.
class CCLWaitForEvents : public TCLCommand<CCLWaitForEvents> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_uint num_events, const cl_event* event_list);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
  }

  std::vector<u32> m_kEventWaitList;
};

}  // namespace ZQ
