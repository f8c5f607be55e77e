// libFuzzer target: loads untrusted bytes as a stream, either a bare record
// buffer or a whole file with its header (VOPA_FUZZ_FILE), read from a file
// the way LoadByFile reads one: a part at a time through its window.
// Whatever the list holds afterwards (a failed load keeps the top-level
// objects read before the failure) is dumped, replayed as far as no driver
// is needed, saved and loaded again: the saved bytes must load and save back
// to the same bytes.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "Condition.h"
#include "Config.h"
#include "Data.h"
#include "Debug.h"
#include "Log.h"
#include "MemoryCopy.h"
#include "PlayContext.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"
#include "cl/CLCommand.h"
#include "platform/android_log.h"

namespace {
void DropLine(int, const char*, const char*, void*) {}

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

#if VOPA_FUZZ_FILE
// The input as the content of one memory file, reused for every input.
void LoadAsFile(ZQ::CStream& stream, const uint8_t* data, size_t size) {
  static const int fd = memfd_create("vopa_fuzz_load_file", 0);
  Check(fd >= 0 && ftruncate(fd, 0) == 0);
  Check(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/self/fd/%d", fd);
  stream.LoadByFile(path);
}
#endif

// Tensors are bound to live buffers of their recorded size, up to this.
constexpr ZQ::u32 kMaxBound = 1u << 16;

// Replays what needs no driver: a tree without OpenCL commands whole, and
// of the others the core commands one by one, the data first so that the
// memory copies find bound ranges (their strides come from the input).
void Replay(ZQ::CStream& stream) {
  using namespace ZQ;
  CPlayContext play;
  std::vector<std::vector<u8>> memory;
  auto bind = [&memory](CDynamicData* data) {
    if (!data || data->m_size > kMaxBound) return;
    memory.emplace_back(data->m_size);
    data->SetHostPtr(memory.back().data());
  };
  auto bindAll = [&bind](CTensors* tensors) {
    for (auto& entry : tensors->m_kDynamicData) bind(entry.second.get());
  };
  std::vector<CCommand*> data, users;
  for (i32 i = 0; i < stream.GetObjectCount(); ++i) {
    auto* root = CObject::Cast<CCommand>(stream.GetObject(i));
    if (!root) continue;
    std::vector<CObject*> commands;
    root->FindAll(commands, nullptr, &CCommand::s_rtti, true);
    std::vector<CCommand*> treeData, treeUsers;
    bool needsDriver = false;
    for (CObject* object : commands) {
      if (auto* inputs = CObject::Cast<CInputTensors>(object)) bindAll(inputs);
      if (auto* outputs = CObject::Cast<COutputTensors>(object)) bindAll(outputs);
      if (auto* dynamic = CObject::Cast<CDynamicData>(object)) bind(dynamic);
      if (object->IsKindOf(&CCLCommand::s_rtti)) {
        needsDriver = true;
      } else if (CObject::Cast<CMemoryCopy>(object) || CObject::Cast<CUpdateBool>(object)) {
        treeUsers.push_back(static_cast<CCommand*>(object));
      } else if (!CObject::Cast<CProgram>(object)) {
        treeData.push_back(static_cast<CCommand*>(object));
      }
    }
    if (!needsDriver) {
      // Twice, as a replay runs its tree again: the second run finds the
      // ranges that commands later in the tree entered.
      root->Run(ZQ_PROGRAM_ANY, &play);
      root->Run(ZQ_PROGRAM_ANY, &play);
      continue;
    }
    data.insert(data.end(), treeData.begin(), treeData.end());
    users.insert(users.end(), treeUsers.begin(), treeUsers.end());
  }
  for (CCommand* command : data) command->Run(ZQ_PROGRAM_ANY, &play);
  for (CCommand* command : users) command->Run(ZQ_PROGRAM_ANY, &play);
}

struct CSaved {
  void* data = nullptr;
  ZQ::i32 size = 0;
  ~CSaved() { std::free(data); }
};
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every line is still formatted, only not printed: the texts the loader
  // logs carry bytes of the input.
  vopa_platform::SetLogSink(&DropLine, nullptr);
  ZQ::g_uiDebugMask.store(0xFFFFFFFFu);
  // The input tensors replay their record-time copies too.
  ZQ::CConfig::GetInstance().m_bDebugBitTrue.store(1);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > INT32_MAX) return 0;
  ZQ::CStream stream;
#if VOPA_FUZZ_FILE
  LoadAsFile(stream, data, size);
#else
  stream.LoadByBuffer(data, static_cast<ZQ::i32>(size), 0);
#endif
  if (stream.GetObjectCount() == 0) return 0;

  ZQ::CJsonLog json;
  for (ZQ::i32 i = 0; i < stream.GetObjectCount(); ++i) stream.GetObject(i)->Dump(json);
  Replay(stream);

  CSaved first;
  Check(stream.SaveToBuffer(&first.data, &first.size));
  ZQ::CStream again;
  Check(again.LoadByBuffer(static_cast<const uint8_t*>(first.data), first.size, 0));
  Check(again.GetObjectCount() == stream.GetObjectCount());
  CSaved second;
  Check(again.SaveToBuffer(&second.data, &second.size));
  Check(first.size == second.size && std::memcmp(first.data, second.data, static_cast<size_t>(first.size)) == 0);
  return 0;
}
