#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clSVMAlloc; the recorded allocation's range then leads to the live one.
class CCLSVMAlloc : public TCLCommand<CCLSVMAlloc> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, u64 flags, size_t size, cl_uint alignment, void* svm_ptr);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    // Every OpenCL flag lies in the low word, which is all the dump shows.
    v.U64("m_flags", m_flags, Dump::Hex);
    v.U32("m_size", m_size, Dump::Dec);
    v.U32("m_alignment", m_alignment, Dump::Unsigned);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
  }

  u32 m_context = 0;
  u64 m_flags = 0;
  u32 m_size = 0;
  u32 m_alignment = 0;
  // The address the allocation returned while recording; 0 for none.
  u32 m_ptr = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
