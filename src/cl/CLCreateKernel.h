#pragma once

#include <string>

#include "cl/CLCommand.h"

namespace ZQ {

// clCreateKernel by name from the recorded program; at play the live
// kernel's name is also kept for the profiling lines.
class CCLCreateKernel : public TCLCommand<CCLCreateKernel> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_program program, const char* kernel_name, cl_kernel kernel);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_program", m_program, Dump::Pointer);
    v.String("m_szKernelName", m_szKernelName);
    v.U32("m_kernel", m_kernel, Dump::Pointer);
  }

  u32 m_program = 0;
  std::string m_szKernelName;
  u32 m_kernel = 0;
};

}  // namespace ZQ
