#include "Data.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "Debug.h"
#include "PlayContext.h"
#include "RecordKeys.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CDynamicData, CCommand)
ZQ_DEFINE_RTTI(CStaticData, CCommand)

u32 CDynamicData::Record(i32 id, void* ptr, u32 size, void* fdPtr) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!m_kRecordedRanges.Range(GetClassName(), "ptr", ptr, size, ERangeUse::kEntered, &m_ptr))
    return ZQ_ERR_INVALID_PARAMETER;
  m_id = id;
  m_size = size;
  // An fd key names a handle-map entry at play, as an object does.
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
  m_kPlayEntries.AddRange(*playContext, m_ptr, m_pHostPtr, m_size);
  if (m_fd_ptr != 0) m_kPlayEntries.SetFdEntry(*playContext, m_fd_ptr, &m_fd, m_bProtected);
  return ZQ_OK;
}

bool CDynamicData::FdHoldsRecordedSize(i32 fd, const char* caller) const {
  // Devices, pipes and directories seek to ends that are no sizes (0 for
  // /dev/null); a memfd is a regular file and a dma-buf has no file type.
  struct stat st;
  if (fstat(fd, &st) != 0 || S_ISCHR(st.st_mode) || S_ISDIR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
    return true;
  // The caller's offset is put back; a dma-buf has none but its start.
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const off_t end = lseek(fd, 0, SEEK_END);
  if (end < 0) return true;
  lseek(fd, offset >= 0 ? offset : 0, SEEK_SET);
  if (static_cast<u64>(end) >= m_size) return true;
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: fd(%d) holds %lld bytes, fewer than the recorded size(%u)", caller, fd,
         static_cast<long long>(end), m_size);
  return false;
}

u32 CStaticData::Record(const void* ptr, u32 size) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!m_kRecordedRanges.Range(GetClassName(), "ptr", ptr, size, ERangeUse::kEntered, &m_ptr))
    return ZQ_ERR_INVALID_PARAMETER;
  m_size = size;
  const u8* bytes = static_cast<const u8*>(ptr);
  m_kBuffer.assign(bytes, bytes + size);
  return ZQ_OK;
}

u32 CStaticData::Resize(u32 n) {
  m_kPlayEntries.Leave();  // the bytes may move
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
  m_kPlayEntries.AddRange(*playContext, m_ptr, m_kBuffer.data(), length);
  return ZQ_OK;
}

}  // namespace ZQ
