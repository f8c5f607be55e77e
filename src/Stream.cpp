#include "Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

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
  m_kTopLevel.emplace_back(object);
  try {
    m_kListed.insert(object);
  } catch (...) {
    // Listed in both or in neither.
    m_kTopLevel.pop_back();
    throw;
  }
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
  // The memory of an operation goes back with it: a stream kept between
  // saves or loads holds only its list.
  std::vector<SVisit>().swap(m_kVisited);
  m_uVisitedCount = 0;
  std::vector<CObject*>().swap(m_kOrdered);
  m_kRecords.clear();
  m_kBlocks.Close();
  m_kLoading = CPendingRecord(nullptr, nullptr, 0, 0);
  m_kIds.clear();
  std::vector<u32>().swap(m_kById);
  m_bPendingDense = false;
  m_bIdsInOrder = true;
  m_pBuffer = nullptr;
  m_pCursor = nullptr;
  m_pReadEnd = nullptr;
  m_iFd = -1;
  m_uUnread = 0;
  m_pWindow.reset();
  m_uWindowSize = 0;
  m_iSize = 0;
  m_iOffset = 0;
}

// A save that throws ends its operation too, so that the stream can save again.
template <class F>
auto CStream::EndingOperation(F&& body) -> decltype(body()) {
  try {
    return body();
  } catch (...) {
    EndOperation();
    throw;
  }
}

i32 CStream::GetBufferSize() {
  const u64 size = EndingOperation([this] {
    CollectAll();
    return ComputeSize();
  });
  EndOperation();
  if (size > static_cast<u64>(INT32_MAX)) return -1;
  m_iSize = static_cast<i32>(size);
  return m_iSize;
}

bool CStream::SaveToBuffer(void* buffer, i32 size) {
  return EndingOperation([&] { return SaveIntoBuffer(buffer, size); });
}

bool CStream::SaveIntoBuffer(void* buffer, i32 size) {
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
  return EndingOperation([&] { return SaveIntoNewBuffer(buffer, size); });
}

bool CStream::SaveIntoNewBuffer(void** buffer, i32* size) {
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
  // Released with free() by the caller, a C caller included; until then
  // here, also when the writing throws.
  std::unique_ptr<u8, decltype(&std::free)> data(static_cast<u8*>(AllocateBytes(needed)), &std::free);
  m_iSize = static_cast<i32>(needed);
  m_pBuffer = data.get();
  const bool ok = WriteRecords();
  EndOperation();
  if (!ok) return false;
  *buffer = data.release();
  *size = static_cast<i32>(needed);
  return true;
}

namespace {

void LogOpenFailed(int err) {
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "open fail errno = %d reason = %s \n", err, std::strerror(err));
}
void LogWriteFailed(int err) {
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "write fail errno = %d reason = %s \n", err, std::strerror(err));
}

// Writes all of size bytes; false with errno set otherwise.
bool WriteFully(int fd, const void* data, size_t size) {
  const u8* bytes = static_cast<const u8*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = EIO;
      return false;
    }
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool WriteFile(int fd, const void* records, size_t size) {
  return WriteFully(fd, CStream::kHeader, CStream::kHeaderSize) && WriteFully(fd, records, size);
}

// Where a save goes. Most saves replace a regular file, or make a new one,
// through a temporary file in the same folder renamed over it, so that a
// crash or a failed write leaves the earlier file whole. A target that a
// rename would change in another way is written in place, as it always was:
// a device or a FIFO, a file with other hard links, a file whose owner the
// new file could not keep, a link that leads nowhere, and a folder where no
// file can be made. A file the caller may not write, and an empty name,
// are left to fail to open, as they always did.
struct SSaveTarget {
  std::string path;   // the file to replace: a link's target, resolved
  bool replace = false;
  bool exists = false;
  struct stat st = {};
};

SSaveTarget ChooseTarget(const char* path) {
  SSaveTarget target;
  target.path = path;
  struct stat st;
  if (*path == '\0') return target;
  if (lstat(path, &st) != 0) {
    target.replace = errno == ENOENT;
    return target;
  }
  if (S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> resolved(realpath(path, nullptr), &std::free);
    if (!resolved || stat(resolved.get(), &st) != 0) return target;
    target.path = resolved.get();
  }
  target.exists = true;
  target.st = st;
  target.replace = S_ISREG(st.st_mode) && st.st_nlink == 1 &&
                   faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0;
  return target;
}

// A new file beside the target, made with the mode a new file gets (the
// umask applies) or the mode of the file it replaces; -1 when none can be
// made, with the name in *temporary.
int CreateTemporary(const SSaveTarget& target, std::string* temporary) {
  static std::atomic<u32> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    *temporary = target.path + "." + std::to_string(getpid()) + "." +
                 std::to_string(counter.fetch_add(1, std::memory_order_relaxed)) + ".tmp";
    const int fd = open(temporary->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// The replaced file's mode and owner; false when the owner cannot be kept.
// The new file's own owner is what counts: a setgid folder gives it the
// folder's group.
bool KeepAttributes(int fd, const SSaveTarget& target) {
  if (!target.exists) return true;
  struct stat made;
  if (fstat(fd, &made) != 0) return false;
  if ((target.st.st_uid != made.st_uid || target.st.st_gid != made.st_gid) &&
      fchown(fd, target.st.st_uid, target.st.st_gid) != 0)
    return false;
  return fchmod(fd, target.st.st_mode & 07777) == 0;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// So that the rename itself outlasts a crash. Allocates nothing: it runs
// once the file is replaced, when the save can no longer fail.
void SyncFolder(const std::string& folder) {
  const int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

// The earlier way: the file truncated and written where it is.
bool SaveInPlace(const char* path, const void* records, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    LogOpenFailed(errno);
    return false;
  }
  bool ok = WriteFile(fd, records, size);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (!ok) LogWriteFailed(err);
  return ok;
}

}  // namespace

bool CStream::SaveToFile(const char* path) {
  // The records first: nothing on disk changes before they are all there.
  void* data = nullptr;
  i32 size = 0;
  if (!SaveToBuffer(&data, &size)) return false;
  const std::unique_ptr<void, decltype(&std::free)> records(data, &std::free);
  const size_t bytes = static_cast<size_t>(size);

  const SSaveTarget target = ChooseTarget(path);
  if (!target.replace) return SaveInPlace(path, records.get(), bytes);
  const std::string folder = FolderOf(target.path);
  std::string temporary;
  const int fd = CreateTemporary(target, &temporary);
  if (fd < 0) {
    const int err = errno;
    // A folder that takes no new file may still hold a writable one.
    if (err == EACCES || err == EPERM || err == ENAMETOOLONG) return SaveInPlace(path, records.get(), bytes);
    LogOpenFailed(err);
    return false;
  }
  if (!KeepAttributes(fd, target)) {
    close(fd);
    unlink(temporary.c_str());
    return SaveInPlace(path, records.get(), bytes);
  }
  // EINVAL: a file system with nothing to sync.
  bool ok = WriteFile(fd, records.get(), bytes) && (fsync(fd) == 0 || errno == EINVAL);
  int err = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    err = errno;
  }
  if (ok && rename(temporary.c_str(), target.path.c_str()) != 0) {
    err = errno;
    // A file that cannot be renamed over (a mount point, a sticky folder
    // with another's file) may still be written where it is.
    if (err == EBUSY || err == EXDEV || err == EPERM || err == EACCES) {
      unlink(temporary.c_str());
      return SaveInPlace(path, records.get(), bytes);
    }
    // The folder went away under the save: the file could not be opened.
    if (err == ENOENT || err == ENOTDIR) {
      unlink(temporary.c_str());
      LogOpenFailed(err);
      return false;
    }
    ok = false;
  }
  if (!ok) {
    unlink(temporary.c_str());
    LogWriteFailed(err);
    return false;
  }
  SyncFolder(folder);
  return true;
}

void CStream::WriteString(const char* s) {
  u32 n = s ? static_cast<u32>(std::strlen(s)) : 0;
  WriteU32(n);
  WriteRaw(s, n);
}


// ---- loading ----

void CStream::ReadText(std::string& s, i32 n) {
  const u8* text = Take(static_cast<u32>(n));
  if (!text) {
    s.clear();
    return;
  }
  s.assign(reinterpret_cast<const char*>(text), static_cast<size_t>(n));
}


CPendingRecord* CStream::NewPendingRecord(CObject* object) {
  // Held from here to the end of the load, so that no Link can delete an
  // object still to be linked, and the final release deletes exactly those
  // that nothing else holds; a Load that throws leaves nothing behind.
  try {
    m_kRecords.push_back(SLoaded{object, static_cast<u32>(m_kIds.size()), 0});
  } catch (...) {
    // Nothing holds the new object yet: it goes, and with it its room.
    object->AddRef();
    object->Release();
    throw;
  }
  object->AddRef();
  m_kLoading = CPendingRecord(object, &m_kIds, static_cast<u32>(m_kIds.size()), 0);
  return &m_kLoading;
}

void CStream::EndRecord() {
  SLoaded& loaded = m_kRecords.back();
  loaded.savedId = m_kLoading.m_uiSavedId;
  if (m_kLoading.m_bRegistered) loaded.firstAndRegistered |= kRegisteredBit;
  m_bIdsInOrder = m_bIdsInOrder && m_kLoading.m_bRegistered && loaded.savedId == m_kRecords.size();
}

void CStream::IndexPending() {
  // The ids this library writes run 1, 2, 3... in load order: then an id is
  // a position and no index is needed.
  m_bPendingDense = m_bIdsInOrder;
  if (m_bPendingDense) return;
  for (size_t i = 0; i < m_kRecords.size(); ++i)
    if (m_kRecords[i].Registered()) m_kById.push_back(static_cast<u32>(i));
  std::stable_sort(m_kById.begin(), m_kById.end(),
                   [this](u32 a, u32 b) { return m_kRecords[a].savedId < m_kRecords[b].savedId; });
}

size_t CStream::IndexOf(u32 savedId) const {
  if (savedId == 0) return SIZE_MAX;
  if (m_bPendingDense) return savedId <= m_kRecords.size() ? savedId - 1 : SIZE_MAX;
  auto it = std::lower_bound(m_kById.begin(), m_kById.end(), savedId,
                             [this](u32 index, u32 id) { return m_kRecords[index].savedId < id; });
  return (it != m_kById.end() && m_kRecords[*it].savedId == savedId) ? *it : SIZE_MAX;
}

CObject* CStream::FindObjectById(u32 savedId) const {
  // The first record registered under an id keeps it.
  const size_t index = IndexOf(savedId);
  return index == SIZE_MAX ? nullptr : m_kRecords[index].object;
}

void CStream::ReleaseLoadHolds() {
  m_kRecords.ForEach([](const SLoaded& loaded) { loaded.object->Release(); });
}

namespace {
// The factory of each class name met during one load: the class-factory
// map is asked once per class. Probed linearly and never full: a name that
// no factory has ends the load, and the map holds fewer names than slots.
class CFactoryCache {
 public:
  FactoryFunc Find(const char* name, u32 length) {
    for (size_t i = Slot(name, length);; i = (i + 1) % kSlots) {
      SEntry& e = m_entries[i];
      if (e.name.empty()) {
        e.name.assign(name, length);
        e.factory = FindFactory(e.name);
        return e.factory;
      }
      if (e.name.size() == length && std::memcmp(e.name.data(), name, length) == 0) return e.factory;
    }
  }

 private:
  static constexpr size_t kSlots = 128;
  // The name is a copy: a file load reads its bytes into a window that the
  // next records overwrite.
  struct SEntry {
    std::string name;
    FactoryFunc factory = nullptr;
  };
  // The names share their first letters: the length, two letters after the
  // "CCL" and the last four tell them apart.
  static size_t Slot(const char* name, u32 length) {
    u32 h = length * 0x9E3779B1u;
    if (length >= 8) {
      u32 middle, last;
      std::memcpy(&middle, name + 3, 4);
      std::memcpy(&last, name + length - 4, 4);
      h ^= middle * 0x85EBCA77u;
      h ^= last * 0xC2B2AE3Du;
    } else {
      for (u32 i = 0; i < length; ++i) h = (h ^ static_cast<u8>(name[i])) * 0x01000193u;
    }
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    h ^= h >> 12;
    return h % kSlots;
  }
  SEntry m_entries[kSlots];
};
}  // namespace

bool CStream::LoadRecords() {
  CFactoryCache factories;
  while (BytesLeft() > 0) {
    i32 n = ReadI32();
    bool marked = false;
    if (n == 6 && Fill(6) && std::memcmp(m_pCursor, kRootMarker, 6) == 0) {
      m_pCursor += 6;
      marked = true;
      n = ReadI32();
    }
    if (m_bFailed || n < 1 || static_cast<u32>(n) > BytesLeft()) return false;
    const char* name = reinterpret_cast<const char*>(Take(static_cast<u32>(n)));
    if (!name) return false;

    FactoryFunc factory = factories.Find(name, static_cast<u32>(n));
    if (!factory) return false;
    CObject* object = factory(this);
    // Every factory loads through a record of its own (LoadNew).
    if (!object || m_kRecords.empty() || m_kRecords.back().object != object) return false;
    EndRecord();
    if (m_bFailed) return false;
    // A new object: it cannot be listed yet.
    if (marked) Append(object);
  }
  return true;
}

void CStream::LinkAll() {
  // An object that queued no ids has nothing to resolve and is not touched
  // again: in a large tree most are not in the cache any more.
  auto link = [this](size_t index) {
    const u32 count = IdCount(index);
    if (count == 0) return;
    const SLoaded& loaded = m_kRecords[index];
    CPendingRecord record(loaded.object, &m_kIds, loaded.FirstId(), count);
    loaded.object->Link(this, &record);
  };
  if (m_bPendingDense) {
    for (size_t i = 0; i < m_kRecords.size(); ++i) link(i);
    return;
  }
  const SLoaded* previous = nullptr;
  for (u32 index : m_kById) {
    const SLoaded& loaded = m_kRecords[index];
    // A duplicate id is never linked.
    if (previous && previous->savedId == loaded.savedId) continue;
    previous = &loaded;
    link(index);
  }
}

bool CStream::LoadByBuffer(const u8* buffer, i32 size, i32 offset) {
  Clear();
  EndOperation();
  if (offset == 0) m_version = CVersion{1, 1};
  if (size < 0 || offset < 0 || offset > size || (!buffer && size > 0)) return false;
  m_pCursor = buffer + offset;
  m_pReadEnd = buffer + size;
  return LoadStream();
}

bool CStream::LoadStream() {
  m_bFailed = false;
  bool ok = false;
  try {
    ok = LoadRecords();
    if (ok) {
      IndexPending();
      ok = CheckGraph();
    }
    if (ok) LinkAll();
  } catch (...) {
    ReleaseLoadHolds();
    EndOperation();
    throw;
  }
  // Objects nothing refers to (unmarked orphans, duplicates, the rest of a
  // failed load) go now; the listed ones stay.
  ReleaseLoadHolds();
  EndOperation();
  return ok;
}

bool CStream::CheckGraph() const {
  // Every reference of a linked tree points from a parent to a child; a
  // cycle or an absurd depth would make the recursive walks loop or overflow,
  // and too much sharing would make them run for ever.
  const size_t count = m_kRecords.size();
  // Per record, once done: the longest chain of references below it, and
  // the objects of its unshared tree (the check fails before either
  // outgrows its type).
  std::vector<uint16_t> depth(count, 0);
  std::vector<u32> visits(count, 1);
  // Adds a done child to its parent's figures; false when the parent's tree
  // grows past the bound.
  auto addChild = [&](u32& parentDepth, u64& parentVisits, size_t child) {
    parentDepth = std::max<u32>(parentDepth, depth[child] + 1u);
    parentVisits += visits[child];
    return parentVisits <= kMaxLoadedVisits;
  };

  // A save writes every object before the objects it reaches first, so in
  // a stream of this library's most references point to later positions.
  // While all of them do, the graph has no cycle and one backward pass
  // finds every object's figures.
  if (m_bPendingDense) {
    bool forward = true;
    for (size_t i = count; i-- > 0 && forward;) {
      const SLoaded& record = m_kRecords[i];
      u32 below = 0;
      u64 tree = 1;
      const u32 first = record.FirstId(), ids = IdCount(i);
      for (u32 k = 0; k < ids; ++k) {
        // Dense ids: id 0 wraps to the largest index and names nothing.
        const size_t child = static_cast<size_t>(m_kIds[first + k]) - 1;
        if (child >= count) continue;
        if (child <= i) {
          forward = false;
          break;
        }
        if (!addChild(below, tree, child)) return false;
      }
      if (!forward) break;
      if (below >= kMaxLoadedDepth) return false;
      depth[i] = static_cast<uint16_t>(below);
      visits[i] = static_cast<u32>(tree);
    }
    if (forward) return true;
    std::fill(depth.begin(), depth.end(), uint16_t{0});
    std::fill(visits.begin(), visits.end(), u32{1});
  }

  // Otherwise a walk from every root in link order.
  std::vector<u8> state(count, 0);  // 0 new, 1 on the path, 2 done
  struct SFrame {
    size_t node;
    u32 edge;
    u32 depth;
    u64 visits;
  };
  std::vector<SFrame> path;
  auto walk = [&](size_t root) {
    if (state[root]) return true;
    path.push_back(SFrame{root, 0, 0, 1});
    state[root] = 1;
    while (!path.empty()) {
      SFrame& top = path.back();
      const SLoaded& record = m_kRecords[top.node];
      if (top.edge == IdCount(top.node)) {
        const size_t node = top.node;
        depth[node] = static_cast<uint16_t>(top.depth);
        visits[node] = static_cast<u32>(top.visits);
        state[node] = 2;
        path.pop_back();
        if (!path.empty() && !addChild(path.back().depth, path.back().visits, node)) return false;
        continue;
      }
      const size_t child = IndexOf(m_kIds[record.FirstId() + top.edge++]);
      if (child == SIZE_MAX) continue;
      if (state[child] == 1) return false;
      if (state[child] == 0 && IdCount(child) == 0) state[child] = 2;  // a leaf: no need to walk into it
      if (state[child] == 2) {
        if (depth[child] + path.size() >= kMaxLoadedDepth || !addChild(top.depth, top.visits, child)) return false;
        continue;
      }
      if (path.size() >= kMaxLoadedDepth) return false;
      state[child] = 1;
      path.push_back(SFrame{child, 0, 0, 1});
    }
    return true;
  };
  if (m_bPendingDense) {
    for (size_t root = 0; root < count; ++root)
      if (!walk(root)) return false;
    return true;
  }
  // A duplicate id is never linked, so never walked.
  for (size_t i = 0; i < m_kById.size(); ++i) {
    if (i > 0 && m_kRecords[m_kById[i - 1]].savedId == m_kRecords[m_kById[i]].savedId) continue;
    if (!walk(m_kById[i])) return false;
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

// Reads up to size bytes, fewer only at the end of the file or on an error.
size_t ReadFully(int fd, u8* data, size_t size) {
  size_t got = 0;
  while (got < size) {
    const ssize_t n = read(fd, data + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}
}  // namespace

// A file is read a part at a time into a window the loader reuses: the
// load never holds the file's whole image beside the tree it builds. It is
// read, not mapped: a file cut short while mapped would end the process at
// the first access past its new end.
bool CStream::LoadByFile(const char* path) {
  if (!path) return false;
  // Non-blocking, so that opening a FIFO with no writer answers at once; only
  // a regular file is read, and then exactly the size the file system gives.
  const SOpenFile file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat st;
  if (file.fd < 0 || fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < static_cast<off_t>(kHeaderSize) ||
      static_cast<u64>(st.st_size) > static_cast<u64>(INT32_MAX))
    return false;
  u8 header[kHeaderSize];
  if (ReadFully(file.fd, header, kHeaderSize) != kHeaderSize || !CheckHeader(header)) return false;
  Clear();
  EndOperation();
  m_bShortFile = false;
  m_iFd = file.fd;
  m_uUnread = static_cast<u32>(st.st_size) - kHeaderSize;
  const bool ok = LoadStream();
  // A file that shrank meanwhile is not loaded from part of its bytes.
  if (m_bShortFile) Clear();
  m_bShortFile = false;
  return ok;
}

bool CStream::Fill(u32 n) {
  const u32 kept = static_cast<u32>(m_pReadEnd - m_pCursor);
  if (n <= kept) return true;
  if (m_iFd < 0 || n > BytesLeft()) return false;
  if (n > m_uWindowSize || !m_pWindow) {
    // A field longer than the window widens it; the count read before it
    // has been checked against the file's size.
    const u32 size = std::max(n, std::min(kFileWindow, BytesLeft()));
    std::unique_ptr<u8[]> window(new u8[size]);
    if (kept) std::memcpy(window.get(), m_pCursor, kept);
    m_pWindow = std::move(window);
    m_uWindowSize = size;
  } else if (kept) {
    std::memmove(m_pWindow.get(), m_pCursor, kept);
  }
  const u32 wanted = std::min(m_uWindowSize - kept, m_uUnread);
  const size_t got = ReadFully(m_iFd, m_pWindow.get() + kept, wanted);
  m_pCursor = m_pWindow.get();
  m_pReadEnd = m_pCursor + kept + got;
  m_uUnread -= static_cast<u32>(got);
  if (got != wanted) {
    m_bShortFile = true;
    Fail();
    return false;
  }
  return true;
}

bool CStream::CheckHeader(const u8* data) {
  m_version = CVersion{};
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
  return true;
}

bool CStream::LoadFileImage(const u8* data, i32 size) {
  m_version = CVersion{};
  if (!data || size < static_cast<i32>(kHeaderSize)) return false;
  if (!CheckHeader(data)) return false;
  return LoadByBuffer(data, size, static_cast<i32>(kHeaderSize));
}

}  // namespace ZQ
