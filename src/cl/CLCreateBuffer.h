#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clCreateBuffer. At play a buffer recorded over bound host memory is made
// over the live memory; any other is working memory, imported from a fresh
// dma-buf fd when the play context has the fd callbacks.
class CCLCreateBuffer : public TCLCommand<CCLCreateBuffer> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, u64 flags, size_t size, void* host_ptr, cl_mem mem);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U64("m_flags", m_flags, Dump::Hex64);
    v.U32("m_size", m_size, Dump::Dec);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
  }

  u32 m_context = 0;
  u64 m_flags = 0;
  u32 m_size = 0;
  u32 m_ptr = 0;
  u32 m_clMem = 0;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;

 private:
  u32 RunWithFd(CPlayContext* playContext, cl_context context);
  u32 Create(CPlayContext* playContext, cl_context context, void* hostPtr);
};

}  // namespace ZQ
