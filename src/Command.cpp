#include "Command.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCommand, CObject)

// Never called: an abstract class must not be named by a stream.
void CCommand::RegisterFactory() { ZQ::RegisterFactory(s_rtti.m_szClassName, &CCommand::Factory); }

}  // namespace ZQ
