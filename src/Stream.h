// The stream format of saved trees: little-endian words, length-prefixed
// strings and vectors, and objects referred to by saved ids. A stream file
// is untrusted input: every read is bounds-checked and a bad record only
// makes the load fail.
#pragma once

#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "Debug.h"
#include "Object.h"
#include "ObjectBlocks.h"

namespace ZQ {

struct CVersion {
  i32 m_iMajor = -1;
  i32 m_iMinor = -1;

  i32 GetValue() const { return m_iMajor * 100 + m_iMinor; }
  bool IsSupported() const { return GetValue() >= 1 && GetValue() <= 101; }
};

// A list that grows by whole chunks: nothing moves, nothing is copied, and
// an index is a shift and a mask (a load holds one item per object, and the
// graph check looks them up by position).
template <class T>
class TChunkedList {
 public:
  void push_back(const T& item) {
    if ((m_uSize & kMask) == 0) {
      // Owned before the list grows: a failed growth frees the chunk.
      std::unique_ptr<T[]> chunk(new T[kChunk]);
      m_kChunks.push_back(std::move(chunk));
    }
    m_kChunks[m_uSize >> kShift][m_uSize & kMask] = item;
    ++m_uSize;
  }
  T& operator[](size_t i) { return m_kChunks[i >> kShift][i & kMask]; }
  const T& operator[](size_t i) const { return m_kChunks[i >> kShift][i & kMask]; }
  T& back() { return (*this)[m_uSize - 1]; }
  size_t size() const { return m_uSize; }
  bool empty() const { return m_uSize == 0; }
  void clear() {
    std::vector<std::unique_ptr<T[]>>().swap(m_kChunks);
    m_uSize = 0;
  }
  template <class F>
  void ForEach(F&& f) const {
    for (size_t i = 0; i < m_uSize; ++i) f(m_kChunks[i >> kShift][i & kMask]);
  }

 private:
  static constexpr size_t kShift = 8;
  static constexpr size_t kChunk = size_t{1} << kShift;
  static constexpr size_t kMask = kChunk - 1;
  std::vector<std::unique_ptr<T[]>> m_kChunks;
  size_t m_uSize = 0;
};

// The load state of one object, handed to its Load and its Link: the ids
// its Load queues and its Link takes back. They lie in one list of the
// stream, one object's after another's, since an object queues ids only
// while its own Load runs.
class CPendingRecord {
 public:
  CPendingRecord(CObject* object, TChunkedList<u32>* ids, u32 first, u32 count)
      : m_pObject(object), m_pIds(ids), m_uiFirst(first), m_uiCount(count) {}

  void AddId(u32 savedId) {
    m_pIds->push_back(savedId);
    ++m_uiCount;
  }
  // 0 once the queued ids are used up, so a Link never reads past its Load.
  u32 NextId() { return m_uiCursor < m_uiCount ? (*m_pIds)[m_uiFirst + m_uiCursor++] : 0; }
  CObject* GetObject() const { return m_pObject; }

 private:
  friend class CStream;

  CObject* m_pObject;
  TChunkedList<u32>* m_pIds;
  u32 m_uiFirst;
  u32 m_uiCount;
  u32 m_uiCursor = 0;
  u32 m_uiSavedId = 0;
  bool m_bRegistered = false;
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

  // Primitives for the classes' Save, inline: a record is a handful of them.
  void WriteU8(u8 v) { WriteRaw(&v, 1); }
  void WriteU32(u32 v) {
    const u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    WriteRaw(b, 4);
  }
  void WriteI32(i32 v) { WriteU32(static_cast<u32>(v)); }
  void WriteU64(u64 v) {
    WriteU32(static_cast<u32>(v));
    WriteU32(static_cast<u32>(v >> 32));
  }
  void WriteString(const std::string& s) {
    WriteU32(static_cast<u32>(s.size()));
    WriteRaw(s.data(), static_cast<u32>(s.size()));
  }
  void WriteString(const char* s);
  void WriteBytes(const void* data, u32 size) { WriteRaw(data, size); }
  void WriteRef(const CObject* object) { WriteU32(SavedIdOf(object)); }

  // Primitives for the classes' Load, inline like the writes. A read past
  // the end marks the load as failed and yields zero; callers need not test
  // each read.
  u8 ReadU8() {
    const u8* b = Take(1);
    return b ? b[0] : 0;
  }
  u8 ReadFlag() { return ReadU8() != 0 ? 1 : 0; }
  u32 ReadU32() {
    const u8* b = Take(4);
    if (!b) return 0;
    return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
           static_cast<u32>(b[3]) << 24;
  }
  i32 ReadI32() { return static_cast<i32>(ReadU32()); }
  u64 ReadU64() {
    const u64 lo = ReadU32();
    const u64 hi = ReadU32();
    return lo | hi << 32;
  }
  // Most names are empty: that case stays inline.
  void ReadString(std::string& s) {
    const i32 n = ReadI32();
    if (n < 1 || m_bFailed) {
      s.clear();
      return;
    }
    ReadText(s, n);
  }
  // A string's bytes where they lie, without a copy; null (and length 0)
  // for an empty string and a failed read.
  const char* ReadStringBytes(u32* length) {
    const i32 n = ReadI32();
    *length = 0;
    if (n < 1 || m_bFailed) return nullptr;
    const u8* text = Take(static_cast<u32>(n));
    if (text) *length = static_cast<u32>(n);
    return reinterpret_cast<const char*>(text);
  }
  // Reads a count of items of at least itemSize bytes each; a count that the
  // bytes left cannot hold fails the load and yields 0.
  u32 ReadCount(u32 itemSize) {
    const u32 n = ReadU32();
    if (m_bFailed) return 0;
    if (itemSize && n > BytesLeft() / itemSize) {
      Fail();
      return 0;
    }
    return n;
  }
  void ReadBytes(void* data, u32 size) {
    if (const u8* b = Take(size)) std::memcpy(data, b, size);
  }
  // A count and that many bytes, copied in one pass (no zero-filling first).
  template <class B>
  void ReadByteVector(B& v) {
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
  const u8* ReadSpan(u32 n) { return Take(n); }
  bool Failed() const { return m_bFailed; }
  // A failed load has no bytes left, so that every later read fails on its
  // bounds test alone.
  void Fail() {
    m_bFailed = true;
    m_pReadEnd = m_pCursor;
    m_uUnread = 0;
  }
  // The bytes at hand and, in a file load, those of the file still to read.
  u32 BytesLeft() const { return static_cast<u32>(m_pReadEnd - m_pCursor) + m_uUnread; }

  // Saved ids and pending records. The stream holds the object of a new
  // record to the end of the load; the record lasts while the object loads.
  CPendingRecord* NewPendingRecord(CObject* object);
  // A default object for a record, made in the load's blocks.
  template <class T>
  T* NewLoaded() {
    return m_kBlocks.New<T>();
  }
  void RegisterPending(u32 savedId, CPendingRecord* record) {
    record->m_uiSavedId = savedId;
    record->m_bRegistered = true;
  }
  CObject* FindObject(u32 savedId) const {
    if (!m_bPendingDense) return FindObjectById(savedId);
    const size_t index = static_cast<size_t>(savedId) - 1;
    return savedId != 0 && index < m_kRecords.size() ? m_kRecords[index].object : nullptr;
  }
  // Collecting for a save: false when the object was visited already.
  bool Visit(CObject* object);
  u32 SavedIdOf(const CObject* object) const;

 private:
  void WriteRaw(const void* data, u32 size) {
    if (m_bFailed || !m_pBuffer || size > static_cast<u32>(m_iSize - m_iOffset)) {
      m_bFailed = true;
      return;
    }
    if (size) std::memcpy(m_pBuffer + m_iOffset, data, size);
    m_iOffset += static_cast<i32>(size);
  }
  // The next n bytes of the load, or null (and the load failed). They stay
  // where they are until the next read: a file load reuses its window.
  const u8* Take(u32 n) {
    if (n > static_cast<u32>(m_pReadEnd - m_pCursor) && !Fill(n)) {
      Fail();
      return nullptr;
    }
    const u8* first = m_pCursor;
    m_pCursor += n;
    return first;
  }
  // Makes the next n bytes of the file lie in the window; false when the
  // file has fewer (the load fails only when it could not read them).
  bool Fill(u32 n);
  bool LoadStream();
  bool CheckHeader(const u8* header);
  template <class F>
  auto EndingOperation(F&& body) -> decltype(body());
  bool SaveIntoBuffer(void* buffer, i32 size);
  bool SaveIntoNewBuffer(void** buffer, i32* size);
  bool CollectAll();
  u64 ComputeSize() const;
  bool WriteRecords();
  void EndOperation();
  bool LoadRecords();
  bool IsListed(const CObject* object) const { return m_kListed.count(object) != 0; }
  void Append(CObject* object);
  void ReadText(std::string& s, i32 n);
  void IndexPending();
  // The record linked under a saved id: its position in m_kRecords, or
  // SIZE_MAX for 0 and for an id no registered record carries.
  size_t IndexOf(u32 savedId) const;
  CObject* FindObjectById(u32 savedId) const;
  bool CheckGraph() const;
  void LinkAll();
  void ReleaseLoadHolds();
  void EndRecord();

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
  // While loading: what the record of each object left, in load order (a
  // quarter of a record's size: a load holds one per object), the ids they
  // queued, and, unless the registered ids run 1, 2, 3... in load order (the
  // ids this library writes, where an id is a position), the positions of
  // the registered objects sorted by id, the first registered of equal ids
  // first.
  // A record's ids run up to the next record's first (the last record's
  // to the end of the list), so no count is kept. Fewer ids than 2^31 fit
  // in a buffer of a 32-bit size, which leaves the top bit of the first
  // for whether the object registered an id.
  struct SLoaded {
    CObject* object;
    u32 firstAndRegistered;
    u32 savedId;
    u32 FirstId() const { return firstAndRegistered & ~kRegisteredBit; }
    bool Registered() const { return (firstAndRegistered & kRegisteredBit) != 0; }
  };
  static constexpr u32 kRegisteredBit = u32{1} << 31;
  u32 IdCount(size_t index) const {
    const u32 end = index + 1 < m_kRecords.size() ? m_kRecords[index + 1].FirstId() : static_cast<u32>(m_kIds.size());
    return end - m_kRecords[index].FirstId();
  }
  TChunkedList<SLoaded> m_kRecords;
  CObjectBlocks m_kBlocks;
  CPendingRecord m_kLoading{nullptr, nullptr, 0, 0};
  TChunkedList<u32> m_kIds;
  std::vector<u32> m_kById;
  bool m_bPendingDense = false;
  bool m_bIdsInOrder = true;  // so far in the load, record k registered id k
  // While saving: the objects in save order.
  std::vector<CObject*> m_kOrdered;
  const CObject* m_pSaving = nullptr;
  u32 m_uSavingId = 0;
  // While saving: the buffer, its size and the write offset.
  i32 m_iSize = 0;
  i32 m_iOffset = 0;
  u8* m_pBuffer = nullptr;
  // While loading: the next byte to read and the end of the bytes.
  const u8* m_pCursor = nullptr;
  const u8* m_pReadEnd = nullptr;
  // While loading a file: its descriptor, the bytes not read yet, and the
  // window they are read into, a part at a time.
  int m_iFd = -1;
  u32 m_uUnread = 0;
  std::unique_ptr<u8[]> m_pWindow;
  u32 m_uWindowSize = 0;
  bool m_bShortFile = false;
  static constexpr u32 kFileWindow = 32 * 1024;
  bool m_bFailed = false;
};

// The shape every factory has: log, build a default object, load it.
template <class T>
CObject* LoadNew(CStream* stream, const char* category) {
  ZQ_LOG(ZQ_LOG_TRACE, category, "Factory");
  T* object = stream->NewLoaded<T>();
  object->Load(stream, stream->NewPendingRecord(object));
  return object;
}

}  // namespace ZQ
