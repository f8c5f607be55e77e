#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clSetKernelArg. The kind of argument is decided at record time: a value
// naming a recorded memory object keeps that object (m_clMem) and is
// translated at play; any other value keeps its bytes; a NULL value is
// local memory of m_size bytes.
class CCLSetKernelArg : public TCLCommand<CCLSetKernelArg> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_kernel kernel, cl_uint arg_index, size_t arg_size, const void* arg_value);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_kernel", m_kernel, Dump::Pointer);
    v.U32("m_index", m_index, Dump::Dec);
    v.U32("m_size", m_size, Dump::Dec);
    v.Bytes("m_kBuffer", m_kBuffer, Dump::Address);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
  }

  u32 m_kernel = 0;
  u32 m_index = 0;
  // As recorded: a memory object counts the recording process's handle
  // size, 4 on the 32-bit target.
  u32 m_size = 0;
  // Before the bytes, so that the four words leave no padding in front of
  // the pointer-aligned list: the object stays a heap size class smaller.
  u32 m_clMem = 0;
  CSmallBytes m_kBuffer;
  // Play only, not saved: the live memory object of the last run, whose
  // address is the argument value handed to the driver.
  cl_mem m_playMem = nullptr;
};

}  // namespace ZQ
