#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueMarker on the recorded queue; the marker's event is entered
// under the recorded one.
class CCLEnqueueMarker : public TCLCommand<CCLEnqueueMarker> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  u32 m_event = 0;
};

}  // namespace ZQ
