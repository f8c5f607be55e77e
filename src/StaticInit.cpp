// The library's static initialisers, in one place so that their order is
// fixed: each registers its own clean-up for process exit, and the exit
// handlers run in reverse.
#include "StaticInit.h"

namespace {
struct CStaticInit {
  CStaticInit() {
    ZQ::StaticInitHandleTable();
    ZQ::StaticInitKernelNameMap();
    ZQ::StaticInitClassRegistry();
    ZQ::StaticInitSysTrace();
  }
};
const CStaticInit g_staticInit;
}  // namespace
