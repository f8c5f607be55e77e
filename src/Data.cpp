#include "Data.h"

#include <algorithm>

#include "Debug.h"
#include "PlayContext.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CDynamicData, CCommand)
ZQ_DEFINE_RTTI(CStaticData, CCommand)

u32 CDynamicData::Record(i32 id, void* ptr, u32 size, void* fdPtr) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_id = id;
  m_ptr = Recorded(ptr);
  m_size = size;
  m_fd_ptr = Recorded(fdPtr);
  return ZQ_OK;
}

u32 CDynamicData::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CDynamicData: ptr(%p, %p), size(%u)", RecordedAsPointer(m_ptr), m_pHostPtr, m_size);
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "CDynamicData: fd (%p, %d, %p), bProtected(%d)", RecordedAsPointer(m_fd_ptr), m_fd,
         static_cast<void*>(&m_fd), m_bProtected);
  // A run of the object-model interface has nothing to enter the binding into.
  if (!playContext) return ZQ_OK;
  // Also unbound: the range then translates to null, which its users report.
  AddPointerRange(playContext->m_mapPointerRange, m_ptr, m_pHostPtr, m_size);
  if (m_fd_ptr != 0) SetHandleEntry(playContext->m_mapHandle, m_fd_ptr, &m_fd, m_bProtected, EHandleKind::Fd);
  return ZQ_OK;
}

u32 CStaticData::Record(const void* ptr, u32 size) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  m_ptr = Recorded(ptr);
  m_size = size;
  const u8* bytes = static_cast<const u8*>(ptr);
  m_kBuffer.assign(bytes, bytes + size);
  return ZQ_OK;
}

u32 CStaticData::Resize(u32 n) {
  m_kBuffer.resize(n, 0);
  return ZQ_OK;
}

u32 CStaticData::Run(u32, CPlayContext* playContext) {
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  ZQ_LOG(ZQ_LOG_INFO, nullptr, "StaticData: ptr(%p, %p), size(%u)", RecordedAsPointer(m_ptr),
         static_cast<void*>(m_kBuffer.data()), m_size);
  if (!playContext) return ZQ_OK;
  // A loaded or resized buffer may be shorter than the recorded size.
  u32 length = std::min(m_size, static_cast<u32>(m_kBuffer.size()));
  AddPointerRange(playContext->m_mapPointerRange, m_ptr, m_kBuffer.data(), length);
  return ZQ_OK;
}

}  // namespace ZQ
