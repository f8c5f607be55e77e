// Per-thread context: the thread's program stack and its record flag.
#pragma once

#include <deque>

#include "Object.h"
#include "Types.h"

namespace ZQ {

class CContextTls {
 public:
  // The calling thread's context, created on its first call. Inline: every
  // driver wrapper asks.
  static CContextTls* GetInstance() {
    if (CContextTls* context = t_pContext) return context;
    return Create();
  }
  // Destructor of the thread-specific key, run when a thread with a context ends.
  static void DestroyInstance(void* context);

  CContextTls(const CContextTls&) = delete;
  CContextTls& operator=(const CContextTls&) = delete;
  virtual ~CContextTls();

  void ReleaseProgramStack();

  // The back is the top; each entry holds one reference.
  std::deque<TRef<CObject>> m_kProgramStack;
  // Cleared while the library itself calls the driver, so that the stack
  // shows no program to record those calls on.
  u8 m_bRecordEnable = 1;

 private:
  CContextTls() = default;
  static void CreateKey();
  static CContextTls* Create();

  // The key's value of this thread, so that the driver wrappers find it
  // without the key. A plain pointer: the key's destructor, not the C++
  // runtime, ends the context, so that a thread still running when the
  // process exits keeps it. __thread, which has no initialiser to run, so
  // that other files read it directly instead of through a wrapper call.
  static __thread CContextTls* t_pContext;
};

}  // namespace ZQ
