#include "MemoryCopy.h"

#include <chrono>
#include <cstring>

#include "Config.h"
#include "Debug.h"
#include "Job.h"
#include "PlayContext.h"
#include "RecordKeys.h"
#include "ThreadJobQ.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CMemoryCopy, CCommand)

namespace {

// Bytes from one side's start to one past the highest byte it touches; 0
// when the copy touches nothing.
u64 Extent(u32 copyLength, const u32 stride[4], const u32 dimension[4]) {
  if (copyLength == 0) return 0;
  u64 reach = copyLength;
  for (int k = 0; k < 4; ++k) {
    if (dimension[k] == 0) return 0;
    const u64 span = u64{dimension[k] - 1} * stride[k];
    if (span > ~u64{0} - reach) return ~u64{0};
    reach += span;
  }
  return reach;
}

i64 SteadyNowNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool ProfilingOn() { return CConfig::GetInstance().m_bProfileCL.load(std::memory_order_relaxed) != 0; }

}  // namespace

// The highest byte is copyLength - 1 + the sum of (count - 1) * stride. Each
// term is below 2^64 and is compared with what is left before it is added,
// so nothing wraps.
bool StridedCopyFits(u64 room, u32 copyLength, const u32 stride[4], const u32 dimension[4]) {
  u64 reach = copyLength;
  if (reach > room) return false;
  for (int k = 0; k < 4; ++k) {
    const u64 span = u64{dimension[k] - 1} * stride[k];
    if (span > room - reach) return false;
    reach += span;
  }
  return true;
}

bool StridedCopyWritesWithin(u64 room, u32 copyLength, const u32 dimension[4]) {
  const u64 work = room > ~u64{0} / kCopyWorkMultiple ? ~u64{0} : room * kCopyWorkMultiple;
  u64 total = copyLength;
  if (total > work) return false;
  for (int k = 0; k < 4; ++k) {
    if (total > work / dimension[k]) return false;
    total *= dimension[k];
  }
  return true;
}

u32 CMemoryCopy::Record(void* dst, const void* src, u32 copyLength, const u32 dstStride[4], const u32 srcStride[4],
                        const u32 dimension[4]) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!m_kRecordedRanges.Range(GetClassName(), "dst", dst, Extent(copyLength, dstStride, dimension),
                               ERangeUse::kTranslated, &m_pDst) ||
      !m_kRecordedRanges.Range(GetClassName(), "src", src, Extent(copyLength, srcStride, dimension),
                               ERangeUse::kTranslated, &m_pSrc))
    return ZQ_ERR_INVALID_PARAMETER;
  m_copyLength = copyLength;
  std::memcpy(m_dstStride, dstStride, sizeof(m_dstStride));
  std::memcpy(m_srcStride, srcStride, sizeof(m_srcStride));
  std::memcpy(m_dimension, dimension, sizeof(m_dimension));
  return ZQ_OK;
}

u32 CMemoryCopy::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  // Without a play context (a run of the object-model interface) neither
  // address translates.
  const SHostPointer dst = FindHostPointer(playContext, m_pDst);
  const SHostPointer src = FindHostPointer(playContext, m_pSrc);
  const u32* D = m_dstStride;
  const u32* S = m_srcStride;
  const u32* C = m_dimension;
  ZQ_LOG(ZQ_LOG_INFO, nullptr,
         "CMemoryCopy:             \n             \t pDst        (%p, %p)             \n             \t pSrc       "
         " (%p, %p)             \n             \t copyLength  (%zu)                \n             \t dstStride   "
         "(%zu, %zu, %zu, %zu) \n             \t srcStride   (%zu, %zu, %zu, %zu) \n             \t dimension   "
         "(%zu, %zu, %zu, %zu) \n",
         RecordedAsPointer(m_pDst), static_cast<void*>(dst.ptr), RecordedAsPointer(m_pSrc), static_cast<void*>(src.ptr),
         size_t{m_copyLength}, size_t{D[0]}, size_t{D[1]}, size_t{D[2]}, size_t{D[3]}, size_t{S[0]}, size_t{S[1]},
         size_t{S[2]}, size_t{S[3]}, size_t{C[0]}, size_t{C[1]}, size_t{C[2]}, size_t{C[3]});
  if (!dst.ptr || !src.ptr) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CMemoryCopy: pDst(%p) or pSrc(%p) is null", static_cast<void*>(dst.ptr),
           static_cast<void*>(src.ptr));
    return ZQ_OK;
  }

  // The strides and counts come from the stream: a copy that would reach
  // past either bound range, or move far more than the destination holds,
  // is refused whole.
  const bool touchesNothing = m_copyLength == 0 || C[0] == 0 || C[1] == 0 || C[2] == 0 || C[3] == 0;
  if (!touchesNothing &&
      (!StridedCopyFits(dst.room, m_copyLength, D, C) || !StridedCopyFits(src.room, m_copyLength, S, C))) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CMemoryCopy: copy from %p to %p leaves the bound memory", RecordedAsPointer(m_pSrc),
           RecordedAsPointer(m_pDst));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }
  if (!touchesNothing && !StridedCopyWritesWithin(dst.room, m_copyLength, C)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CMemoryCopy: copy to %p moves more than %llu times the %llu bytes bound there",
           RecordedAsPointer(m_pDst), static_cast<unsigned long long>(kCopyWorkMultiple),
           static_cast<unsigned long long>(dst.room));
    return ZQ_ERR_POINTER_UNRESOLVED;
  }

  // Read whether or not profiling is on: it may be switched on meanwhile.
  const i64 t0 = SteadyNowNs();
  if (!touchesNothing) {
    // Elements that follow each other on both sides are copied as one run.
    // memmove: a damaged stream may make the two areas overlap.
    size_t run = m_copyLength;
    u32 inner = C[0];
    if (D[0] == m_copyLength && S[0] == m_copyLength) {
      run *= C[0];
      inner = 1;
    }
    for (u32 i3 = 0; i3 < C[3]; ++i3) {
      for (u32 i2 = 0; i2 < C[2]; ++i2) {
        for (u32 i1 = 0; i1 < C[1]; ++i1) {
          u8* d = dst.ptr + size_t{i3} * D[3] + size_t{i2} * D[2] + size_t{i1} * D[1];
          const u8* s = src.ptr + size_t{i3} * S[3] + size_t{i2} * S[2] + size_t{i1} * S[1];
          for (u32 i0 = 0; i0 < inner; ++i0) std::memmove(d + size_t{i0} * D[0], s + size_t{i0} * S[0], run);
        }
      }
    }
  }
  if (ProfilingOn()) {
    const i64 t1 = SteadyNowNs();
    const float ms = static_cast<float>(static_cast<double>(t1 - t0) / 1e9 * 1000.0);
    CThreadJobQ::GetInstance().Push(new CProfileDataJob("MemoryCopy", ms));
  }
  return ZQ_OK;
}

}  // namespace ZQ
