// Programs hold commands in ordered slots and run them for a stage;
// operations are named programs that report their kernels' time.
#pragma once

#include <string>
#include <vector>

#include "Command.h"
#include "Condition.h"

namespace ZQ {

class CProgram : public CCommand {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  explicit CProgram(u32 typeMask = ZQ_PROGRAM_ANY) : m_eType(typeMask) {}
  CProgram(const CProgram&) = delete;
  ~CProgram() override;

  void Load(CStream* stream, CPendingRecord* record) override;
  void Link(CStream* stream, CPendingRecord* record) override;
  bool Collect(CStream* stream) override;
  void Save(CStream* stream) override;
  u32 MemoryUsed() const override;
  u32 DiskUsed() const override;
  CObject* Find(const char* name, const CRtti* rtti, bool bKindOf) override;
  void FindAll(std::vector<CObject*>& found, const char* name, const CRtti* rtti, bool bKindOf) override;
  void DumpMembers(CJsonLog& json) override;
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  static void RegisterFactory();
  static CObject* Factory(CStream* stream);

  // AttachCommand and SetCommandAt refuse a command whose tree holds this
  // program: a program inside its own tree would make every walk endless.
  u32 AttachCommand(CCommand* command);
  u32 DetachCommand(CCommand* command);
  TRef<CCommand> SetCommandAt(i32 index, CCommand* command);
  TRef<CCommand> TakeCommandAt(i32 index);
  TRef<CCommand> GetCommandAt(i32 index) const;
  i32 GetCommandIndex(const CCommand* command) const;
  void ClearCommands();
  u32 PickCommandFrom(CProgram* another, const char* name, const CRtti* rtti, bool bKindOf);
  u32 GetCommandCount() const { return static_cast<u32>(m_kCommands.size()); }
  // Takes the condition (one reference) and the value it must hold.
  void SetCondition(CBool* condition, u8 value);
  // Whether this program is command or lies in its tree.
  bool IsInTreeOf(const CCommand* command) const;

  template <class T>
  T* FindFirst() {
    return static_cast<T*>(Find(nullptr, &T::s_rtti, false));
  }

  u32 m_eType;
  std::vector<TRef<CCommand>> m_kCommands;
  u8 m_bCondition = 0;
  TRef<CBool> m_pBool;

 protected:
  void DumpType(CJsonLog& json) const;
  void DumpCommands(CJsonLog& json) const;

 private:
  // Every slot change goes through these, which keep m_uHeldInSlots.
  void Hold(CCommand* command);
  void LetGo(CCommand* command);
  TRef<CCommand> PutCommandAt(size_t index, CCommand* command);

  // The number of program slots that hold this program: one that none
  // holds is in no other tree, so attaching into it needs no search.
  u32 m_uHeldInSlots = 0;
};

class COp : public CProgram {
  ZQ_DECLARE_RTTI()

 public:
  explicit COp(u32 typeMask = ZQ_PROGRAM_ANY, const std::string& name = std::string())
      : CProgram(typeMask), m_name(name) {}

  void Load(CStream* stream, CPendingRecord* record) override;
  void Save(CStream* stream) override;
  u32 MemoryUsed() const override;
  u32 DiskUsed() const override;
  void DumpMembers(CJsonLog& json) override;

  static void RegisterFactory();
  static CObject* Factory(CStream* stream);

  // Milliseconds the driver measured for the kernel launches of the tree;
  // -1.0 when one of them has no valid time.
  double GetProfiledTime();

  std::string m_name;
};

}  // namespace ZQ
