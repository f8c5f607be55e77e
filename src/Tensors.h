// A program's inputs and outputs: one data command per tensor index, bound
// by index at play time and run before the commands that use them.
#pragma once

#include <map>
#include <vector>

#include "Command.h"
#include "Data.h"

namespace ZQ {

// What both tensor commands share: the data commands by index, their stream
// fields and their run. Has no class record of its own.
class CTensors : public CCommand {
 public:
  using CCommand::Run;
  using DynamicDataMap = std::map<i32, TRef<CDynamicData>>;

  // Records a new data command under index, replacing the one held there.
  virtual u32 Record(i32 index, void* ptr, u32 size, void* fdPtr);
  // The data command of index, or null; adds no entry.
  CDynamicData* GetDynamicData(i32 index) const;

  void Load(CStream* stream, CPendingRecord* record) override;
  void Link(CStream* stream, CPendingRecord* record) override;
  bool Collect(CStream* stream) override;
  void Save(CStream* stream) override;
  u32 DiskUsed() const override;
  void DumpMembers(CJsonLog& json) override;

  DynamicDataMap m_kDynamicData;

 protected:
  // owner names the class in the failure line.
  u32 RunDynamicData(u32 typeMask, CPlayContext* playContext, const char* owner);
  void CloneDynamicDataInto(CTensors& copy) const;
  // Record in two steps: making the data command may fail and changes
  // nothing; committing it replaces the one held under index.
  u32 MakeRecord(i32 index, void* ptr, u32 size, void* fdPtr, TRef<CDynamicData>& data);
  void Commit(i32 index, TRef<CDynamicData> data);

 private:
  // Saved indices between Load and Link: an entry is made only once its
  // object is known, so a damaged stream leaves no entry without one.
  std::vector<i32> m_kLoadedIndices;
};

class CInputTensors : public CTensors {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  struct SBitTrueInput {
    i32 index;
    TRef<CStaticData> data;
  };

  CObject* Clone() const override;
  // In the bit-true mode also keeps a copy of the input's bytes.
  u32 Record(i32 index, void* ptr, u32 size, void* fdPtr) override;
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  void Load(CStream* stream, CPendingRecord* record) override;
  void Link(CStream* stream, CPendingRecord* record) override;
  bool Collect(CStream* stream) override;
  void Save(CStream* stream) override;
  u32 MemoryUsed() const override;
  u32 DiskUsed() const override;

  static void RegisterFactory();
  static CObject* Factory(CStream* stream);

  // Record-time copies, in the order their indices were first recorded.
  std::vector<SBitTrueInput> m_kInputsForBitTrue;

 private:
  std::vector<i32> m_kLoadedCopyIndices;
};

class COutputTensors : public CTensors {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CObject* Clone() const override;
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  u32 MemoryUsed() const override;

  static void RegisterFactory();
  static CObject* Factory(CStream* stream);
};

// A program lets go of a command: a data command, or the data commands of
// a tensors command, take what they entered out of the play contexts.
void LeavePlayContexts(CCommand* command);

}  // namespace ZQ
