#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueSVMMap of an allocation made at play. The ranges stay as the
// allocation entered them.
class CCLEnqueueSVMMap : public TCLCommand<CCLEnqueueSVMMap> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_command_queue queue, cl_bool blocking_map, u64 flags, void* svm_ptr, size_t size, cl_uint num_events,
             const cl_event* wait_list, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_bBlockinMap", m_bBlockinMap, Dump::Bool);
    // Every OpenCL map flag lies in the low word, which is all the dump shows.
    v.U64("m_flags", m_flags, Dump::Hex);
    v.U32("m_svm_ptr", m_svm_ptr, Dump::Pointer);
    v.U32("m_size", m_size, Dump::Dec);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  u32 m_bBlockinMap = 0;
  u64 m_flags = 0;
  u32 m_svm_ptr = 0;
  u32 m_size = 0;
  std::vector<u32> m_kEventWaitList;
  // 0 when the call asked for no event.
  u32 m_event = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
