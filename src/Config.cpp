#include "Config.h"

#include "Debug.h"
#include "Guard.h"
#include "zq_config.h"

namespace ZQ {

void CConfig::AppendProfileLine(std::string line) {
  std::lock_guard<std::mutex> lock(m_kProfileMutex);
  m_kProfileLog.Append(std::move(line));
}

void CConfig::StartProfile() {
  m_bProfileCL.store(1, std::memory_order_relaxed);
  std::lock_guard<std::mutex> lock(m_kProfileMutex);
  m_kProfileLog.Clear();
}

bool CConfig::EndProfile(const char* path) {
  m_bProfileCL.store(0, std::memory_order_relaxed);
  // Held across save and clear, so that each line is either in the file or
  // still in the log for the next start to discard.
  std::lock_guard<std::mutex> lock(m_kProfileMutex);
  bool saved = m_kProfileLog.SaveToFile(path);
  m_kProfileLog.Clear();
  return saved;
}

std::vector<std::string> CConfig::ProfileLines() {
  std::lock_guard<std::mutex> lock(m_kProfileMutex);
  return m_kProfileLog.Lines();
}

}  // namespace ZQ

using ZQ::CConfig;

extern "C" {

ZQ_API uint32_t ZQConfig_EnableRecord(uint8_t enable) try {
  CConfig::GetInstance().m_bRecordEnable.store(enable, std::memory_order_relaxed);
  return ZQ::ZQ_OK;
} ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)

ZQ_API uint8_t ZQConfig_IsRecordEnable(void) try {
  return CConfig::GetInstance().m_bRecordEnable.load(std::memory_order_relaxed);
} ZQ_CATCH_ALL(0)

ZQ_API uint32_t ZQConfig_DebugBitTrue(uint8_t enable) try {
  CConfig::GetInstance().m_bDebugBitTrue.store(enable, std::memory_order_relaxed);
  return ZQ::ZQ_OK;
} ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)

ZQ_API uint32_t ZQConfig_StartProfileCL(void) try {
  CConfig::GetInstance().StartProfile();
  return ZQ::ZQ_OK;
} ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)

ZQ_API uint32_t ZQConfig_EndProfileCL(const char* path) try {
  if (!path) {
    ZQ_LOG_INVALID_PARAMETER();
    return ZQ::ZQ_ERR_INVALID_PARAMETER;
  }
  // An unwritable path loses the lines and still answers 0.
  CConfig::GetInstance().EndProfile(path);
  return ZQ::ZQ_OK;
} ZQ_CATCH_ALL(ZQ::ZQ_ERR_FAILED)

}  // extern "C"
