// Running out of memory, and a save cut short: an allocation that fails at
// any point of an insert, a load or a save, and a save whose file stops
// growing at any byte, leave what was there before as it was and leak
// nothing (LeakSanitizer checks the last in the asan stage).
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "Condition.h"
#include "Config.h"
#include "Data.h"
#include "ObjectBlocks.h"
#include "PlayContext.h"
#include "Program.h"
#include "SortedMap.h"
#include "Stream.h"
#include "Tensors.h"
#include "api/handle.h"
#include "support/DumpText.h"
#include "support/FailingAllocation.h"
#include "support/LogCapture.h"
#include "vopa.h"
#include "zq_object.h"

namespace {

using namespace ZQ;
using vopa_test::ForEachFailurePoint;

std::string CorpusFile(const char* name) { return std::string(VOPA_CORPUS_DIR) + "/file/" + name; }

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A folder of its own per test, so that a temporary file left behind shows.
std::string NewFolder(const char* name) {
  const std::string dir = testing::TempDir() + "/vopa_oom_" + name + "_" + std::to_string(getpid());
  mkdir(dir.c_str(), 0700);
  return dir;
}

std::set<std::string> FilesIn(const std::string& dir) {
  std::set<std::string> names;
  // readdir64: a 32-bit readdir fails on the 64-bit offsets of a host folder.
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent64* e = readdir64(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    closedir(d);
  }
  return names;
}

TEST(OutOfMemory, SortedMapInsertLeavesTheMapAsItWas) {
  // Enough keys for three levels, so that failures meet leaf, inner and
  // root splits.
  TSortedMap<u32> map;
  std::map<u32, u32> expected;
  std::mt19937 random(19);
  size_t failures = 0;
  for (u32 i = 0; i < 3000; ++i) {
    const u32 key = static_cast<u32>(random()) | 1u;
    failures += ForEachFailurePoint(
        [&] {
          try {
            map.Insert(key, i);
          } catch (const std::bad_alloc&) {
          }
        },
        [&](bool hit) {
          if (!hit) {
            expected[key] = i;
            return;
          }
          ASSERT_TRUE(map.IsSound());
          ASSERT_EQ(map.size(), expected.size());
          for (const auto& entry : expected) {
            const u32* value = map.Find(entry.first);
            ASSERT_TRUE(value && *value == entry.second) << entry.first;
          }
        });
  }
  EXPECT_GE(map.Height(), 3u);
  EXPECT_GT(failures, 100u);
}

// Every range of a pointer map, in key order, as (start, pointer, size, refs).
using RangeList = std::vector<std::tuple<u32, void*, u32, i32>>;
RangeList Ranges(const PointerMap& map) {
  RangeList ranges;
  for (auto found = map.AtOrAbove(0); found.value;) {
    ranges.emplace_back(found.key, found.value->playPtr, found.value->size, found.value->refs);
    if (found.key == 0xFFFFFFFFu) break;
    found = map.AtOrAbove(found.key + 1);
  }
  return ranges;
}

// A command entering a range that overlaps those of others: a failure in
// its link or in the map's insert leaves every range as it was (and the
// context names no command it has no link with, which AddressSanitizer
// sees when the context goes after the commands).
TEST(OutOfMemory, AddRangeThatFailsLeavesTheRangesAsTheyWere) {
  std::vector<u8> memory(0x200);
  CPlayContext context;
  PointerMap& map = context.m_mapPointerRange;
  // In random order, so that many leaves are full.
  std::vector<u32> keys;
  for (u32 k = 1; k <= 2000; ++k) keys.push_back(k * 0x100);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(19));
  for (u32 key : keys) AddPointerRange(map, key, memory.data(), 0x10);
  size_t failures = 0;
  for (u32 k = 1; k < 2000; ++k) {
    // From a gap over the next range, or from inside a range over the next.
    const u32 start = k * 0x100 + (k % 2 ? 0x80 : 0x8);
    const RangeList before = Ranges(map);
    failures += ForEachFailurePoint(
        [&] {
          // On the heap, so that a context still naming it reads freed memory.
          std::unique_ptr<CPlayEntries> entries;
          try {
            entries.reset(new CPlayEntries);
            entries->AddRange(context, start, memory.data() + 1, 0x100);
          } catch (const std::bad_alloc&) {
          }
        },
        [&](bool hit) {
          ASSERT_TRUE(map.IsSound());
          if (hit) {
            ASSERT_EQ(Ranges(map), before) << start;
          }
        });
    // Back to the ranges of the others.
    for (u32 key : {k * 0x100, (k + 1) * 0x100})
      if (!map.Find(key)) AddPointerRange(map, key, memory.data(), 0x10);
  }
  EXPECT_GT(failures, 2000u);
}

// In bit-true mode an input's record makes a copy of its bytes as well:
// a failure at any point leaves the input and its copy as they were, for
// an index recorded again and for a new one.
TEST(OutOfMemory, BitTrueInputRecordLeavesTheInputAndItsCopyAsTheyWere) {
  CConfig::GetInstance().m_bDebugBitTrue.store(1);
  std::vector<u8> first(64, 1), second(64, 2), third(64, 3);
  TRef<CInputTensors> inputs(new CInputTensors);
  ASSERT_EQ(inputs->Record(0, first.data(), 64, nullptr), 0u);
  for (i32 index : {0, 5}) {
    SCOPED_TRACE(index);
    std::vector<u8>& bytes = index == 0 ? second : third;
    CDynamicData* data = inputs->GetDynamicData(index);
    const size_t copies = inputs->m_kInputsForBitTrue.size();
    CStaticData* copy = inputs->m_kInputsForBitTrue[0].data.get();
    u32 result = 0;
    const size_t points = ForEachFailurePoint(
        [&] {
          try {
            result = inputs->Record(index, bytes.data(), 64, nullptr);
          } catch (const std::bad_alloc&) {
            result = ZQ_ERR_FAILED;
          }
        },
        [&](bool hit) {
          if (!hit) return;
          ASSERT_EQ(result, ZQ_ERR_FAILED);
          ASSERT_EQ(inputs->GetDynamicData(index), data);
          ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), copies);
          ASSERT_EQ(inputs->m_kInputsForBitTrue[0].data.get(), copy);
        });
    EXPECT_GT(points, 2u);
    EXPECT_EQ(result, 0u);
    EXPECT_NE(inputs->GetDynamicData(index), data);
  }
  ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), 2u);
  const auto& bytes = inputs->m_kInputsForBitTrue[1].data->m_kBuffer;
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), third.begin(), third.end()));
  CConfig::GetInstance().m_bDebugBitTrue.store(0);
}

// A command the caller still holds is left without a parent when the list
// cannot grow to take it.
TEST(OutOfMemory, AttachThatFailsLeavesTheCommandUnparented) {
  TRef<CProgram> program(new CProgram(ZQ_PROGRAM_ANY));
  TRef<CDummyCommand> command(new CDummyCommand);
  u32 result = 0;
  const size_t points = ForEachFailurePoint(
      [&] {
        try {
          result = program->AttachCommand(command.get());
        } catch (const std::bad_alloc&) {
          result = ZQ_ERR_FAILED;
        }
      },
      [&](bool hit) {
        if (hit) {
          ASSERT_EQ(command->m_pParent, nullptr);
        }
      });
  EXPECT_GT(points, 0u);
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(command->m_pParent, program.get());
}

class OutOfMemoryHandle : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Vopa_CreateHandle(&m_h), 0u); }
  void TearDown() override { EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u); }

  u32 Count() {
    u32 count = 0;
    Vopa_GetTreeNodeCount(m_h, &count);
    return count;
  }
  std::string DumpAll() {
    std::string dumps;
    for (u32 i = 0; i < Count(); ++i) {
      ZQProgram* node = nullptr;
      Vopa_GetTreeNode(m_h, i, &node);
      dumps += DumpOf(reinterpret_cast<CObject*>(node));
    }
    return dumps;
  }

  void* m_h = nullptr;
};

TEST_F(OutOfMemoryHandle, LoadLeavesTheListAsItWasAndLeaksNothing) {
  for (const char* name : {"every_class.vopa", "cl_launches.vopa", "shared.vopa", "nested.vopa"}) {
    SCOPED_TRACE(name);
    const std::string path = CorpusFile(name);
    ASSERT_EQ(Vopa_LoadByFile(m_h, path.c_str()), 0u);
    const u32 count = Count();
    const std::string before = DumpAll();
    const size_t blocks = CObjectBlocks::LiveBlocks();
    u32 result = 0;
    const size_t points = ForEachFailurePoint([&] { result = Vopa_LoadByFile(m_h, path.c_str()); },
                                              [&](bool hit) {
                                                if (!hit) {
                                                  EXPECT_EQ(result, 0u);
                                                  return;
                                                }
                                                ASSERT_EQ(result, 16u);
                                                ASSERT_EQ(Count(), count);
                                                ASSERT_EQ(DumpAll(), before);
                                                ASSERT_EQ(CObjectBlocks::LiveBlocks(), blocks);
                                              });
    EXPECT_GT(points, 10u);
    EXPECT_GT(Count(), count);
  }
}

// One function of each family answers its failure code: 16 for an
// operation, null for a query that hands out an object.
TEST_F(OutOfMemoryHandle, ExportedFunctionsAnswerTheirFailureCode) {
  ZQProgram* node = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, node), 0u);
  const intptr_t props[] = {1, 2};
  // Held by the list once an insert succeeds (the loop ends there).
  ZQProgram* extra = ZQProgram_Create(ZQ_PROGRAM_ANY);
  auto object = [](void* made) {
    if (made) ZQObject_Release(static_cast<ZQObject*>(made));
    return made ? 0u : ZQ_ERR_FAILED;
  };
  const std::vector<std::pair<const char*, std::function<u32()>>> calls = {
      {"Vopa_InsertTreeNode", [&] { return Vopa_InsertTreeNode(m_h, extra); }},
      {"Vopa_SetCLContextExtendedProp", [&] { return Vopa_SetCLContextExtendedProp(m_h, props, 2, nullptr); }},
      {"Vopa_TreeNodePushStack",
       [&] {
         const u32 result = Vopa_TreeNodePushStack(node);
         if (result == 0) Vopa_TreeNodePopStack();
         return result;
       }},
      {"ZQProgram_AttachDummyCommand", [&] { return ZQProgram_AttachDummyCommand(node); }},
      {"ZQProgram_Create", [&] { return object(ZQProgram_Create(ZQ_PROGRAM_INIT)); }},
      {"ZQOp_Create", [&] { return object(ZQOp_Create(ZQ_PROGRAM_INIT, "op")); }},
      {"ZQBool_Create", [&] { return object(ZQBool_Create(1)); }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.first);
    const u32 count = Count();
    u32 result = 0;
    ForEachFailurePoint([&] { result = call.second(); },
                        [&](bool hit) {
                          EXPECT_EQ(result, hit ? ZQ_ERR_FAILED : 0u);
                          // A refused insert hands the node back to its caller.
                          if (hit && call.first == std::string("Vopa_InsertTreeNode")) {
                            EXPECT_EQ(Count(), count);
                          }
                        });
  }
}

// The save functions of the two interfaces, each saving every node of the
// handle; the object-model one through one stream throughout, which a
// failed save must leave able to save again.
ZQStream* g_pStream = nullptr;
struct SSaver {
  const char* name;
  u32 (*save)(void* handle, const char* path);
};
const SSaver kSavers[] = {
    {"Vopa_SaveToFile", &Vopa_SaveToFile},
    {"ZQStream_SaveToFile", [](void*, const char* path) { return ZQStream_SaveToFile(g_pStream, path); }},
};

TEST_F(OutOfMemoryHandle, SaveLeavesTheEarlierFileAsItWas) {
  const std::string dir = NewFolder("save");
  const std::string path = dir + "/tree.vopa";
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("every_class.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, path.c_str()), 0u);
  const std::vector<uint8_t> earlier = ReadBytes(path);
  // More nodes, so that the file a save would write differs.
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("cl_launches.vopa").c_str()), 0u);
  g_pStream = ZQStream_Create();
  for (u32 i = 0; i < Count(); ++i) {
    ZQProgram* node = nullptr;
    Vopa_GetTreeNode(m_h, i, &node);
    ASSERT_EQ(ZQStream_Insert(g_pStream, node), 0u);
  }
  std::vector<std::vector<uint8_t>> results;
  for (const SSaver& saver : kSavers) {
    SCOPED_TRACE(saver.name);
    u32 result = 0;
    std::vector<uint8_t> saved;
    const size_t points = ForEachFailurePoint([&] { result = saver.save(m_h, path.c_str()); },
                                              [&](bool hit) {
                                                if (!hit) {
                                                  ASSERT_EQ(result, 0u);
                                                  saved = ReadBytes(path);
                                                  return;
                                                }
                                                ASSERT_EQ(result, 16u);
                                                ASSERT_EQ(ReadBytes(path), earlier);
                                                ASSERT_EQ(FilesIn(dir), std::set<std::string>{"tree.vopa"});
                                              });
    EXPECT_GT(points, 5u);
    EXPECT_NE(saved, earlier);
    results.push_back(saved);
    // Back to the earlier file for the next saver.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(earlier.data()), static_cast<std::streamsize>(earlier.size()));
  }
  EXPECT_EQ(results[1], results[0]);
  ZQStream_Release(g_pStream);
}

// A file that stops growing at every byte: the file-size limit makes the
// write past it fail (with the signal ignored), or kills the process (with
// the signal's default action).
class CFileSizeLimit {
 public:
  explicit CFileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &m_saved);
    rlimit limit = m_saved;
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~CFileSizeLimit() { setrlimit(RLIMIT_FSIZE, &m_saved); }

 private:
  rlimit m_saved;
};

TEST_F(OutOfMemoryHandle, SaveCutAtEachWriteLeavesTheEarlierFileAsItWas) {
  const std::string dir = NewFolder("cut");
  const std::string path = dir + "/tree.vopa";
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("nested.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, path.c_str()), 0u);
  const std::vector<uint8_t> earlier = ReadBytes(path);
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("operations.vopa").c_str()), 0u);
  u32 size = 0;
  ASSERT_EQ(Vopa_GetBufferSize(m_h, &size), 0u);
  const rlim_t fileSize = size + CStream::kHeaderSize;

  // A write failure at each byte: the save answers 16 and cleans up.
  signal(SIGXFSZ, SIG_IGN);
  for (rlim_t cut = 0; cut < fileSize; ++cut) {
    u32 result;
    {
      CFileSizeLimit limit(cut);
      result = Vopa_SaveToFile(m_h, path.c_str());
    }
    ASSERT_EQ(result, 16u) << cut;
    ASSERT_EQ(ReadBytes(path), earlier) << cut;
    ASSERT_EQ(FilesIn(dir), std::set<std::string>{"tree.vopa"}) << cut;
  }
  signal(SIGXFSZ, SIG_DFL);

  // A process killed in the middle of its writes leaves its temporary file,
  // and the earlier file whole.
  for (rlim_t cut : {rlim_t{0}, rlim_t{1}, rlim_t{CStream::kHeaderSize}, fileSize / 2, fileSize - 1}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const rlimit noCore = {0, 0};
      setrlimit(RLIMIT_CORE, &noCore);
      CFileSizeLimit limit(cut);
      Vopa_SaveToFile(m_h, path.c_str());
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << cut;
    ASSERT_EQ(ReadBytes(path), earlier) << cut;
    CStream stream;
    ASSERT_TRUE(stream.LoadByFile(path.c_str())) << cut;
    for (const std::string& name : FilesIn(dir))
      if (name != "tree.vopa") unlink((dir + "/" + name).c_str());
  }

  ASSERT_EQ(Vopa_SaveToFile(m_h, path.c_str()), 0u);
  EXPECT_EQ(ReadBytes(path).size(), fileSize);
  EXPECT_EQ(FilesIn(dir), std::set<std::string>{"tree.vopa"});
}

// What a rename over the target would change is kept as the save in place
// kept it: the mode of the replaced file, a link to the file saved through.
TEST_F(OutOfMemoryHandle, SaveKeepsTheModeAndTheLinkOfTheFileItReplaces) {
  const std::string dir = NewFolder("attributes");
  const std::string path = dir + "/tree.vopa";
  const std::string link = dir + "/link.vopa";
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("nested.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, path.c_str()), 0u);
  ASSERT_EQ(chmod(path.c_str(), 0604), 0);
  ASSERT_EQ(symlink("tree.vopa", link.c_str()), 0);
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("operations.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, link.c_str()), 0u);
  struct stat st;
  ASSERT_EQ(lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  u32 size = 0;
  ASSERT_EQ(Vopa_GetBufferSize(m_h, &size), 0u);
  EXPECT_EQ(st.st_size, static_cast<off_t>(size + CStream::kHeaderSize));
  EXPECT_EQ(FilesIn(dir), (std::set<std::string>{"link.vopa", "tree.vopa"}));

  // What a rename would replace by another file is written in place: a
  // file with a second name, a device.
  const std::string second = dir + "/second.vopa";
  ASSERT_EQ(::link(path.c_str(), second.c_str()), 0);
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("nested.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, path.c_str()), 0u);
  EXPECT_EQ(ReadBytes(second), ReadBytes(path));
  ASSERT_EQ(Vopa_SaveToFile(m_h, "/dev/null"), 0u);
  ASSERT_EQ(stat("/dev/null", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  unlink(second.c_str());

  // A new file gets the mode the umask leaves, as a file opened for writing does.
  const std::string fresh = dir + "/fresh.vopa";
  const mode_t mask = umask(022);
  ASSERT_EQ(Vopa_SaveToFile(m_h, fresh.c_str()), 0u);
  umask(mask);
  ASSERT_EQ(stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  // A setgid folder gives a new file its group: the replaced file keeps its own.
  gid_t other = getegid() == 0 ? 65534 : getegid();
  if (getegid() != 0) {
    std::vector<gid_t> groups(static_cast<size_t>(std::max(getgroups(0, nullptr), 0)));
    groups.resize(static_cast<size_t>(std::max(getgroups(static_cast<int>(groups.size()), groups.data()), 0)));
    for (gid_t g : groups)
      if (g != getegid()) other = g;
  }
  if (other == getegid()) GTEST_SKIP() << "no second group for a setgid folder";
  const std::string shared = NewFolder("setgid");
  ASSERT_EQ(chown(shared.c_str(), static_cast<uid_t>(-1), other), 0);
  ASSERT_EQ(chmod(shared.c_str(), 02770), 0);
  const std::string grouped = shared + "/tree.vopa";
  ASSERT_EQ(Vopa_SaveToFile(m_h, grouped.c_str()), 0u);
  ASSERT_EQ(chown(grouped.c_str(), static_cast<uid_t>(-1), getegid()), 0);
  ASSERT_EQ(Vopa_SaveToFile(m_h, grouped.c_str()), 0u);
  ASSERT_EQ(stat(grouped.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, getegid());
}

// A name that cannot be opened for writing fails as it always did, with
// the open line, and leaves no file beside it: an empty name, a missing
// folder, and a file the caller may not write in a folder where it may.
// Run by a user without root's rights, so that the mode counts.
TEST_F(OutOfMemoryHandle, SaveToAFileThatCannotBeOpenedFails) {
  const std::string dir = NewFolder("unopenable");
  const std::string locked = dir + "/locked.vopa";
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("nested.vopa").c_str()), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h, locked.c_str()), 0u);
  ASSERT_EQ(Vopa_LoadByFile(m_h, CorpusFile("operations.vopa").c_str()), 0u);
  ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
  const std::vector<uint8_t> earlier = ReadBytes(locked);
  constexpr uid_t kNobody = 65534;
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(chown(locked.c_str(), kNobody, kNobody), 0);
  }
  const std::string cases[] = {"", dir + "/no/such/folder.vopa", locked};
  for (const std::string& path : cases) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // The working folder is the one watched for a stray temporary file.
      if (chdir(dir.c_str()) != 0) _exit(2);
      if (geteuid() == 0 && (setresgid(kNobody, kNobody, kNobody) != 0 || setresuid(kNobody, kNobody, kNobody) != 0))
        _exit(3);
      LogCapture log;
      const bool failed = Vopa_SaveToFile(m_h, path.c_str()) != 0;
      _exit(!failed ? 4 : !log.Contains("open fail errno = ") ? 5 : log.Contains("write fail") ? 6 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << path;
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "cannot drop to an unprivileged user";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "case '" << path << "'";
    EXPECT_EQ(FilesIn(dir), std::set<std::string>{"locked.vopa"}) << "case '" << path << "'";
  }
  EXPECT_EQ(ReadBytes(locked), earlier);
}

// The mappings of the process.
struct SMapping {
  uintptr_t from;
  uintptr_t to;
};
std::vector<SMapping> Mappings() {
  std::vector<SMapping> mappings;
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    unsigned long long from = 0, to = 0;
    if (std::sscanf(line.c_str(), "%llx-%llx", &from, &to) == 2)
      mappings.push_back({static_cast<uintptr_t>(from), static_cast<uintptr_t>(to)});
  }
  return mappings;
}

// A load of many large blocks: the mappings that hold them are no larger
// than the blocks and a small fixed overhead (on 32 bits each 2 MiB block
// used to take a mapping of 4 MiB).
TEST(OutOfMemory, LargeLoadMapsNoMoreThanItsBlocks) {
  constexpr size_t kLargeBlocks = 16;
  constexpr size_t kPerProgram = 1000;
  const size_t commands =
      (CObjectBlocks::kSmallBytes + kLargeBlocks * CObjectBlocks::kLargeBlock) / sizeof(CDummyCommand);
  const std::string path = NewFolder("large") + "/large.vopa";
  // Written by a child, so that the heap of the tree it builds is not
  // there for the load to reuse.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CStream stream;
    // No slot list large enough to be mapped on its own.
    for (size_t made = 0; made < commands;) {
      TRef<CProgram> program(new CProgram(ZQ_PROGRAM_ANY));
      for (size_t i = 0; i < kPerProgram && made < commands; ++i, ++made) {
        TRef<CDummyCommand> command(new CDummyCommand);
        program->AttachCommand(command.get());
      }
      stream.Insert(program.get());
    }
    _exit(stream.SaveToFile(path.c_str()) ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const size_t blocksBefore = CObjectBlocks::LiveBlocks();
  CStream stream;
  ASSERT_TRUE(stream.LoadByFile(path.c_str()));
  unlink(path.c_str());
  const size_t blocks = CObjectBlocks::LiveBlocks() - blocksBefore;
  const size_t smallBlocks = CObjectBlocks::kSmallBytes / CObjectBlocks::kSegment;
  ASSERT_GE(blocks, smallBlocks + kLargeBlocks);

  // The large blocks, found from the objects of the later programs (the
  // first fifth fills the small blocks): each starts at its alignment.
  std::set<uintptr_t> large;
  for (i32 i = stream.GetObjectCount() / 2; i < stream.GetObjectCount(); ++i) {
    CProgram* program = static_cast<CProgram*>(stream.GetObject(i));
    for (u32 slot = 0; slot < program->GetCommandCount(); ++slot) {
      const auto at = reinterpret_cast<uintptr_t>(program->GetCommandAt(static_cast<i32>(slot)).get());
      large.insert(at & ~uintptr_t{CObjectBlocks::kLargeBlock - 1});
    }
  }
  ASSERT_GE(large.size(), kLargeBlocks / 2);
  // The mappings that hold them; adjacent blocks may share one, with the
  // other large blocks of the load and a neighbour or two.
  size_t mapped = 0;
  for (const SMapping& m : Mappings()) {
    const auto first = large.lower_bound(m.from);
    if (first != large.end() && *first < m.to) mapped += m.to - m.from;
  }
  const size_t overhead = 2 * CObjectBlocks::kLargeBlock;
  EXPECT_LE(mapped, (blocks - smallBlocks) * CObjectBlocks::kLargeBlock + overhead)
      << large.size() << " large blocks seen, " << blocks - smallBlocks << " made, in " << mapped << " bytes";
}

}  // namespace
