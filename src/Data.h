// Host memory that the recorded OpenCL calls name by its record-stage
// address: a tensor bound at play time, and a copy of data taken at record.
#pragma once

#include <vector>

#include "Command.h"
#include "Fields.h"
#include "PlayContext.h"
#include "RecordKeys.h"

namespace ZQ {

// One input or output tensor. Running it enters its binding into the play
// context, so that the commands after it translate the recorded range and fd key.
class CDynamicData : public TFielded<CDynamicData, CCommand> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CObject* Clone() const override { return new CDynamicData(*this); }
  // Records the tensor as a host range and fdPtr as a handle key.
  virtual u32 Record(i32 id, void* ptr, u32 size, void* fdPtr);
  virtual void SetHostPtr(void* ptr) { m_pHostPtr = ptr; }
  virtual void SetFd(i32 fd, bool bProtected) {
    m_fd = fd;
    m_bProtected = bProtected ? 1 : 0;
  }
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // Whether fd holds at least the recorded size, where the fd can tell (a
  // dma-buf or memfd answers a seek to its end; a pipe cannot and passes).
  // A shorter one is logged with the caller's name.
  bool FdHoldsRecordedSize(i32 fd, const char* caller) const;

  static const char* Category(const char* method) { return MethodCategory(method); }
  // The stream order differs from the declaration order.
  template <class V>
  void Fields(V& v) {
    v.I32("m_id", m_id, Dump::Dec);
    v.U32("m_ptr", m_ptr, Dump::Pointer);
    v.U32("m_fd_ptr", m_fd_ptr, Dump::Pointer);
    v.U32("m_size", m_size, Dump::Dec);
  }

  i32 m_id = 0;
  u32 m_size = 0;
  u32 m_ptr = 0;
  u32 m_fd_ptr = 0;
  // The binding: never saved, so a loaded tree starts unbound.
  void* m_pHostPtr = nullptr;
  // The fd entry of the play context points here, so a later SetFd is seen
  // without another run.
  i32 m_fd = -1;
  u8 m_bProtected = 0;
  // The range and the fd entry this tensor entered; they go with it.
  CPlayEntries m_kPlayEntries;
  // The keys of the recorded range, held while the tensor lives.
  CRecordedRanges m_kRecordedRanges;
};

// Bytes copied at record time; running it makes the recorded range
// translate to the copy. Also a plain byte buffer for the bit-true checks.
class CStaticData : public TFielded<CStaticData, CCommand> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  CObject* Clone() const override { return new CStaticData(*this); }
  u32 Record(const void* ptr, u32 size);
  // Zero-fills what it adds, keeps the first bytes.
  u32 Resize(u32 n);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;

  static const char* Category(const char* method) { return MethodCategory(method); }
  template <class V>
  void Fields(V& v) {
    v.U32("m_ptr", m_ptr, Dump::Pointer);
    v.U32("m_size", m_size, Dump::Dec);
    v.Bytes("m_kBuffer", m_kBuffer, Dump::Address);
  }

  u32 m_ptr = 0;
  u32 m_size = 0;
  ByteVector m_kBuffer;
  // The ranges that translate into m_kBuffer; they go with it.
  CPlayEntries m_kPlayEntries;
  CRecordedRanges m_kRecordedRanges;
};

}  // namespace ZQ
