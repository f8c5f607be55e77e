// A recorded four-dimensional strided copy between two host areas, done on
// the host at play time through the play context's pointer ranges.
#pragma once

#include "Command.h"
#include "Fields.h"
#include "RecordKeys.h"

namespace ZQ {

// Bounds of a strided copy whose length, strides and counts come from a
// stream: the host copy and the device copy kernel ask both, and only when
// the length and every count are non-zero.
// Whether every byte one side touches lies within room bytes of its start.
bool StridedCopyFits(u64 room, u32 copyLength, const u32 stride[4], const u32 dimension[4]);
// Strides below the length (0 among them) let runs land on each other: such
// a copy runs as recorded, element after element, as long as the bytes it
// moves stay within this many times the destination's size. Only this bounds
// its work by the memory it writes.
constexpr u64 kCopyWorkMultiple = 16;
// Whether the runs together move no more than kCopyWorkMultiple times room
// bytes.
bool StridedCopyWritesWithin(u64 room, u32 copyLength, const u32 dimension[4]);

class CMemoryCopy : public TFielded<CMemoryCopy, CCommand> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CObject* Clone() const override { return new CMemoryCopy(*this); }
  // Records dst and src with the areas the copy touches as host ranges; the
  // arrays run from the innermost [0] to the outermost [3] dimension.
  u32 Record(void* dst, const void* src, u32 copyLength, const u32 dstStride[4], const u32 srcStride[4],
             const u32 dimension[4]);
  // 0, or 22 when the copy would leave a bound range or write more bytes
  // than the destination's range holds (nothing is copied then).
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  static const char* Category(const char* method) { return MethodCategory(method); }
  template <class V>
  void Fields(V& v) {
    v.U32("m_pDst", m_pDst, Dump::Pointer);
    v.U32("m_pSrc", m_pSrc, Dump::Pointer);
    v.U32("m_copyLength", m_copyLength, Dump::Unsigned);
    v.Array("m_dstStride", m_dstStride, 4, Dump::Sizes);
    v.Array("m_srcStride", m_srcStride, 4, Dump::Sizes);
    v.Array("m_dimension", m_dimension, 4, Dump::Sizes);
  }

  u32 m_pDst = 0;
  u32 m_pSrc = 0;
  u32 m_copyLength = 0;
  u32 m_dstStride[4] = {0, 0, 0, 0};
  u32 m_srcStride[4] = {0, 0, 0, 0};
  u32 m_dimension[4] = {0, 0, 0, 0};
  // The keys of both areas, held while the copy lives.
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
