#pragma once

#include <vector>

#include "Memory.h"
#include "cl/CLCommand.h"

namespace ZQ {

// clCreateProgramWithBinary with one driver binary per device kept; at play
// the program is created again from them in the live context.
class CCLCreateProgramWithBinary : public TCLCommand<CCLCreateProgramWithBinary> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, cl_uint num_devices, const cl_device_id* device_list, const size_t* lengths,
             const unsigned char** binaries, cl_program program);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // The dump shows the program before the binaries, unlike the stream.
  void DumpMembers(CJsonLog& json) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.Words("m_kDeviceList", m_kDeviceList, Dump::None);
    v.Blobs("m_binaries", m_binaries);
    v.U32("m_program", m_program, Dump::Pointer);
  }

  u32 m_context = 0;
  std::vector<u32> m_kDeviceList;
  // One binary per device of m_kDeviceList, in the same order.
  std::vector<ByteVector> m_binaries;
  u32 m_program = 0;
};

}  // namespace ZQ
