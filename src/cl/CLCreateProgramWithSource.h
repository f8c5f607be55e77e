#pragma once

#include <string>
#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {
class CCLCreateProgramWithBinary;

// clCreateProgramWithSource with the sources kept; at play the program is
// created again in the live context.
class CCLCreateProgramWithSource : public TCLCommand<CCLCreateProgramWithSource> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, cl_uint count, const char** strings, const size_t* lengths, cl_program program);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // Records into out the driver's binaries of the recorded program, which
  // must still be alive in this process; 24 when it cannot be queried.
  u32 ToBinaryCommand(CCLCreateProgramWithBinary& out);

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U32("m_string", m_string, Dump::Pointer);
    v.Strings("m_kSources", m_kSources, Dump::None);
    v.U32("m_program", m_program, Dump::Pointer);
  }

  u32 m_context = 0;
  u32 m_string = 0;
  std::vector<std::string> m_kSources;
  u32 m_program = 0;
  // Not saved: the live program, for ToBinaryCommand; a 64-bit recording
  // keeps only its key. Null in a command that was loaded rather than
  // recorded here.
  cl_program m_liveProgram = nullptr;
  // The keys its host values lie in, held while it lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
