// The stream format of saved trees: little-endian words, length-prefixed
// strings and vectors, and objects referred to by saved ids. A stream file
// is untrusted input: every read is bounds-checked and a bad record only
// makes the load fail.
#pragma once

#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "Debug.h"
#include "Object.h"

namespace ZQ {

struct CVersion {
  i32 m_iMajor = -1;
  i32 m_iMinor = -1;

  i32 GetValue() const { return m_iMajor * 100 + m_iMinor; }
  bool IsSupported() const { return GetValue() >= 1 && GetValue() <= 101; }
};

class CPendingRecord {
 public:
  explicit CPendingRecord(CObject* object) : m_pObject(object) {}

  void AddId(u32 savedId) { m_kIds.push_back(savedId); }
  // 0 once the queued ids are used up, so a Link never reads past its Load.
  u32 NextId() { return m_uiCursor < m_kIds.size() ? m_kIds[m_uiCursor++] : 0; }
  CObject* GetObject() const { return m_pObject; }

 private:
  friend class CStream;  // reads the queued ids to check the graph before linking

  u32 m_uiCursor = 0;
  CObject* m_pObject;
  std::vector<u32> m_kIds;
};

class CStream {
 public:
  static constexpr u32 kHeaderSize = 17;
  static const char kHeader[kHeaderSize];

  CStream() = default;
  CStream(const CStream&) = delete;
  CStream& operator=(const CStream&) = delete;
  virtual ~CStream();

  // Top-level list.
  bool Insert(CObject* object);
  bool Remove(CObject* object);
  void Clear();
  i32 GetObjectCount() const { return static_cast<i32>(m_kTopLevel.size()); }
  CObject* GetObject(i32 index) const;
  // Takes the object at index out of the list; its reference goes to the caller.
  TRef<CObject> TakeObject(i32 index);

  // Saving and loading.
  i32 GetBufferSize();
  bool SaveToBuffer(void* buffer, i32 size);
  bool SaveToBuffer(void** buffer, i32* size);
  bool SaveToFile(const char* path);
  bool LoadByBuffer(const u8* buffer, i32 size, i32 offset);
  bool LoadByFile(const char* path);
  // A whole file's bytes: the header is checked, then the records loaded.
  bool LoadFileImage(const u8* data, i32 size);
  const CVersion& GetVersion() const { return m_version; }

  // Primitives for the classes' Save.
  void WriteU8(u8 v) { WriteRaw(&v, 1); }
  void WriteU32(u32 v);
  void WriteI32(i32 v) { WriteU32(static_cast<u32>(v)); }
  void WriteU64(u64 v);
  void WriteString(const std::string& s);
  void WriteString(const char* s);
  void WriteBytes(const void* data, u32 size);
  void WriteRef(const CObject* object) { WriteU32(SavedIdOf(object)); }

  // Primitives for the classes' Load. A read past the end marks the load as
  // failed and yields zero; callers need not test each read.
  u8 ReadU8();
  u8 ReadFlag() { return ReadU8() != 0 ? 1 : 0; }
  u32 ReadU32();
  i32 ReadI32() { return static_cast<i32>(ReadU32()); }
  u64 ReadU64();
  void ReadString(std::string& s);
  // Reads a count of items of at least itemSize bytes each; a count that the
  // bytes left cannot hold fails the load and yields 0.
  u32 ReadCount(u32 itemSize);
  void ReadBytes(void* data, u32 size);
  // A count and that many bytes, copied in one pass (no zero-filling first).
  template <class A>
  void ReadByteVector(std::vector<u8, A>& v) {
    const u32 n = ReadCount(1);
    const u8* first = ReadSpan(n);
    if (first) {
      v.assign(first, first + n);
    } else {
      v.clear();
    }
  }
  // Advances over n bytes and returns where they start; null when they are
  // not there.
  const u8* ReadSpan(u32 n);
  bool Failed() const { return m_bFailed; }
  void Fail() { m_bFailed = true; }
  u32 BytesLeft() const { return m_iOffset < m_iSize ? static_cast<u32>(m_iSize - m_iOffset) : 0; }

  // Saved ids and pending records.
  CPendingRecord* NewPendingRecord(CObject* object);
  void RegisterPending(u32 savedId, CPendingRecord* record);
  CObject* FindObject(u32 savedId) const;
  // Collecting for a save: false when the object was visited already.
  bool Visit(CObject* object);
  u32 SavedIdOf(const CObject* object) const;

 private:
  struct SPending {
    u32 id;
    u32 seq;
    CPendingRecord* record;
  };

  void WriteRaw(const void* data, u32 size);
  bool ReadRaw(void* data, u32 size);
  bool CollectAll();
  u64 ComputeSize() const;
  bool WriteRecords();
  void EndOperation();
  bool LoadRecords();
  bool IsListed(const CObject* object) const { return m_kListed.count(object) != 0; }
  void Append(CObject* object);
  void SortPending();
  bool CheckGraph() const;

  // Open-addressed set of visited objects with their saved ids.
  struct SVisit {
    const CObject* object;
    u32 id;
  };
  std::vector<SVisit> m_kVisited;
  size_t m_uVisitedCount = 0;
  const SVisit* FindVisit(const CObject* object) const;
  void GrowVisited();

  CVersion m_version;
  // A deque: taking the objects out from the front, one by one, stays linear.
  std::deque<TRef<CObject>> m_kTopLevel;
  // The listed objects, so that an insert need not search the list.
  std::unordered_set<const CObject*> m_kListed;
  std::vector<SPending> m_kPending;  // saved id -> record, sorted before the link pass
  std::deque<CPendingRecord> m_kRecords;
  bool m_bPendingDense = false;
  std::vector<CObject*> m_kOrdered;
  const CObject* m_pSaving = nullptr;
  u32 m_uSavingId = 0;
  i32 m_iSize = 0;
  i32 m_iOffset = 0;
  u8* m_pBuffer = nullptr;
  const u8* m_pReadBuffer = nullptr;
  bool m_bFailed = false;
};

// The shape every factory has: log, build a default object, load it.
template <class T>
CObject* LoadNew(CStream* stream, const char* category) {
  ZQ_LOG(ZQ_LOG_TRACE, category, "Factory");
  T* object = new T();
  object->Load(stream, stream->NewPendingRecord(object));
  return object;
}

}  // namespace ZQ
