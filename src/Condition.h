// Shared booleans that switch programs on and off, the command that sets
// one, and a marker command that does nothing.
#pragma once

#include "Command.h"
#include "Fields.h"

namespace ZQ {

class CBool : public TFielded<CBool, CObject> {
  ZQ_DECLARE_RTTI()

 public:
  static const char* Category(const char*) { return "Other"; }
  template <class V>
  void Fields(V& v) {
    v.Flag("m_bValue", m_bValue, Dump::Dec);
  }

  u8 m_bValue = 0;
};

class CUpdateBool : public TFielded<CUpdateBool, CCommand> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CUpdateBool() = default;
  CUpdateBool(CBool* target, u8 value) : m_pBool(target), m_bSetValue(value) {}

  CObject* Clone() const override { return new CUpdateBool(*this); }
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  static const char* Category(const char*) { return "Other"; }
  template <class V>
  void Fields(V& v) {
    v.Flag("m_bSetValue", m_bSetValue, Dump::None);
    v.Ref("m_pBool", m_pBool, Dump::None);
  }

  TRef<CBool> m_pBool;
  u8 m_bSetValue = 0;
};

class CDummyCommand : public TFielded<CDummyCommand, CCommand> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CObject* Clone() const override { return new CDummyCommand(*this); }
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  static const char* Category(const char*) { return "Other"; }
  template <class V>
  void Fields(V&) {}
};

}  // namespace ZQ
