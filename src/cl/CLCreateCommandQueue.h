#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// clCreateCommandQueue; profiling is added at play while OpenCL profiling is on.
class CCLCreateCommandQueue : public TCLCommand<CCLCreateCommandQueue> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, cl_device_id device, u64 properties, cl_command_queue queue);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // The dump lists the queue before the properties.
  void DumpMembers(CJsonLog& json) override;

  // Listed in stream order, which is not the declaration order: the
  // properties come before the device.
  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U64("m_properties", m_properties, Dump::Pointer);
    v.U32("m_deviceId", m_deviceId, Dump::None);
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
  }

  u32 m_context = 0;
  u32 m_deviceId = 0;
  u64 m_properties = 0;
  u32 m_cmdQueue = 0;
};

}  // namespace ZQ
