// Per-thread context: the thread's program stack and its record flag.
#pragma once

#include <deque>

#include "Object.h"
#include "Types.h"

namespace ZQ {

class CContextTls {
 public:
  // The calling thread's context, created on its first call.
  static CContextTls* GetInstance();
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
};

}  // namespace ZQ
