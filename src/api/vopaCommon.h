// What every exported Vopa_* function shares: its trace line, its argument
// tests, the handle test and the test that a node is a program.
#pragma once

#include "Debug.h"
#include "Program.h"
#include "api/handle.h"

#define VOPA_TRACE() ZQ_LOG(ZQ_LOG_TRACE, "Api", "%s", __func__)

#define VOPA_REQUIRE(cond)                  \
  do {                                      \
    if (!(cond)) {                          \
      ZQ_LOG_INVALID_PARAMETER();           \
      return ::ZQ::ZQ_ERR_INVALID_PARAMETER; \
    }                                       \
  } while (0)

// Handle functions test their handle before anything else but the trace line.
#define VOPA_REQUIRE_HANDLE(h)                                            \
  do {                                                                    \
    if (!::ZQ::g_kHandleSet.IsValid(h)) return ::ZQ::ZQ_ERR_HANDLE_NOT_IN_USE; \
  } while (0)

// A null node is an invalid parameter; a node that is no program answers 19 silently.
#define VOPA_REQUIRE_PROGRAM(node)                                        \
  do {                                                                    \
    VOPA_REQUIRE(node);                                                   \
    if (!::ZQ::IsProgramNode(node)) return ::ZQ::ZQ_ERR_NOT_A_PROGRAM;    \
  } while (0)

namespace ZQ {

// A caller may hand any tree object where a node is expected (a loaded
// top-level object, a cast ZQBool). Its CObject base sits at its address,
// so it is only ever used through that base until it has passed IsProgramNode.
inline CObject* AsObject(CProgram* node) { return reinterpret_cast<CObject*>(node); }

// The node's tree must hold a plain CProgram (exact class), the node included.
inline bool IsProgramNode(CProgram* node) {
  return AsObject(node)->Find(nullptr, &CProgram::s_rtti, false) != nullptr;
}

// A non-blocking transfer may still read or write memory that a run handed
// to the driver (static data, a bound tensor). Before such memory is freed
// or unbound, every queue of the play contexts of the entries that list
// node (of every entry when node is null) finishes. A context without
// queues makes no driver call. Caller: the function's name, for its line.
void FinishQueues(SVopaHandleEntry& entry, CProgram* node, const char* caller);

}  // namespace ZQ
