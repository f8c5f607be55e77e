// Writes the fuzzers' seed streams, each a small tree of the loadable
// classes: as a bare record buffer (<dir>/buffer/<name>.bin), as a file
// image with its header (<dir>/file/<name>.vopa), and as a replay input,
// its switch byte (0, or a recorded seed's own) before the records
// (<dir>/replay/<name>.bin).
//   vopa_make_corpus <dir>          writes the seeds; run it with the
//                                   checking driver first on the library
//                                   path (tests/drivers/checking of the build)
//   vopa_make_corpus --check <dir>  loads every seed found there, and
//                                   checks that the recorded seeds hold
//                                   every OpenCL command class
// Every loadable class appears in the seed every_class through its
// round-trip sample; a richer seed is a builder added to kSeeds. The seeds
// named cl_* are recordings of OpenCL calls on the checking driver
// (RecordedSeeds.cpp).

// 32-bit readdir fails with EOVERFLOW on a file system with 64-bit inodes
// (the armhf tests run under qemu on such a host).
#define _FILE_OFFSET_BITS 64

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "Condition.h"
#include "Data.h"
#include "MemoryCopy.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"
#include "cl/CLCommand.h"
#include "cl/OpenCL.h"
#include "drivers/CheckingDriver.h"
#include "drivers/DriverControl.h"
#include "fuzz/RecordedSeeds.h"
#include "support/Samples.h"

namespace {
using namespace ZQ;

void Empty(CStream&) {}

// A program switched by a condition, holding every command class and a
// slot left empty by a detach.
void ConditionalProgram(CStream& s) {
  TRef<CProgram> program = new CProgram(ZQ_PROGRAM_EXECUTE);
  program->SetName("main");
  TRef<CBool> flag = new CBool;
  flag->m_bValue = 1;
  program->SetCondition(flag.get(), 1);
  TRef<CDummyCommand> marker = new CDummyCommand;
  marker->SetName("marker");
  program->AttachCommand(marker.get());
  TRef<CDummyCommand> gone = new CDummyCommand;
  program->AttachCommand(gone.get());
  program->AttachCommand(new CUpdateBool(flag.get(), 0));
  program->DetachCommand(gone.get());
  program->AttachCommand(new CUpdateBool(nullptr, 1));
  s.Insert(program.get());
}

// Operations of each stage under one program.
void Operations(CStream& s) {
  TRef<CProgram> root = new CProgram(ZQ_PROGRAM_ANY);
  const struct {
    u32 type;
    const char* name;
  } ops[] = {{ZQ_PROGRAM_INIT, "init"}, {ZQ_PROGRAM_EXECUTE, "conv2d"}, {ZQ_PROGRAM_END, ""}, {3, "both"}};
  for (const auto& o : ops) {
    TRef<COp> op = new COp(o.type, o.name);
    op->AttachCommand(new CDummyCommand);
    root->AttachCommand(op.get());
  }
  s.Insert(root.get());
}

// Objects shared between slots, programs and top-level entries, so that
// references point at objects saved earlier in the stream.
void Shared(CStream& s) {
  TRef<CBool> flag = new CBool;
  TRef<CDummyCommand> marker = new CDummyCommand;
  TRef<CProgram> child = new CProgram(ZQ_PROGRAM_INIT);
  child->SetCondition(flag.get(), 0);
  child->AttachCommand(marker.get());
  child->AttachCommand(marker.get());
  TRef<CProgram> first = new CProgram(ZQ_PROGRAM_ANY);
  first->AttachCommand(child.get());
  first->AttachCommand(new CUpdateBool(flag.get(), 1));
  TRef<CProgram> second = new CProgram(ZQ_PROGRAM_EXECUTE);
  second->AttachCommand(child.get());
  second->SetCondition(flag.get(), 1);
  s.Insert(first.get());
  s.Insert(second.get());
  s.Insert(child.get());
  s.Insert(flag.get());
}

void Nested(CStream& s) {
  TRef<CProgram> root = new CProgram(ZQ_PROGRAM_ANY);
  CProgram* parent = root.get();
  for (int i = 0; i < 16; ++i) {
    CProgram* child = new CProgram(i % 2 ? ZQ_PROGRAM_EXECUTE : ZQ_PROGRAM_ANY);
    parent->AttachCommand(child);
    parent = child;
  }
  parent->AttachCommand(new CDummyCommand);
  s.Insert(root.get());
}

// Fixed recorded addresses, so that the seeds do not change between runs.
CDynamicData* Tensor(i32 id, u32 ptr, u32 size, u32 fdPtr) {
  CDynamicData* data = new CDynamicData;
  data->m_id = id;
  data->m_ptr = ptr;
  data->m_size = size;
  data->m_fd_ptr = fdPtr;
  return data;
}

// The data commands: tensors bound by index (one input also kept as a
// bit-true copy), static data and a host copy between them.
void Data(CStream& s) {
  TRef<CProgram> program = new CProgram(ZQ_PROGRAM_EXECUTE);
  TRef<CStaticData> copy = new CStaticData;
  const u8 bytes[] = {1, 2, 3, 4, 5, 6, 7, 8};
  copy->m_ptr = 0x10000;
  copy->m_size = sizeof bytes;
  copy->m_kBuffer.assign(bytes, bytes + sizeof bytes);
  TRef<CInputTensors> inputs = new CInputTensors;
  inputs->m_kDynamicData[0] = Tensor(0, 0x20000, 64, 0);
  inputs->m_kDynamicData[2] = Tensor(2, 0x30000, 16, 0x38000);
  inputs->m_kInputsForBitTrue.push_back(CInputTensors::SBitTrueInput{0, copy});
  TRef<COutputTensors> outputs = new COutputTensors;
  outputs->m_kDynamicData[0] = Tensor(0, 0x40000, 64, 0);
  TRef<CMemoryCopy> move = new CMemoryCopy;
  move->m_pDst = 0x40000;
  move->m_pSrc = 0x20000;
  move->m_copyLength = 4;
  for (int i = 0; i < 4; ++i) {
    move->m_dstStride[i] = 4u << (2 * i);
    move->m_srcStride[i] = 4u << (2 * i);
    move->m_dimension[i] = i ? 1 : 4;
  }
  program->AttachCommand(inputs.get());
  program->AttachCommand(copy.get());
  program->AttachCommand(move.get());
  program->AttachCommand(outputs.get());
  s.Insert(program.get());
}

// One sample of every loadable class (the round-trip test's), each listed.
void EveryClass(CStream& s) {
  for (const auto& sample : Samples()) {
    TRef<CObject> object(sample.second());
    s.Insert(object.get());
  }
}

struct SSeed {
  const char* name;
  void (*build)(CStream&);
  // The replay input's switch byte.
  u8 switches = 0;
};
const SSeed kSeeds[] = {
    {"empty", &Empty},
    {"conditional_program", &ConditionalProgram},
    {"operations", &Operations},
    {"shared", &Shared},
    {"nested", &Nested},
    {"data", &Data},
    {"every_class", &EveryClass},
};

// A header the loader also accepts (version 1.1, the newest it reads).
const char kNewestHeader[CStream::kHeaderSize] = "Vopa Version 1.1";

// header: null for a bare record buffer.
bool WriteSeed(const std::string& path, const char* header, const std::vector<u8>& records) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (!file) return false;
  bool ok = !header || std::fwrite(header, 1, CStream::kHeaderSize, file) == CStream::kHeaderSize;
  ok = ok && std::fwrite(records.data(), 1, records.size(), file) == records.size();
  return std::fclose(file) == 0 && ok;
}

bool ReadFile(const std::string& path, std::vector<u8>& bytes) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return false;
  bytes.clear();
  u8 chunk[4096];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  bool ok = !std::ferror(file);
  std::fclose(file);
  return ok;
}

bool Save(const SSeed& seed, std::vector<u8>& bytes) {
  CStream stream;
  seed.build(stream);
  void* data = nullptr;
  i32 size = 0;
  if (!stream.SaveToBuffer(&data, &size)) return false;
  bytes.assign(static_cast<u8*>(data), static_cast<u8*>(data) + size);
  std::free(data);
  return true;
}

// The recordings need the checking driver bound, and must leave nothing
// alive in it.
bool OnCheckingDriver() {
  COpenCL::GetInstance().Load();
  void* library = dlopen(CHECKING_DRIVER_LIBRARY, RTLD_LAZY | RTLD_NOLOAD);
  const bool checking = library && dlsym(library, "CheckingDriver_GetCounts");
  if (library) dlclose(library);
  if (!checking)
    std::fprintf(stderr, "make_corpus: the checking driver is not bound: put tests/drivers/checking of the build "
                         "first on LD_LIBRARY_PATH\n");
  return checking;
}

bool LeftNothing(const char* name) {
  CheckingDriver_Counts counts = {};
  DriverControl<CheckingDriver_GetCountsFn>(CHECKING_DRIVER_LIBRARY, "CheckingDriver_GetCounts")(&counts);
  if (counts.liveObjects == 0 && counts.liveSvmBlocks == 0 && counts.faults == 0) return true;
  std::fprintf(stderr, "make_corpus: the recording %s leaves %zu objects, %zu SVM blocks and %zu faults\n", name,
               counts.liveObjects, counts.liveSvmBlocks, counts.faults);
  return false;
}

const char kReplaySwitches = 0;

int Write(const std::string& dir) {
  if (!OnCheckingDriver()) return 1;
  const std::string bufferDir = dir + "/buffer", fileDir = dir + "/file", replayDir = dir + "/replay";
  for (const std::string& d : {dir, bufferDir, fileDir, replayDir}) mkdir(d.c_str(), 0755);
  std::vector<SSeed> seeds(std::begin(kSeeds), std::end(kSeeds));
  for (size_t i = 0; i < vopa_fuzz::kRecordedSeedCount; ++i)
    seeds.push_back(
        {vopa_fuzz::kRecordedSeeds[i].name, vopa_fuzz::kRecordedSeeds[i].record, vopa_fuzz::kRecordedSeeds[i].switches});
  for (const SSeed& seed : seeds) {
    std::vector<u8> records;
    if (!Save(seed, records)) {
      std::fprintf(stderr, "make_corpus: seed %s does not save\n", seed.name);
      return 1;
    }
    if (!LeftNothing(seed.name)) return 1;
    std::vector<u8> replay(records.size() + 1);
    replay[0] = static_cast<u8>(kReplaySwitches | seed.switches);
    std::copy(records.begin(), records.end(), replay.begin() + 1);
    bool ok = WriteSeed(bufferDir + "/" + seed.name + ".bin", nullptr, records) &&
              WriteSeed(fileDir + "/" + seed.name + ".vopa", CStream::kHeader, records) &&
              WriteSeed(replayDir + "/" + seed.name + ".bin", nullptr, replay);
    if (ok && !records.empty())
      ok = WriteSeed(fileDir + "/" + seed.name + "_v1_1.vopa", kNewestHeader, records);
    if (!ok) {
      std::fprintf(stderr, "make_corpus: cannot write the seed %s under %s\n", seed.name, dir.c_str());
      return 1;
    }
  }
  return 0;
}

// The class names of a loaded tree's commands, each program's and each
// tensor container's.
void CollectClasses(CObject* object, std::set<CObject*>& seen, std::set<std::string>& names) {
  if (!object || !seen.insert(object).second) return;
  names.insert(object->GetClassName());
  if (auto* program = CObject::Cast<CProgram>(object))
    for (const TRef<CCommand>& slot : program->m_kCommands) CollectClasses(slot.get(), seen, names);
}

// Every OpenCL command class is in some recorded seed.
int CheckCoverage(const std::set<std::string>& recorded) {
  int missing = 0;
  for (const auto& sample : Samples()) {
    TRef<CObject> object(sample.second());
    if (!object->IsKindOf(&CCLCommand::s_rtti) || recorded.count(sample.first)) continue;
    std::fprintf(stderr, "make_corpus: no recorded seed holds a %s\n", sample.first.c_str());
    ++missing;
  }
  return missing;
}

// Every seed must load: one that no longer does (the format changed) is
// rewritten by running this program without --check.
int Check(const std::string& dir) {
  int failed = 0, seen = 0;
  std::set<std::string> recorded;
  for (const char* kind : {"buffer", "file", "replay"}) {
    const bool fileImages = std::strcmp(kind, "file") == 0, replay = std::strcmp(kind, "replay") == 0;
    const std::string sub = dir + "/" + kind;
    DIR* d = opendir(sub.c_str());
    if (!d) {
      std::fprintf(stderr, "make_corpus: no directory %s\n", sub.c_str());
      return 1;
    }
    errno = 0;
    while (dirent* entry = readdir(d)) {
      if (entry->d_name[0] == '.') continue;
      const std::string path = sub + "/" + entry->d_name;
      std::vector<u8> bytes;
      CStream stream;
      // A replay input begins with its switch byte.
      const size_t skip = replay ? 1 : 0;
      bool ok = ReadFile(path, bytes) && bytes.size() >= skip &&
                (fileImages ? stream.LoadFileImage(bytes.data(), static_cast<i32>(bytes.size()))
                            : stream.LoadByBuffer(bytes.data() + skip, static_cast<i32>(bytes.size() - skip), 0));
      ++seen;
      if (ok && replay && std::strncmp(entry->d_name, "cl_", 3) == 0) {
        std::set<CObject*> visited;
        for (i32 i = 0; i < stream.GetObjectCount(); ++i) CollectClasses(stream.GetObject(i), visited, recorded);
      }
      if (!ok) {
        std::fprintf(stderr, "make_corpus: %s does not load\n", path.c_str());
        ++failed;
      }
      errno = 0;
    }
    if (errno != 0) {
      std::fprintf(stderr, "make_corpus: cannot list %s: %s\n", sub.c_str(), std::strerror(errno));
      ++failed;
    }
    closedir(d);
  }
  std::printf("make_corpus: %d of %d seeds load\n", seen - failed, seen);
  failed += CheckCoverage(recorded);
  return failed || !seen ? 1 : 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--check") != 0) return Write(argv[1]);
  if (argc == 3 && std::strcmp(argv[1], "--check") == 0) return Check(argv[2]);
  std::fprintf(stderr, "usage: %s [--check] <corpus dir>\n", argv[0]);
  return 2;
}
