#include "Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Memory.h"

namespace ZQ {

const char CStream::kHeader[CStream::kHeaderSize] = "Vopa Version 0.9";

namespace {
const char kRootMarker[] = "ZQRoot";
constexpr u32 kRootMarkerSize = 4 + 6;
// Deeper trees than this would overflow the stack in the recursive walks
// (run, dump, destruction), so a load refuses them.
constexpr u32 kMaxLoadedDepth = 1024;
// The walks visit a shared child once per reference: a few hundred objects
// that each name the next twice would run, dump and search 2^depth times.
// A tree whose unshared form holds more objects than this is refused; a
// real recording is a tree, far below it.
constexpr u64 kMaxLoadedVisits = u64{1} << 24;

size_t HashPointer(const void* p, size_t mask) {
  uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
  v ^= v >> 33;
  v *= 0xff51afd7ed558ccdULL;
  v ^= v >> 33;
  return static_cast<size_t>(v) & mask;
}
}  // namespace

CStream::~CStream() { EndOperation(); }

bool CStream::Insert(CObject* object) {
  if (!object || IsListed(object)) return false;
  Append(object);
  return true;
}

void CStream::Append(CObject* object) {
  m_kListed.insert(object);
  m_kTopLevel.emplace_back(object);
}

bool CStream::Remove(CObject* object) {
  if (!IsListed(object)) return false;
  for (auto it = m_kTopLevel.begin(); it != m_kTopLevel.end(); ++it) {
    if (it->get() == object) {
      m_kListed.erase(object);
      m_kTopLevel.erase(it);
      return true;
    }
  }
  return false;
}

void CStream::Clear() {
  // Move the list out first: releasing can run destructors that must not
  // see a half-emptied list.
  std::deque<TRef<CObject>> old;
  old.swap(m_kTopLevel);
  m_kListed.clear();
}

CObject* CStream::GetObject(i32 index) const {
  if (index < 0 || index >= GetObjectCount()) return nullptr;
  return m_kTopLevel[static_cast<size_t>(index)].get();
}

TRef<CObject> CStream::TakeObject(i32 index) {
  if (index < 0 || index >= GetObjectCount()) return {};
  auto it = m_kTopLevel.begin() + index;
  TRef<CObject> object = std::move(*it);
  m_kTopLevel.erase(it);
  m_kListed.erase(object.get());
  return object;
}

// ---- saving ----

const CStream::SVisit* CStream::FindVisit(const CObject* object) const {
  if (m_kVisited.empty()) return nullptr;
  size_t mask = m_kVisited.size() - 1;
  for (size_t i = HashPointer(object, mask);; i = (i + 1) & mask) {
    const SVisit& slot = m_kVisited[i];
    if (slot.object == object) return &slot;
    if (!slot.object) return nullptr;
  }
}

void CStream::GrowVisited() {
  std::vector<SVisit> old;
  old.swap(m_kVisited);
  m_kVisited.assign(old.empty() ? 64 : old.size() * 2, SVisit{nullptr, 0});
  size_t mask = m_kVisited.size() - 1;
  for (const SVisit& v : old) {
    if (!v.object) continue;
    size_t i = HashPointer(v.object, mask);
    while (m_kVisited[i].object) i = (i + 1) & mask;
    m_kVisited[i] = v;
  }
}

bool CStream::Visit(CObject* object) {
  if (FindVisit(object)) return false;
  if ((m_uVisitedCount + 1) * 2 > m_kVisited.size()) GrowVisited();
  size_t mask = m_kVisited.size() - 1;
  size_t i = HashPointer(object, mask);
  while (m_kVisited[i].object) i = (i + 1) & mask;
  m_kOrdered.push_back(object);
  // Ids are the save order from 1: unique, non-zero and independent of the
  // address width of the process.
  m_kVisited[i] = SVisit{object, static_cast<u32>(m_kOrdered.size())};
  ++m_uVisitedCount;
  return true;
}

u32 CStream::SavedIdOf(const CObject* object) const {
  if (!object) return 0;
  if (object == m_pSaving) return m_uSavingId;
  const SVisit* v = FindVisit(object);
  return v ? v->id : 0;
}

bool CStream::CollectAll() {
  m_kOrdered.reserve(m_kTopLevel.size());
  for (const TRef<CObject>& object : m_kTopLevel) object->Collect(this);
  return true;
}

u64 CStream::ComputeSize() const {
  u64 size = static_cast<u64>(kRootMarkerSize) * m_kTopLevel.size();
  for (const CObject* object : m_kOrdered) size += object->DiskUsed();
  return size;
}

bool CStream::WriteRecords() {
  m_iOffset = 0;
  m_bFailed = false;
  std::vector<u8> listed(m_kOrdered.size(), 0);
  for (const TRef<CObject>& object : m_kTopLevel) listed[SavedIdOf(object.get()) - 1] = 1;
  for (size_t i = 0; i < m_kOrdered.size(); ++i) {
    if (listed[i]) {
      WriteU32(6);
      WriteRaw(kRootMarker, 6);
    }
    // The object being written asks for its own id first: answer without a lookup.
    m_pSaving = m_kOrdered[i];
    m_uSavingId = static_cast<u32>(i + 1);
    m_kOrdered[i]->Save(this);
  }
  m_pSaving = nullptr;
  // A class whose DiskUsed and Save disagree would corrupt the file.
  if (m_bFailed || m_iOffset != m_iSize) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CStream: saved %d bytes, expected %d", m_iOffset, m_iSize);
    return false;
  }
  return true;
}

void CStream::EndOperation() {
  m_kVisited.clear();
  m_uVisitedCount = 0;
  m_kOrdered.clear();
  m_kPending.clear();
  m_kRecords.clear();
  m_bPendingDense = false;
  m_pBuffer = nullptr;
  m_pReadBuffer = nullptr;
  m_iSize = 0;
  m_iOffset = 0;
}

i32 CStream::GetBufferSize() {
  CollectAll();
  u64 size = ComputeSize();
  EndOperation();
  if (size > static_cast<u64>(INT32_MAX)) return -1;
  m_iSize = static_cast<i32>(size);
  return m_iSize;
}

bool CStream::SaveToBuffer(void* buffer, i32 size) {
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "iTopLevelSize: %d", GetObjectCount());
  CollectAll();
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "iOrderedSize: %d", static_cast<i32>(m_kOrdered.size()));
  u64 needed = ComputeSize();
  if (size < 0 || needed > static_cast<u64>(size) || needed > static_cast<u64>(INT32_MAX) || (!buffer && needed)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "SaveToBuffer(), input size isn't correct: %d (should be %d)", size,
           needed > static_cast<u64>(INT32_MAX) ? -1 : static_cast<i32>(needed));
    EndOperation();
    return false;
  }
  m_iSize = static_cast<i32>(needed);
  m_pBuffer = static_cast<u8*>(buffer);
  bool ok = WriteRecords();
  EndOperation();
  return ok;
}

bool CStream::SaveToBuffer(void** buffer, i32* size) {
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "iTopLevelSize: %d", GetObjectCount());
  CollectAll();
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "iOrderedSize: %d", static_cast<i32>(m_kOrdered.size()));
  u64 needed = ComputeSize();
  if (needed > static_cast<u64>(INT32_MAX)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "SaveToBuffer(), the tree is too large: %llu bytes",
           static_cast<unsigned long long>(needed));
    EndOperation();
    return false;
  }
  // Released with free() by the caller, a C caller included.
  u8* data = static_cast<u8*>(AllocateBytes(needed));
  m_iSize = static_cast<i32>(needed);
  m_pBuffer = data;
  bool ok = WriteRecords();
  EndOperation();
  if (!ok) {
    std::free(data);
    return false;
  }
  *buffer = data;
  *size = static_cast<i32>(needed);
  return true;
}

bool CStream::SaveToFile(const char* path) {
  FILE* file = std::fopen(path, "wb");
  if (!file) {
    int err = errno;
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "open fail errno = %d reason = %s \n", err, std::strerror(err));
    return false;
  }
  void* data = nullptr;
  i32 size = 0;
  bool ok = SaveToBuffer(&data, &size);
  if (ok) {
    // A short write (a full disk) must not be reported as a saved tree.
    ok = std::fwrite(kHeader, 1, kHeaderSize, file) == kHeaderSize &&
         std::fwrite(data, 1, static_cast<size_t>(size), file) == static_cast<size_t>(size);
  }
  std::free(data);
  if (std::fclose(file) != 0) ok = false;
  if (!ok) {
    int err = errno;
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "write fail errno = %d reason = %s \n", err, std::strerror(err));
  }
  return ok;
}

void CStream::WriteRaw(const void* data, u32 size) {
  if (m_bFailed || !m_pBuffer || size > static_cast<u32>(m_iSize - m_iOffset)) {
    m_bFailed = true;
    return;
  }
  if (size) std::memcpy(m_pBuffer + m_iOffset, data, size);
  m_iOffset += static_cast<i32>(size);
}

void CStream::WriteU32(u32 v) {
  u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
  WriteRaw(b, 4);
}

void CStream::WriteU64(u64 v) {
  WriteU32(static_cast<u32>(v));
  WriteU32(static_cast<u32>(v >> 32));
}

void CStream::WriteString(const std::string& s) {
  WriteU32(static_cast<u32>(s.size()));
  WriteRaw(s.data(), static_cast<u32>(s.size()));
}

void CStream::WriteString(const char* s) {
  u32 n = s ? static_cast<u32>(std::strlen(s)) : 0;
  WriteU32(n);
  WriteRaw(s, n);
}

void CStream::WriteBytes(const void* data, u32 size) { WriteRaw(data, size); }

// ---- loading ----

bool CStream::ReadRaw(void* data, u32 size) {
  if (m_bFailed || size > BytesLeft()) {
    m_bFailed = true;
    return false;
  }
  if (size) std::memcpy(data, m_pReadBuffer + m_iOffset, size);
  m_iOffset += static_cast<i32>(size);
  return true;
}

u8 CStream::ReadU8() {
  u8 v = 0;
  ReadRaw(&v, 1);
  return v;
}

u32 CStream::ReadU32() {
  u8 b[4] = {0, 0, 0, 0};
  if (!ReadRaw(b, 4)) return 0;
  return static_cast<u32>(b[0]) | static_cast<u32>(b[1]) << 8 | static_cast<u32>(b[2]) << 16 |
         static_cast<u32>(b[3]) << 24;
}

u64 CStream::ReadU64() {
  u64 lo = ReadU32();
  u64 hi = ReadU32();
  return lo | hi << 32;
}

void CStream::ReadString(std::string& s) {
  i32 n = ReadI32();
  if (n < 1 || m_bFailed) {
    s.clear();
    return;
  }
  if (static_cast<u32>(n) > BytesLeft()) {
    m_bFailed = true;
    s.clear();
    return;
  }
  s.assign(reinterpret_cast<const char*>(m_pReadBuffer + m_iOffset), static_cast<size_t>(n));
  m_iOffset += n;
}

u32 CStream::ReadCount(u32 itemSize) {
  u32 n = ReadU32();
  if (m_bFailed) return 0;
  if (itemSize && n > BytesLeft() / itemSize) {
    m_bFailed = true;
    return 0;
  }
  return n;
}

void CStream::ReadBytes(void* data, u32 size) { ReadRaw(data, size); }

const u8* CStream::ReadSpan(u32 n) {
  if (m_bFailed || n > BytesLeft()) {
    m_bFailed = true;
    return nullptr;
  }
  const u8* first = m_pReadBuffer + m_iOffset;
  m_iOffset += static_cast<i32>(n);
  return first;
}


CPendingRecord* CStream::NewPendingRecord(CObject* object) {
  m_kRecords.emplace_back(object);
  return &m_kRecords.back();
}

void CStream::RegisterPending(u32 savedId, CPendingRecord* record) {
  m_kPending.push_back(SPending{savedId, static_cast<u32>(m_kPending.size()), record});
}

void CStream::SortPending() {
  auto less = [](const SPending& a, const SPending& b) { return a.id != b.id ? a.id < b.id : a.seq < b.seq; };
  if (!std::is_sorted(m_kPending.begin(), m_kPending.end(), less))
    std::sort(m_kPending.begin(), m_kPending.end(), less);
  // The ids this library writes run 1, 2, 3...: then a lookup is an index.
  m_bPendingDense = true;
  for (size_t i = 0; i < m_kPending.size(); ++i) {
    if (m_kPending[i].id != i + 1) {
      m_bPendingDense = false;
      break;
    }
  }
}

CObject* CStream::FindObject(u32 savedId) const {
  if (savedId == 0 || m_kPending.empty()) return nullptr;
  if (m_bPendingDense) {
    return savedId <= m_kPending.size() ? m_kPending[savedId - 1].record->GetObject() : nullptr;
  }
  // The first record registered under an id keeps it.
  auto it = std::lower_bound(m_kPending.begin(), m_kPending.end(), savedId,
                             [](const SPending& p, u32 id) { return p.id < id; });
  return (it != m_kPending.end() && it->id == savedId) ? it->record->GetObject() : nullptr;
}

namespace {
// Every object of a load is held from its factory to the end of the load,
// so that no Link can delete an object still to be linked, and the final
// release deletes exactly those that nothing else holds.
void ReleaseLoadHolds(const std::vector<CObject*>& objects) {
  for (CObject* object : objects) object->Release();
}
}  // namespace

bool CStream::LoadRecords() {
  std::string className;
  std::string lastClassName;
  FactoryFunc lastFactory = nullptr;
  while (m_iOffset < m_iSize) {
    i32 n = ReadI32();
    bool marked = false;
    if (n == 6 && BytesLeft() >= 6 && std::memcmp(m_pReadBuffer + m_iOffset, kRootMarker, 6) == 0) {
      m_iOffset += 6;
      marked = true;
      n = ReadI32();
    }
    if (m_bFailed || n < 1 || static_cast<u32>(n) > BytesLeft()) return false;
    className.assign(reinterpret_cast<const char*>(m_pReadBuffer + m_iOffset), static_cast<size_t>(n));
    m_iOffset += n;

    FactoryFunc factory = lastFactory;
    if (!factory || className != lastClassName) {
      factory = FindFactory(className);
      lastClassName = className;
      lastFactory = factory;
    }
    if (!factory) return false;
    CObject* object = factory(this);
    if (!object) return false;
    object->AddRef();
    m_kOrdered.push_back(object);
    if (m_bFailed) return false;
    // A new object: it cannot be listed yet.
    if (marked) Append(object);
  }
  return true;
}

bool CStream::LoadByBuffer(const u8* buffer, i32 size, i32 offset) {
  Clear();
  EndOperation();
  if (offset == 0) m_version = CVersion{1, 1};
  if (size < 0 || offset < 0 || offset > size || (!buffer && size > 0)) return false;
  m_pReadBuffer = buffer;
  m_iSize = size;
  m_iOffset = offset;
  m_bFailed = false;

  bool ok = false;
  try {
    ok = LoadRecords();
    if (ok) {
      SortPending();
      ok = CheckGraph();
    }
    if (ok) {
      const SPending* previous = nullptr;
      for (const SPending& p : m_kPending) {
        if (previous && previous->id == p.id) continue;  // a duplicate id is never linked
        previous = &p;
        p.record->GetObject()->Link(this, p.record);
      }
    }
  } catch (...) {
    ReleaseLoadHolds(m_kOrdered);
    EndOperation();
    throw;
  }
  // Objects nothing refers to (unmarked orphans, duplicates, the rest of a
  // failed load) go now; the listed ones stay.
  ReleaseLoadHolds(m_kOrdered);
  EndOperation();
  return ok;
}

bool CStream::CheckGraph() const {
  // Every reference of a linked tree points from a parent to a child; a
  // cycle or an absurd depth would make the recursive walks loop or overflow,
  // and too much sharing would make them run for ever.
  const size_t count = m_kPending.size();
  std::vector<u8> state(count, 0);  // 0 new, 1 on the path, 2 done
  std::vector<u32> depth(count, 0);  // longest chain of references below a done node
  std::vector<u64> visits(count, 1);  // objects in a done node's unshared tree
  auto indexOf = [this](u32 id) -> size_t {
    if (m_bPendingDense) return (id != 0 && id <= m_kPending.size()) ? id - 1 : SIZE_MAX;
    auto it = std::lower_bound(m_kPending.begin(), m_kPending.end(), id,
                               [](const SPending& p, u32 v) { return p.id < v; });
    return (id != 0 && it != m_kPending.end() && it->id == id) ? static_cast<size_t>(it - m_kPending.begin())
                                                                : SIZE_MAX;
  };
  struct SFrame {
    size_t node;
    size_t edge;
    u32 depth;
    u64 visits;
  };
  // Adds a done child to its parent's frame; false when the parent's tree
  // grows past the bound.
  auto addChild = [&](SFrame& parent, size_t child) {
    parent.depth = std::max(parent.depth, depth[child] + 1);
    parent.visits += visits[child];
    return parent.visits <= kMaxLoadedVisits;
  };
  std::vector<SFrame> path;
  for (size_t root = 0; root < count; ++root) {
    if (state[root] || (root > 0 && m_kPending[root - 1].id == m_kPending[root].id)) continue;
    path.push_back(SFrame{root, 0, 0, 1});
    state[root] = 1;
    while (!path.empty()) {
      SFrame& top = path.back();
      const std::vector<u32>& ids = m_kPending[top.node].record->m_kIds;
      if (top.edge == ids.size()) {
        const size_t node = top.node;
        depth[node] = top.depth;
        visits[node] = top.visits;
        state[node] = 2;
        path.pop_back();
        if (!path.empty() && !addChild(path.back(), node)) return false;
        continue;
      }
      const size_t child = indexOf(ids[top.edge++]);
      if (child == SIZE_MAX) continue;
      if (state[child] == 1) return false;
      if (state[child] == 0 && m_kPending[child].record->m_kIds.empty()) {
        state[child] = 2;  // a leaf: no need to walk into it
      }
      if (state[child] == 2) {
        if (depth[child] + path.size() >= kMaxLoadedDepth || !addChild(top, child)) return false;
        continue;
      }
      if (path.size() >= kMaxLoadedDepth) return false;
      state[child] = 1;
      path.push_back(SFrame{child, 0, 0, 1});
    }
  }
  return true;
}

namespace {
struct SOpenFile {
  explicit SOpenFile(int descriptor) : fd(descriptor) {}
  SOpenFile(const SOpenFile&) = delete;
  SOpenFile& operator=(const SOpenFile&) = delete;
  ~SOpenFile() {
    if (fd >= 0) close(fd);
  }
  int fd;
};
}  // namespace

bool CStream::LoadByFile(const char* path) {
  if (!path) return false;
  // Non-blocking, so that opening a FIFO with no writer answers at once; only
  // a regular file is read, and then exactly the size the file system gives.
  const SOpenFile file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kHeaderSize) ||
      static_cast<u64>(st.st_size) > static_cast<u64>(INT32_MAX))
    return false;
  const size_t size = static_cast<size_t>(st.st_size);
  // Read straight into storage of exactly that size: nothing zero-filled first.
  const std::unique_ptr<u8, decltype(&std::free)> data(static_cast<u8*>(AllocateBytes(size)), &std::free);
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(file.fd, data.get() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  // A file that shrank meanwhile is not loaded from part of its bytes.
  if (got != size) return false;
  return LoadFileImage(data.get(), static_cast<i32>(size));
}

bool CStream::LoadFileImage(const u8* data, i32 size) {
  m_version = CVersion{};
  if (!data || size < static_cast<i32>(kHeaderSize)) return false;
  bool headerOk = data[16] == 0 && std::memcmp(data, "Vopa Version", 12) == 0;
  for (u32 i = 0; i < 16 && headerOk; ++i) headerOk = data[i] != 0;
  if (headerOk) {
    int major = -1, minor = -1;
    if (std::sscanf(reinterpret_cast<const char*>(data) + 12, "%1d.%2d", &major, &minor) == 2)
      m_version = CVersion{major, minor};
  }
  if (!m_version.IsSupported()) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CStream: Vopa loading failed due to invalid version (%d)", m_version.GetValue());
    return false;
  }
  return LoadByBuffer(data, size, static_cast<i32>(kHeaderSize));
}

}  // namespace ZQ
