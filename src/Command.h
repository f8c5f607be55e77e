// Base of everything a program can hold and run.
#pragma once

#include "Object.h"
#include "zq_common.h"

namespace ZQ {
class CPlayContext;
class CProgram;

class CCommand : public CObject {
  ZQ_DECLARE_RTTI()

 public:
  CCommand() = default;
  // A copy belongs to no program.
  CCommand(const CCommand& other) : CObject(other) {}

  u32 MemoryUsed() const override { return CObject::MemoryUsed() + static_cast<u32>(sizeof(m_pParent)); }

  virtual u32 Run() { return Run(ZQ_PROGRAM_ANY, nullptr); }
  // Returns 0 or a result code; the play context is handed down unchanged,
  // and is null for runs of the object-model interface.
  virtual u32 Run(u32 typeMask, CPlayContext* playContext) = 0;

  static void RegisterFactory();
  static CObject* Factory(CStream*) { return nullptr; }

  // The program that took the command last; not counted, never saved.
  CProgram* m_pParent = nullptr;
};

}  // namespace ZQ
