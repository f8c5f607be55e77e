#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clFlush on the recorded queue; in finish-after-flush mode the binding's
// flush hook makes it wait for the queue as well.
class CCLFlush : public TCLCommand<CCLFlush> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
};

}  // namespace ZQ
