#include "Condition.h"

#include "Debug.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CBool, CObject)
ZQ_DEFINE_RTTI(CUpdateBool, CCommand)
ZQ_DEFINE_RTTI(CDummyCommand, CCommand)

u32 CUpdateBool::Run(u32, CPlayContext*) {
  ZQ_LOG(ZQ_LOG_TRACE, "Other", "Run");
  if (!m_pBool) {
    ZQ_LOG(ZQ_LOG_FATAL, nullptr, "bool is null");
    return ZQ_ERR_CL_CALL;
  }
  m_pBool->m_bValue = m_bSetValue;
  return ZQ_OK;
}

u32 CDummyCommand::Run(u32, CPlayContext*) {
  ZQ_LOG(ZQ_LOG_TRACE, "Other", "Run");
  return ZQ_OK;
}

}  // namespace ZQ
