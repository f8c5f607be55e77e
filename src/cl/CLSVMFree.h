#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clSVMFree of an allocation made at play; its range goes whole.
class CCLSVMFree : public TCLCommand<CCLSVMFree> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, void* svm_ptr);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
  }

  u32 m_context = 0;
  u32 m_ptr = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
