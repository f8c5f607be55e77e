#pragma once

#include "cl/CLCommand.h"

namespace ZQ {

// One launch of the kernel that CCLPrepareMemoryCopy built under the same
// kernel key: copyLength bytes per run, over a range of dimension x, y, z
// work items with dimension w runs each.
class CCLEnqueueMemoryCopy : public TCLCommand<CCLEnqueueMemoryCopy> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  // A null array records four zeros.
  u32 Record(cl_command_queue queue, cl_kernel kernel, cl_bool blocking, cl_mem dst, cl_mem src, u32 copyLength,
             const u32* dstStride, const u32* srcStride, const u32* dimension);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_kernel", m_kernel, Dump::Pointer);
    v.U32("m_bBlocking", m_bBlocking, Dump::Bool);
    v.U32("m_dstMem", m_dstMem, Dump::Pointer);
    v.U32("m_srcMem", m_srcMem, Dump::Pointer);
    v.U32("m_copyLength", m_copyLength, Dump::Unsigned);
    v.Array("m_dstStride", m_dstStride, 4, Dump::Sizes);
    v.Array("m_srcStride", m_srcStride, 4, Dump::Sizes);
    v.Array("m_dimension", m_dimension, 4, Dump::Sizes);
  }

  u32 m_cmdQueue = 0;
  u32 m_kernel = 0;
  u32 m_bBlocking = 0;
  u32 m_dstMem = 0;
  u32 m_srcMem = 0;
  u32 m_copyLength = 0;
  // Byte strides and counts for x, y, z and w.
  u32 m_dstStride[4] = {0, 0, 0, 0};
  u32 m_srcStride[4] = {0, 0, 0, 0};
  u32 m_dimension[4] = {0, 0, 0, 0};

 private:
  u32 CheckBounds(cl_mem dst, cl_mem src) const;
  u32 SetArguments(cl_kernel kernel, cl_mem dst, cl_mem src);
};

}  // namespace ZQ
