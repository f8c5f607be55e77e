#pragma once

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clCreateKernelsInProgram; the live kernels are entered under the recorded
// ones by position, so the live program must yield them in the same order.
class CCLCreateKernelsInProgram : public TCLCommand<CCLCreateKernelsInProgram> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_program program, cl_uint num_kernels, const cl_kernel* kernels);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_program", m_program, Dump::Pointer);
    v.Words("m_kernels", m_kernels, Dump::Pointers);
  }

  u32 m_program = 0;
  // Empty when the call only asked for the number of kernels.
  std::vector<u32> m_kernels;
};

}  // namespace ZQ
