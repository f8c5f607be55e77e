// The library's static initialisers, run once at load time in this order.
#pragma once

namespace ZQ {
void StaticInitHandleTable();
void StaticInitKernelNameMap();
void StaticInitClassRegistry();
void StaticInitSysTrace();
}  // namespace ZQ
