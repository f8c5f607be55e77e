#pragma once

#include <CL/cl_ext.h>

#include <vector>

#include "cl/CLCommand.h"

namespace ZQ {

// clImportMemoryARM. A dma-buf import takes the fd bound at play under the
// recorded fd key; the memory it makes carries tag 1.
class CCLImportMemory : public TCLCommand<CCLImportMemory> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  u32 Record(cl_context context, u64 flags, const cl_import_properties_arm* properties, void* memory, size_t size,
             cl_mem mem);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_context", m_context, Dump::Pointer);
    v.U64("m_flags", m_flags, Dump::Hex64);
    v.Words("m_kProperties", m_kProperties, Dump::None);
    v.U32("m_memory", m_memory, Dump::Pointer);
    v.U32("m_size", m_size, Dump::Dec);
    v.U32("m_clMem", m_clMem, Dump::Pointer);
  }

  u32 m_context = 0;
  u64 m_flags = 0;
  // Keys as recorded, values as their low 32 bits; the list is rebuilt at
  // native width for the driver.
  std::vector<u32> m_kProperties;
  // The recorded fd variable's address (dma-buf), the key of a bound fd in
  // the handle map; or the recorded host address, found in the pointer ranges.
  u32 m_memory = 0;
  u32 m_size = 0;
  u32 m_clMem = 0;

 private:
  bool IsDmaBuf() const;
};

}  // namespace ZQ
