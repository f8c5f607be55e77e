#include "fuzz/CheckedReplay.h"
#include "fuzz/RecordedSeeds.h"

#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <unordered_map>

#include "Config.h"
#include "Data.h"
#include "Job.h"
#include "MemoryCopy.h"
#include "PlayContext.h"
#include "Program.h"
#include "Tensors.h"
#include "ThreadJobQ.h"
#include "api/handle.h"
#include "api/vopaCommon.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/ContextGlobal.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/OpenCL.h"
#include "drivers/DriverControl.h"
#include "vopa.h"

namespace vopa_fuzz {

using namespace ZQ;

const uint32_t kReplayStages[4] = {ZQ_PROGRAM_INIT, ZQ_PROGRAM_EXECUTE, ZQ_PROGRAM_EXECUTE, ZQ_PROGRAM_END};

SReplayOptions SReplayOptions::FromByte(uint8_t bits) {
  SReplayOptions o;
  o.bitTrue = bits & 1;
  o.profiling = bits & 2;
  o.finishAfterFlush = bits & 4;
  o.bindFds = bits & 8;
  o.protectedFds = bits & 16;
  o.fdAllocator = bits & 32;
  o.reuseAddresses = bits & kSwitchReuseAddresses;
  return o;
}

uint8_t SReplayOptions::ToByte() const {
  return static_cast<uint8_t>(bitTrue | profiling << 1 | finishAfterFlush << 2 | bindFds << 3 | protectedFds << 4 |
                              fdAllocator << 5 | reuseAddresses << 6);
}

bool SReplayResult::AllRunsSucceeded() const {
  return ran && std::all_of(runResults.begin(), runResults.end(), [](uint32_t r) { return r == ZQ_OK; });
}

std::string DescribeFault(const CheckingDriver_Fault& fault) {
  static const char* const kTexts[] = {"?",
                                       "NULL where an object is needed",
                                       "not an object of the driver",
                                       "used after its last release",
                                       "an object of another kind",
                                       "a buffer argument set with a null arg_value is read",
                                       "no SVM allocation",
                                       "a memory argument released since it was set is read"};
  const unsigned kind = static_cast<unsigned>(fault.kind) < std::size(kTexts) ? fault.kind : 0;
  char text[256];
  std::snprintf(text, sizeof(text), "%s: %s %p: %s", fault.call, fault.argument, fault.value, kTexts[kind]);
  return text;
}

namespace {

struct SControl {
  CheckingDriver_SetFaultHandlerFn setFaultHandler;
  CheckingDriver_ObjectsFn objects;
  CheckingDriver_GetCountsFn counts;
  CheckingDriver_ResetFn reset;
  CheckingDriver_SetWorkLimitFn setWorkLimit;
  CheckingDriver_SetAddressReuseFn setAddressReuse;
};

// The driver is bound by the library's binding; its control functions are
// reached through the same library name.
const SControl& Control() {
  static const SControl control = [] {
    COpenCL::GetInstance().Load();
    // Kernel trace markers go nowhere: the fuzzer switches them on with profiling.
    COpenCL::SetTraceMarkerPathForTest("/nonexistent/vopa-replay/trace_marker");
    const char* lib = CHECKING_DRIVER_LIBRARY;
    return SControl{DriverControl<CheckingDriver_SetFaultHandlerFn>(lib, "CheckingDriver_SetFaultHandler"),
                    DriverControl<CheckingDriver_ObjectsFn>(lib, "CheckingDriver_Objects"),
                    DriverControl<CheckingDriver_GetCountsFn>(lib, "CheckingDriver_GetCounts"),
                    DriverControl<CheckingDriver_ResetFn>(lib, "CheckingDriver_Reset"),
                    DriverControl<CheckingDriver_SetWorkLimitFn>(lib, "CheckingDriver_SetWorkLimit"),
                    DriverControl<CheckingDriver_SetAddressReuseFn>(lib, "CheckingDriver_SetAddressReuse")};
  }();
  return control;
}

std::vector<CheckingDriver_Object> DriverObjects(uint64_t since) {
  std::vector<CheckingDriver_Object> objects(16);
  for (;;) {
    const size_t n = Control().objects(since, objects.data(), objects.size());
    if (n <= objects.size()) {
      objects.resize(n);
      return objects;
    }
    objects.resize(n);
  }
}

struct SFaultSink {
  std::vector<std::string>* faults;
  CheckingDriver_FaultHandler next;
};

// Called with the driver's lock held, which also keeps the list safe from
// the profiling worker.
void CollectFault(const CheckingDriver_Fault* fault, void* user) {
  auto* sink = static_cast<SFaultSink*>(user);
  sink->faults->push_back(DescribeFault(*fault));
  if (sink->next) sink->next(fault, nullptr);
}

// What the stream's commands account for, followed through the handle
// maps (see the header).
class CLedger {
 public:
  explicit CLedger(std::vector<CCLPrepareMemoryCopy*> copyKernels) : m_kCopyKernels(std::move(copyKernels)) {}

  void Observe(const CPlayContext* playContext) {
    if (!playContext) return;
    // The copy kernel's objects of now: an address it let go of may be a
    // new object's once the driver hands addresses out again.
    std::set<const void*> libraryOwn;
    for (CCLPrepareMemoryCopy* copy : m_kCopyKernels) {
      if (copy->m_playProgram) libraryOwn.insert(copy->m_playProgram);
      if (copy->m_playKernel) libraryOwn.insert(copy->m_playKernel);
    }
    Shadow& shadow = m_kShadows[playContext];
    const HandleMap& map = playContext->m_mapHandle;
    // An entry that now names another object, or none, ends its old
    // object's account with the count it had; one that went away was
    // released to 0.
    for (const auto& old : shadow) {
      const SHandleEntry* now = map.Find(old.first);
      if (!now) continue;
      if (now->value != old.second.value) m_kClaims[old.second.value] += old.second.refs;
    }
    std::set<const void*> named;
    shadow.clear();
    for (const auto& entry : map) {
      // A reference of the library's own (the copy kernel's) goes back with
      // its entry: it is not the stream's.
      shadow.emplace(entry.first, SEntry{entry.second.value, entry.second.refs - (entry.second.ownReference ? 1 : 0)});
      named.insert(entry.second.value);
    }
    for (const CheckingDriver_Object& object : DriverObjects(m_uiSeen)) {
      m_uiSeen = std::max(m_uiSeen, object.serial);
      if (named.count(object.handle)) continue;
      if (object.kind == CHECKING_KIND_EVENT || libraryOwn.count(object.handle)) continue;
      // Made by a stream command that entered it nowhere.
      m_kClaims[object.handle] += 1;
    }
  }

  // After the last run: the entries still there are the stream's.
  void Close(const CPlayContext* playContext) {
    Observe(playContext);
    for (const auto& entry : m_kShadows[playContext]) m_kClaims[entry.second.value] += entry.second.refs;
    m_kShadows.erase(playContext);
  }

  void Check(std::vector<std::string>& leaks) const {
    static const char* const kKinds[] = {"?", "context", "queue", "memory object", "program", "kernel", "event"};
    for (const CheckingDriver_Object& object : DriverObjects(0)) {
      auto claim = m_kClaims.find(object.handle);
      const long long claimed = claim == m_kClaims.end() ? 0 : claim->second;
      if (object.refs == claimed) continue;
      char text[200];
      std::snprintf(text, sizeof(text), "%s %p (#%llu): the driver holds %u references, the stream's commands %lld",
                    object.kind < std::size(kKinds) ? kKinds[object.kind] : "?", object.handle,
                    static_cast<unsigned long long>(object.serial), object.refs, claimed);
      leaks.push_back(text);
    }
  }

 private:
  struct SEntry {
    const void* value;
    long long refs;
  };
  using Shadow = std::map<u32, SEntry>;

  std::vector<CCLPrepareMemoryCopy*> m_kCopyKernels;
  std::map<const CPlayContext*, Shadow> m_kShadows;
  std::unordered_map<const void*, long long> m_kClaims;
  uint64_t m_uiSeen = 0;
};

// Put after every command of every program, so that the ledger sees each
// command's entries before the next one can change them.
class CObserver : public CCommand {
 public:
  explicit CObserver(CLedger* ledger) : m_pLedger(ledger) {}
  u32 Run(u32, CPlayContext* playContext) override {
    m_pLedger->Observe(playContext);
    return ZQ_OK;
  }

 private:
  CLedger* m_pLedger;
};

void InsertObservers(CProgram* program, CLedger* ledger) {
  std::vector<TRef<CCommand>> slots;
  slots.reserve(2 * program->m_kCommands.size());
  for (TRef<CCommand>& slot : program->m_kCommands) {
    const bool filled = static_cast<bool>(slot);
    slots.push_back(std::move(slot));
    if (filled) slots.emplace_back(new CObserver(ledger));
  }
  program->m_kCommands = std::move(slots);
}

u64 SaturatingMul(u64 a, u64 b) {
  u64 product = 0;
  return __builtin_mul_overflow(a, b, &product) ? ~u64{0} : product;
}
u64 SaturatingAdd(u64 a, u64 b) { return a > ~u64{0} - b ? ~u64{0} : a + b; }

// Commands run, their records' bytes, and bytes the host copies move, by
// one run of a program: over the shared children of a tree, which a stream
// can nest so that a run visits exponentially many commands, counted once
// per visit.
struct SCost {
  u64 commands = 0;
  u64 recordBytes = 0;
  u64 copyBytes = 0;
};

SCost RunCost(CObject* object, std::unordered_map<CObject*, SCost>& memo) {
  auto known = memo.find(object);
  if (known != memo.end()) return known->second;
  SCost cost;
  cost.commands = 1;
  cost.recordBytes = object->DiskUsed();
  if (auto* program = CObject::Cast<CProgram>(object)) {
    for (const TRef<CCommand>& slot : program->m_kCommands) {
      if (!slot) continue;
      const SCost child = RunCost(slot.get(), memo);
      cost.commands = SaturatingAdd(cost.commands, child.commands);
      cost.recordBytes = SaturatingAdd(cost.recordBytes, child.recordBytes);
      cost.copyBytes = SaturatingAdd(cost.copyBytes, child.copyBytes);
    }
  } else if (auto* tensors = dynamic_cast<CTensors*>(object)) {
    for (const auto& entry : tensors->m_kDynamicData)
      if (entry.second) cost.recordBytes = SaturatingAdd(cost.recordBytes, entry.second->DiskUsed());
    cost.commands = SaturatingAdd(cost.commands, tensors->m_kDynamicData.size());
    if (auto* inputs = CObject::Cast<CInputTensors>(object)) {
      cost.commands = SaturatingAdd(cost.commands, inputs->m_kInputsForBitTrue.size());
      for (const auto& input : inputs->m_kInputsForBitTrue)
        if (input.data) cost.recordBytes = SaturatingAdd(cost.recordBytes, input.data->DiskUsed());
    }
  } else if (auto* launch = CObject::Cast<CCLEnqueueNDRangeKernel>(object)) {
    // Each golden copy is read back after the launch in the bit-true mode.
    cost.commands = SaturatingAdd(cost.commands, launch->m_kGoldenList.size());
  } else if (auto* copy = CObject::Cast<CMemoryCopy>(object)) {
    u64 work = std::max<u64>(copy->m_copyLength, 1);
    for (u32 count : copy->m_dimension) work = SaturatingMul(work, count);
    cost.copyBytes = work;
  }
  memo[object] = cost;
  return cost;
}

// The objects of every listed tree that the replay needs to know, each
// once: programs and their commands, and the data commands of tensors.
// (Not through FindAll, which visits a shared object once per path.)
std::vector<CObject*> AllObjects(const std::vector<SVopaProgramEntry>& list) {
  std::set<CObject*> seen;
  std::vector<CObject*> all;
  std::vector<CObject*> pending;
  for (const SVopaProgramEntry& entry : list) pending.push_back(AsObject(entry.pkProgram));
  while (!pending.empty()) {
    CObject* object = pending.back();
    pending.pop_back();
    if (!object || !seen.insert(object).second) continue;
    all.push_back(object);
    if (auto* program = CObject::Cast<CProgram>(object)) {
      for (const TRef<CCommand>& slot : program->m_kCommands) pending.push_back(slot.get());
    } else if (auto* tensors = dynamic_cast<CTensors*>(object)) {
      for (const auto& entry : tensors->m_kDynamicData) pending.push_back(entry.second.get());
    }
  }
  return all;
}

// Before anything walks the trees: the library's own searches and runs
// visit a shared object once per path.
bool WithinBounds(const std::vector<SVopaProgramEntry>& list, const std::vector<CObject*>& all,
                  const SReplayBounds& bounds) {
  if (all.size() > bounds.maxObjects) return false;
  u64 bound = 0;
  for (CObject* object : all) {
    if (auto* data = CObject::Cast<CDynamicData>(object)) {
      if (data->m_size > bounds.maxTensor) return false;
      bound += data->m_size;
    }
  }
  if (bound > bounds.maxBoundBytes) return false;
  std::unordered_map<CObject*, SCost> memo;
  SCost total;
  for (const SVopaProgramEntry& entry : list) {
    const SCost cost = RunCost(AsObject(entry.pkProgram), memo);
    total.commands = SaturatingAdd(total.commands, cost.commands);
    total.recordBytes = SaturatingAdd(total.recordBytes, cost.recordBytes);
    total.copyBytes = SaturatingAdd(total.copyBytes, cost.copyBytes);
  }
  const u64 stages = std::size(kReplayStages);
  return SaturatingMul(total.commands, stages) <= bounds.maxRuns &&
         SaturatingMul(total.recordBytes, stages) <= bounds.maxRecordWork &&
         SaturatingMul(total.copyBytes, stages) <= bounds.maxCopyWork;
}

// Host memory and fds of the bound tensors, alive until the handle is gone.
class CBindings {
 public:
  ~CBindings() {
    for (int fd : m_kFds) close(fd);
  }

  void* Memory(CDynamicData* data) {
    auto& bytes = m_kMemory[data];
    if (bytes.empty()) {
      bytes.resize(std::max<u32>(data->m_size, 1));
      for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<u8>(i * 7 + 1);
    }
    return bytes.data();
  }

  size_t Size(CDynamicData* data) { return m_kMemory[data].size(); }

  int Fd(CDynamicData* data) {
    auto known = m_kFdOf.find(data);
    if (known != m_kFdOf.end()) return known->second;
    const int fd = NewMemfd(std::max<u32>(data->m_size, 1));
    if (fd >= 0) m_kFds.push_back(fd);
    m_kFdOf[data] = fd;
    return fd;
  }

  static int NewMemfd(u32 size) {
    const int fd = memfd_create("vopa-replay", MFD_CLOEXEC);
    if (fd >= 0 && ftruncate(fd, size) != 0) {
      close(fd);
      return -1;
    }
    return fd;
  }

 private:
  std::map<CDynamicData*, std::vector<u8>> m_kMemory;
  std::map<CDynamicData*, int> m_kFdOf;
  std::vector<int> m_kFds;
};

int AllocFd(u32 size, void*) { return CBindings::NewMemfd(size); }
bool IsProtectedFd(int, void* user) { return *static_cast<bool*>(user); }
void FreeFd(int fd, void*) { close(fd); }

template <class Tensors>
void BindThroughHandle(void* handle, CProgram* node, int32_t kind, const SReplayOptions& options, CBindings& bindings,
                       std::set<CDynamicData*>& bound) {
  Tensors* tensors = node->FindFirst<Tensors>();
  if (!tensors) return;
  for (const auto& entry : tensors->m_kDynamicData) {
    CDynamicData* data = entry.second.get();
    if (!data) continue;
    void* memory = bindings.Memory(data);
    Vopa_SetHostPtrWithSize(handle, node, kind, entry.first, memory, bindings.Size(data));
    if (options.bindFds && data->m_fd_ptr != 0) {
      const int fd = bindings.Fd(data);
      if (fd >= 0) Vopa_SetFd(handle, node, kind, entry.first, fd, options.protectedFds);
    }
    bound.insert(data);
  }
}

// The tensors the handle interface reaches (the first input and output
// containers of each node) are bound through it; every other data command
// of the trees directly, so that its range resolves too.
void BindAll(void* handle, const std::vector<SVopaProgramEntry>& list, const std::vector<CObject*>& all,
             const SReplayOptions& options, CBindings& bindings) {
  std::set<CDynamicData*> bound;
  for (const SVopaProgramEntry& entry : list) {
    if (!IsProgramNode(entry.pkProgram)) continue;
    BindThroughHandle<CInputTensors>(handle, entry.pkProgram, E_VOPA_HOST_SOURCE_INPUT, options, bindings, bound);
    BindThroughHandle<COutputTensors>(handle, entry.pkProgram, E_VOPA_HOST_SOURCE_OUTPUT, options, bindings, bound);
  }
  for (CObject* object : all) {
    auto* data = CObject::Cast<CDynamicData>(object);
    if (!data || bound.count(data)) continue;
    data->SetHostPtr(bindings.Memory(data));
    if (options.bindFds && data->m_fd_ptr != 0) {
      const int fd = bindings.Fd(data);
      if (fd >= 0) data->SetFd(fd, options.protectedFds);
    }
  }
}

// Jobs run in order, and each is released before the next starts: once
// this one runs, the jobs before it hold nothing.
class CDrainJob : public CJob {
 public:
  explicit CDrainJob(pthread_mutex_t* mutex, pthread_cond_t* cond, bool* done)
      : m_pMutex(mutex), m_pCond(cond), m_pDone(done) {}
  void Execute() override {
    pthread_mutex_lock(m_pMutex);
    *m_pDone = true;
    pthread_cond_signal(m_pCond);
    pthread_mutex_unlock(m_pMutex);
  }

 private:
  pthread_mutex_t* m_pMutex;
  pthread_cond_t* m_pCond;
  bool* m_pDone;
};

void DrainJobs() {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cond = PTHREAD_COND_INITIALIZER;
  bool done = false;
  CThreadJobQ::GetInstance().Push(new CDrainJob(&mutex, &cond, &done));
  pthread_mutex_lock(&mutex);
  while (!done) pthread_cond_wait(&cond, &mutex);
  pthread_mutex_unlock(&mutex);
  // The worker may still hold the drain job itself; it holds nothing else.
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
}

// The process-wide registry keeps the names and build options of programs
// and kernels by live handle after the objects are gone; those of this
// replay go with it, so that each fuzz input frees what it allocated and
// libFuzzer's leak detection stays quiet for inputs that leak nothing.
void ForgetNames() {
  CContextGlobal& global = CContextGlobal::GetInstance();
  for (const CheckingDriver_Object& object : DriverObjects(0)) {
    const uintptr_t key = reinterpret_cast<uintptr_t>(object.handle);
    if (object.kind == CHECKING_KIND_PROGRAM) global.m_mapProgramOptions.erase(key);
    if (object.kind == CHECKING_KIND_KERNEL) {
      global.m_mapKernelName.erase(key);
      global.m_mapKernelArg.erase(key);
    }
  }
}

void SetSwitches(const SReplayOptions& options) {
  Vopa_SetControl(0, 0, options.bitTrue);
  Vopa_SetControl(0, 1, options.profiling);
  Vopa_SetControl(0, 2, options.finishAfterFlush);
}

// The queries a caller makes after a run: the driver check, and the
// operations' kernel times while profiling.
void Query(void* handle, CProgram* node, bool profiling) {
  Vopa_CheckDriverCompatibility(handle, node);
  if (!profiling) return;
  u32 count = 0;
  if (Vopa_GetProfiledOpSize(handle, node, &count) != ZQ_OK || count > 256) return;
  std::vector<u32> sizes(count);
  if (Vopa_GetProfiledOpNameSize(handle, node, sizes.data()) != ZQ_OK) return;
  std::vector<std::vector<char>> names(count);
  std::vector<char*> pointers(count);
  for (u32 i = 0; i < count; ++i) {
    names[i].resize(sizes[i] + 1);
    pointers[i] = names[i].data();
  }
  std::vector<double> times(count);
  Vopa_GetProfiledOpResult(handle, node, pointers.data(), times.data());
}

}  // namespace

SReplayResult CheckedReplay(const uint8_t* data, size_t size, const SReplayOptions& options,
                            const SReplayBounds& bounds, CheckingDriver_FaultHandler faultHandler) {
  SReplayResult result;
  const SControl& control = Control();
  SFaultSink sink{&result.faults, faultHandler};
  control.reset();
  control.setWorkLimit(bounds.maxDriverWork);
  control.setAddressReuse(options.reuseAddresses ? 1 : 0);
  control.setFaultHandler(&CollectFault, &sink);
  SetSwitches(options);

  void* handle = nullptr;
  if (size <= bounds.maxStream && size <= UINT32_MAX && Vopa_CreateHandle(&handle) == ZQ_OK) {
    const bool loaded = size > 0 && Vopa_LoadByBuffer(handle, data, static_cast<u32>(size)) == ZQ_OK;
    std::vector<SVopaProgramEntry>& list = CHandleSet::EntryOf(handle).m_kProgramList;
    result.loaded = loaded;
    CBindings bindings;
    bool isProtected = options.protectedFds;
    const std::vector<CObject*> all = AllObjects(list);
    std::vector<CCLPrepareMemoryCopy*> copyKernels;
    std::vector<CProgram*> programs;
    for (CObject* object : all) {
      if (auto* copy = CObject::Cast<CCLPrepareMemoryCopy>(object)) copyKernels.push_back(copy);
      if (object->IsKindOf(&CProgram::s_rtti)) programs.push_back(static_cast<CProgram*>(object));
    }
    CLedger ledger(std::move(copyKernels));
    if (loaded && WithinBounds(list, all, bounds)) {
      result.ran = true;
      BindAll(handle, list, all, options, bindings);
      if (options.fdAllocator) Vopa_SetFunc4Fd(handle, &AllocFd, &IsProtectedFd, &FreeFd, &isProtected, nullptr);
      for (CProgram* program : programs) InsertObservers(program, &ledger);
      // By index: the list holds the loaded objects and does not change.
      for (size_t i = 0; i < list.size(); ++i) {
        CProgram* node = list[i].pkProgram;
        for (uint32_t stage : kReplayStages) {
          result.runResults.push_back(Vopa_Run(handle, stage, node));
          ledger.Observe(list[i].pkContext);
        }
        if (IsProgramNode(node)) Query(handle, node, options.profiling);
      }
      for (const SVopaProgramEntry& entry : list) ledger.Close(entry.pkContext);
    }
    Vopa_ReleaseHandle(handle);
    if (options.profiling) DrainJobs();
    if (result.ran) ledger.Check(result.leaks);
    ForgetNames();
  }
  control.counts(&result.afterRelease);
  // The handle's release finishes every queue it knows: work still queued
  // would reach memory that is gone once the caller frees it.
  if (result.afterRelease.queuedWork)
    result.faults.push_back(std::to_string(result.afterRelease.queuedWork) +
                            " enqueued commands not done after the handle's release");
  control.setFaultHandler(nullptr, nullptr);
  control.setAddressReuse(0);
  control.reset();
  return result;
}

SReplayResult CheckedReplayInput(const uint8_t* data, size_t size, CheckingDriver_FaultHandler faultHandler) {
  if (size == 0) return SReplayResult();
  return CheckedReplay(data + 1, size - 1, SReplayOptions::FromByte(data[0]), SReplayBounds(), faultHandler);
}

}  // namespace vopa_fuzz
