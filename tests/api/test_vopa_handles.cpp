// Handles, their node lists, save and load through them, and binding.
#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Condition.h"
#include "Data.h"
#include "PlayContext.h"
#include "Program.h"
#include "RecordKeys.h"
#include "Stream.h"
#include "Tensors.h"
#include "api/handle.h"
#include "api/scope_lock.h"
#include "support/LogCapture.h"
#include "vopa.h"
#include "zq_object.h"

using namespace ZQ;

namespace {

class CHandle {
 public:
  CHandle() { EXPECT_EQ(Vopa_CreateHandle(&m_h), 0u); }
  ~CHandle() {
    if (m_h) {
      EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u);
    }
  }
  CHandle(const CHandle&) = delete;
  CHandle& operator=(const CHandle&) = delete;
  void* get() const { return m_h; }
  SVopaHandleEntry& Entry() const { return CHandleSet::EntryOf(m_h); }

 private:
  void* m_h = nullptr;
};

CProgram* NewNode(u32 type = ZQ_PROGRAM_ANY) {
  CProgram* node = nullptr;
  EXPECT_EQ(Vopa_TreeNodeCreate(type, &node), 0u);
  return node;
}

u32 Count(void* h) {
  u32 n = 0;
  EXPECT_EQ(Vopa_GetTreeNodeCount(h, &n), 0u);
  return n;
}

std::string TempPath(const char* name) {
  return ::testing::TempDir() + "vopa_handles_" + std::to_string(getpid()) + "_" + name;
}

TEST(VopaHandleTable, HandsOut128FromTheLowestFreeEntry) {
  std::vector<void*> handles(CHandleSet::kCapacity, nullptr);
  for (u32 i = 0; i < CHandleSet::kCapacity; ++i) {
    ASSERT_EQ(Vopa_CreateHandle(&handles[i]), 0u) << i;
    EXPECT_EQ(handles[i], &g_kHandleSet.m_stEntries[i]) << i;
  }
  EXPECT_EQ(g_kHandleSet.m_uiCount, CHandleSet::kCapacity);

  void* extra = &extra;
  EXPECT_EQ(Vopa_CreateHandle(&extra), 2u);
  EXPECT_EQ(extra, nullptr);

  void* released[] = {handles[70], handles[5]};
  for (void* h : released) ASSERT_EQ(Vopa_ReleaseHandle(h), 0u);
  u32 n = 7;
  EXPECT_EQ(Vopa_GetTreeNodeCount(handles[5], &n), 18u);
  void* again = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&again), 0u);
  EXPECT_EQ(again, handles[5]);
  EXPECT_EQ(Vopa_GetTreeNodeCount(again, &n), 0u);
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(Vopa_CreateHandle(&again), 0u);
  EXPECT_EQ(again, handles[70]);

  for (void* h : handles) EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
  EXPECT_EQ(g_kHandleSet.m_uiCount, 0u);
  EXPECT_EQ(Vopa_CreateHandle(nullptr), 17u);
}

// Nothing but an in-use entry's own address is accepted, and no other value
// is read through: an unreadable page would fault.
TEST(VopaHandleTable, RejectsEveryOtherValueWithoutReadingIt) {
  const long page = sysconf(_SC_PAGESIZE);
  void* noAccess = mmap(nullptr, static_cast<size_t>(page), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(noAccess, MAP_FAILED);
  CHandle live;
  void* released = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&released), 0u);
  ASSERT_EQ(Vopa_ReleaseHandle(released), 0u);

  auto* first = reinterpret_cast<char*>(&g_kHandleSet.m_stEntries[0]);
  const std::vector<std::pair<const char*, void*>> rejected = {
      {"null", nullptr},
      {"inside an entry", static_cast<char*>(live.get()) + 8},
      {"before the table", first - sizeof(SVopaHandleEntry)},
      {"past the table", first + sizeof(g_kHandleSet.m_stEntries)},
      {"free entry", &g_kHandleSet.m_stEntries[CHandleSet::kCapacity - 1]},
      {"released", released},
      {"unreadable", noAccess},
  };
  CProgram* node = NewNode();
  u32 n = 0;
  for (const auto& c : rejected) {
    SCOPED_TRACE(c.first);
    EXPECT_FALSE(g_kHandleSet.IsValid(c.second));
    EXPECT_EQ(Vopa_GetTreeNodeCount(c.second, &n), 18u);
    EXPECT_EQ(Vopa_InsertTreeNode(c.second, node), 18u);
    EXPECT_EQ(Vopa_Run(c.second, ZQ_PROGRAM_INIT, node), 18u);
    EXPECT_EQ(Vopa_ReleaseHandle(c.second), 18u);
  }
  EXPECT_TRUE(g_kHandleSet.IsValid(live.get()));
  Vopa_TreeNodeRelease(node);
  munmap(noAccess, static_cast<size_t>(page));
}

// At exit the table frees only its lists: listed nodes keep their
// references and play contexts stay.
TEST(VopaHandleTable, DestructionLeavesListedNodesAlone) {
  CProgram* node = NewNode();
  auto* context = new CPlayContext();
  {
    auto table = std::make_unique<CHandleSet>();
    void* h = table->createHandleSet();
    ASSERT_EQ(h, &table->m_stEntries[0]);
    CHandleSet::EntryOf(h).m_kProgramList.push_back({node, context});
  }
  EXPECT_EQ(node->RefCount(), 1u);
  delete context;
  Vopa_TreeNodeRelease(node);
}

TEST(VopaScopeLock, LogsFailedLockAndUnlock) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
  pthread_mutex_t mutex;
  pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);

  LogCapture log;
  pthread_mutex_lock(&mutex);
  { CScopeLock relock(&mutex); }  // EDEADLK, then the unlock releases the first lock
  {
    CScopeLock lock(&mutex);
    pthread_mutex_unlock(&mutex);  // the scope's own unlock then fails with EPERM
  }
  ASSERT_EQ(log.Lines().size(), 2u);
  const std::string lockLine = log.Lines()[0].text;
  EXPECT_NE(lockLine.find("[PTHREAD] "), std::string::npos) << lockLine;
  EXPECT_NE(lockLine.find("scope_lock.h: "), std::string::npos) << lockLine;
  EXPECT_NE(lockLine.find(": pthread_mutex_lock(m_mutScopeLock): " + std::string(strerror(EDEADLK))),
            std::string::npos)
      << lockLine;
  EXPECT_NE(log.Lines()[1].text.find(": pthread_mutex_unlock(m_mutScopeLock): " + std::string(strerror(EPERM))),
            std::string::npos)
      << log.Lines()[1].text;
  EXPECT_EQ(pthread_mutex_trylock(&mutex), 0);
  pthread_mutex_unlock(&mutex);
  pthread_mutex_destroy(&mutex);
}

TEST(VopaNodeList, InsertTwiceRemoveBoth) {
  CHandle h;
  CProgram* a = NewNode();
  CProgram* b = NewNode();
  for (CProgram* node : {a, a, b, a}) ASSERT_EQ(Vopa_InsertTreeNode(h.get(), node), 0u);
  EXPECT_EQ(Count(h.get()), 4u);
  EXPECT_EQ(a->RefCount(), 1u);  // the list took over the caller's reference

  CProgram* got = nullptr;
  const CProgram* expected[] = {a, a, b, a};
  for (u32 i = 0; i < 4; ++i) {
    ASSERT_EQ(Vopa_GetTreeNode(h.get(), i, &got), 0u);
    EXPECT_EQ(got, expected[i]);
  }
  {
    LogCapture log;
    EXPECT_EQ(Vopa_GetTreeNode(h.get(), 4, &got), 17u);
    EXPECT_FALSE(log.Contains("invalid parameter"));
  }

  h.Entry().m_kProgramList[0].pkContext = new CPlayContext();
  h.Entry().m_pkLastProgram = b;
  EXPECT_EQ(Vopa_RemoveTreeNode(h.get(), a), 0u);
  ASSERT_EQ(Count(h.get()), 1u);
  ASSERT_EQ(Vopa_GetTreeNode(h.get(), 0, &got), 0u);
  EXPECT_EQ(got, b);
  EXPECT_EQ(h.Entry().m_pkLastProgram, nullptr);
  EXPECT_EQ(a->RefCount(), 1u);

  // Not listed: still 0, still clears the cache.
  h.Entry().m_pkLastProgram = b;
  EXPECT_EQ(Vopa_RemoveTreeNode(h.get(), a), 0u);
  EXPECT_EQ(h.Entry().m_pkLastProgram, nullptr);
  EXPECT_EQ(Count(h.get()), 1u);
  Vopa_TreeNodeRelease(a);
}

TEST(VopaNodeList, ArgumentTests) {
  CHandle h;
  CProgram* node = NewNode();
  TRef<CBool> flag(new CBool);
  auto* notProgram = reinterpret_cast<CProgram*>(flag.get());
  CProgram* out = nullptr;
  LogCapture log;
  EXPECT_EQ(Vopa_InsertTreeNode(h.get(), nullptr), 17u);
  EXPECT_EQ(Vopa_RemoveTreeNode(h.get(), nullptr), 17u);
  EXPECT_EQ(Vopa_GetTreeNodeCount(h.get(), nullptr), 17u);
  EXPECT_EQ(Vopa_GetTreeNode(h.get(), 0, nullptr), 17u);
  EXPECT_EQ(log.Count("invalid parameter"), 4u);
  log.Clear();
  EXPECT_EQ(Vopa_InsertTreeNode(h.get(), notProgram), 19u);
  EXPECT_EQ(Vopa_RemoveTreeNode(h.get(), notProgram), 19u);
  EXPECT_EQ(Vopa_GetTreeNode(h.get(), 0, &out), 17u);
  EXPECT_EQ(log.Count("invalid parameter"), 0u);
  EXPECT_EQ(Count(h.get()), 0u);
  Vopa_TreeNodeRelease(node);
}

// The release drops each listed node's reference: a node held nowhere else
// goes, and with it the references it held.
TEST(VopaNodeList, ReleaseDropsTheListsReferences) {
  CProgram* node = NewNode();
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(node->AttachCommand(child.get()), 0u);
  CProgram* shared = NewNode();
  TRef<CProgram> keep(shared);
  {
    CHandle h;
    ASSERT_EQ(Vopa_InsertTreeNode(h.get(), node), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(h.get(), shared), 0u);
    h.Entry().m_kProgramList[0].pkContext = new CPlayContext();
    EXPECT_EQ(child->RefCount(), 2u);
  }
  EXPECT_EQ(child->RefCount(), 1u);
  EXPECT_EQ(child->m_pParent, nullptr);
  EXPECT_EQ(shared->RefCount(), 1u);
}

class VopaStorage : public ::testing::Test {
 protected:
  void SetUp() override {
    m_a = NewNode(ZQ_PROGRAM_INIT);
    m_b = NewNode(ZQ_PROGRAM_EXECUTE);
    TRef<CBool> flag(new CBool);
    m_b->SetCondition(flag.get(), 1);
    ASSERT_EQ(Vopa_TreeNodeAttachStaticData(m_b, "abcd", 4), 0u);
  }

  std::vector<u8> SaveBuffer(void* h) {
    u32 size = 0;
    EXPECT_EQ(Vopa_GetBufferSize(h, &size), 0u);
    std::vector<u8> bytes(size);
    EXPECT_EQ(Vopa_SaveToBuffer(h, bytes.data(), size), 0u);
    return bytes;
  }

  CHandle m_h;
  CProgram* m_a = nullptr;
  CProgram* m_b = nullptr;
};

TEST_F(VopaStorage, BufferSizesAndLoadAppends) {
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_a), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_b), 0u);
  u32 size = 0;
  ASSERT_EQ(Vopa_GetBufferSize(m_h.get(), &size), 0u);
  CStream reference;
  reference.Insert(m_a);
  reference.Insert(m_b);
  EXPECT_EQ(size, static_cast<u32>(reference.GetBufferSize()));

  std::vector<u8> bytes(size + 16, 0xEE);
  {
    LogCapture log;
    EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), bytes.data(), size - 1), 16u);
    EXPECT_TRUE(log.Contains("SaveToBuffer(), input size isn't correct"));
  }
  EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), bytes.data(), size + 16), 0u);
  EXPECT_EQ(bytes[size], 0xEE);
  std::vector<u8> exact(size);
  ASSERT_EQ(Vopa_SaveToBuffer(m_h.get(), exact.data(), size), 0u);
  EXPECT_TRUE(std::equal(exact.begin(), exact.end(), bytes.begin()));

  CHandle other;
  CProgram* first = NewNode();
  ASSERT_EQ(Vopa_InsertTreeNode(other.get(), first), 0u);
  ASSERT_EQ(Vopa_LoadByBuffer(other.get(), exact.data(), size), 0u);
  ASSERT_EQ(Count(other.get()), 3u);
  CProgram* got[3] = {};
  for (u32 i = 0; i < 3; ++i) ASSERT_EQ(Vopa_GetTreeNode(other.get(), i, &got[i]), 0u);
  EXPECT_EQ(got[0], first);
  EXPECT_EQ(got[1]->m_eType, ZQ_PROGRAM_INIT);
  EXPECT_EQ(got[2]->m_eType, ZQ_PROGRAM_EXECUTE);
  ASSERT_TRUE(got[2]->m_pBool);
  EXPECT_EQ(got[1]->RefCount(), 1u);  // held by the list alone
  EXPECT_EQ(got[2]->RefCount(), 1u);
  // A second load appends again, and the saved bytes are the same.
  ASSERT_EQ(Vopa_LoadByBuffer(other.get(), exact.data(), size), 0u);
  EXPECT_EQ(Count(other.get()), 5u);
}

TEST_F(VopaStorage, FileRoundTripAndNodeListedTwice) {
  const std::string path = TempPath("tree.vopa");
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_a), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_b), 0u);
  ASSERT_EQ(Vopa_SaveToFile(m_h.get(), path.c_str()), 0u);
  CHandle loaded;
  ASSERT_EQ(Vopa_LoadByFile(loaded.get(), path.c_str()), 0u);
  EXPECT_EQ(Count(loaded.get()), 2u);

  // Listed again: the stream refuses the second listing, and only what came
  // before it is written.
  m_a->AddRef();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_a), 0u);
  CProgram* last = NewNode();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), last), 0u);
  EXPECT_EQ(Vopa_SaveToFile(m_h.get(), path.c_str()), 16u);
  CHandle partial;
  ASSERT_EQ(Vopa_LoadByFile(partial.get(), path.c_str()), 0u);
  EXPECT_EQ(Count(partial.get()), 2u);

  u32 size = 0;
  EXPECT_EQ(Vopa_GetBufferSize(m_h.get(), &size), 16u);
  EXPECT_EQ(size, static_cast<u32>(SaveBuffer(loaded.get()).size()));
  std::vector<u8> bytes(size + 64);
  EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), bytes.data(), static_cast<u32>(bytes.size())), 16u);
  std::remove(path.c_str());
}

TEST_F(VopaStorage, FailuresAndArguments) {
  const std::string path = TempPath("empty.vopa");
  u32 size = 0;
  u8 byte = 0;
  {
    LogCapture log;
    EXPECT_EQ(Vopa_SaveToFile(m_h.get(), nullptr), 17u);
    EXPECT_EQ(Vopa_GetBufferSize(m_h.get(), nullptr), 17u);
    EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), nullptr, 4), 17u);
    EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), &byte, 0), 17u);
    EXPECT_EQ(Vopa_LoadByFile(m_h.get(), nullptr), 17u);
    EXPECT_EQ(Vopa_LoadByBuffer(m_h.get(), nullptr, 4), 17u);
    EXPECT_EQ(Vopa_LoadByBuffer(m_h.get(), &byte, 0), 17u);
    EXPECT_EQ(log.Count("invalid parameter"), 7u);
  }
  // An empty list has nothing to save.
  EXPECT_EQ(Vopa_SaveToFile(m_h.get(), path.c_str()), 16u);
  EXPECT_EQ(Vopa_GetBufferSize(m_h.get(), &size), 16u);
  EXPECT_EQ(Vopa_SaveToBuffer(m_h.get(), &byte, 1), 16u);
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);

  const u8 garbage[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(Vopa_LoadByBuffer(m_h.get(), garbage, sizeof(garbage)), 16u);
  EXPECT_EQ(Vopa_LoadByFile(m_h.get(), TempPath("absent.vopa").c_str()), 16u);
  EXPECT_EQ(Count(m_h.get()), 0u);
  Vopa_TreeNodeRelease(m_a);
  Vopa_TreeNodeRelease(m_b);
}

// A loaded top-level object of any class is listed; it is never used as a
// program, and its reference goes with the handle.
TEST_F(VopaStorage, LoadedObjectThatIsNoProgram) {
  TRef<CBool> flag(new CBool);
  CStream stream;
  stream.Insert(flag.get());
  stream.Insert(m_a);
  void* buffer = nullptr;
  i32 size = 0;
  ASSERT_TRUE(stream.SaveToBuffer(&buffer, &size));
  ASSERT_EQ(Vopa_LoadByBuffer(m_h.get(), buffer, static_cast<u32>(size)), 0u);
  std::free(buffer);
  ASSERT_EQ(Count(m_h.get()), 2u);
  CProgram* got = nullptr;
  ASSERT_EQ(Vopa_GetTreeNode(m_h.get(), 0, &got), 0u);
  EXPECT_EQ(Vopa_Run(m_h.get(), ZQ_PROGRAM_EXECUTE, got), 19u);
  EXPECT_EQ(Vopa_SetFunc4Fd(m_h.get(), nullptr, nullptr, nullptr, nullptr, got), 0u);
  EXPECT_EQ(SaveBuffer(m_h.get()).size(), static_cast<size_t>(size));
  Vopa_TreeNodeRelease(m_a);
  Vopa_TreeNodeRelease(m_b);
}

// A node whose input 0 and output 0 are copied by a host memory copy:
// binding them and running the node moves the bytes.
class VopaBinding : public ::testing::Test {
 protected:
  static constexpr uintptr_t kRecordedIn = 0x1000;
  static constexpr uintptr_t kRecordedOut = 0x2000;

  void SetUp() override {
    m_node = NewNode(ZQ_PROGRAM_EXECUTE);
    auto* in = reinterpret_cast<void*>(kRecordedIn);
    auto* out = reinterpret_cast<void*>(kRecordedOut);
    ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(m_node, E_VOPA_HOST_SOURCE_INPUT, 0, in, 8), 0u);
    ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(m_node, E_VOPA_HOST_SOURCE_OUTPUT, 0, out, 8), 0u);
    const u32 desc[13] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
    ASSERT_EQ(Vopa_TreeNodeAttachDataCopy(m_node, 0, out, in, desc), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_node), 0u);
  }

  CDynamicData* Input(i32 index) { return m_node->FindFirst<CInputTensors>()->GetDynamicData(index); }
  SVopaHandleEntry& h() { return m_h.Entry(); }

  CHandle m_h;
  CProgram* m_node = nullptr;
};

TEST_F(VopaBinding, BoundHostMemoryIsWhatTheRunUses) {
  char source[8] = "vopa!!!";
  char target[8] = {};
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, source), 0u);
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, E_VOPA_HOST_SOURCE_OUTPUT, 0, target), 0u);
  EXPECT_EQ(h().m_pkLastProgram, m_node);
  EXPECT_EQ(h().m_pkInputTensors, m_node->FindFirst<CInputTensors>());
  EXPECT_EQ(h().m_pkOutputTensors, m_node->FindFirst<COutputTensors>());
  ASSERT_EQ(Vopa_Run(m_h.get(), ZQ_PROGRAM_EXECUTE, m_node), 0u);
  EXPECT_STREQ(target, "vopa!!!");
}

TEST_F(VopaBinding, FailuresAndKinds) {
  char memory[8] = {};
  CProgram* other = NewNode();
  LogCapture log;
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 3, 0, memory), 17u);
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 1, 0, nullptr), 17u);
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, 3, 0, 4, 0), 17u);
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, 1, 0, -1, 0), 17u);
  EXPECT_EQ(log.Count("invalid parameter"), 4u);
  log.Clear();
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), nullptr, 1, 0, memory), 19u);
  EXPECT_EQ(Vopa_SetFd(m_h.get(), nullptr, 1, 0, 4, 0), 19u);
  EXPECT_FALSE(log.Contains("invalid parameter"));

  // Kind 0 or negative only names the cache's node.
  h().m_pkInputTensors = m_node->FindFirst<CInputTensors>();
  h().m_pkLastProgram = m_node;
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), other, 0, 0, memory), 0u);
  EXPECT_EQ(h().m_pkLastProgram, other);
  EXPECT_EQ(h().m_pkInputTensors, nullptr);
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, -1, 0, 4, 0), 0u);
  EXPECT_EQ(h().m_pkLastProgram, m_node);

  // An index the container does not hold leaves it unchanged.
  log.Clear();
  const size_t held = m_node->FindFirst<CInputTensors>()->m_kDynamicData.size();
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 1, 5, memory), 16u);
  EXPECT_TRUE(log.Contains("CDynamicData not found, CInputTensors order(5) is incorrect"));
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, 2, 9, 4, 0), 16u);
  EXPECT_TRUE(log.Contains("Vopa_SetFd: E_VOPA_HOST_SOURCE_OUTPUT"));
  EXPECT_TRUE(log.Contains("CDynamicData not found, COutputTensors order(9) is incorrect"));
  EXPECT_EQ(m_node->FindFirst<CInputTensors>()->m_kDynamicData.size(), held);

  // A node without containers.
  log.Clear();
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), other, 1, 0, memory), 16u);
  EXPECT_TRUE(log.Contains("CInputTensors not found"));
  EXPECT_EQ(Vopa_SetFd(m_h.get(), other, 2, 0, 4, 1), 16u);
  EXPECT_TRUE(log.Contains("COutputTensors not found"));

  // fd 0 is an fd.
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, 1, 0, 0, 1), 0u);
  EXPECT_EQ(Input(0)->m_fd, 0);
  EXPECT_EQ(Input(0)->m_bProtected, 1);
  Vopa_TreeNodeRelease(other);
}

// The host-pointer binding reuses the container found for the same node;
// the fd binding searches every time; another node clears the cache.
TEST_F(VopaBinding, CacheOfTheLastNode) {
  char memory[8] = {};
  TRef<CInputTensors> original(m_node->FindFirst<CInputTensors>());
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 1, 0, memory), 0u);
  ASSERT_EQ(h().m_pkInputTensors, original.get());

  // Swap in a new container behind the cache's back.
  ASSERT_EQ(m_node->DetachCommand(original.get()), 0u);
  auto* replacement = new CInputTensors;
  ASSERT_EQ(m_node->AttachCommand(replacement), 0u);
  ASSERT_EQ(replacement->Record(0, memory, 8, nullptr), 0u);
  char second[8] = {};
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 1, 0, second), 0u);
  EXPECT_EQ(original->GetDynamicData(0)->m_pHostPtr, second);
  EXPECT_EQ(replacement->GetDynamicData(0)->m_pHostPtr, nullptr);

  ASSERT_EQ(Vopa_SetFd(m_h.get(), m_node, 1, 0, 7, 0), 0u);
  EXPECT_EQ(replacement->GetDynamicData(0)->m_fd, 7);
  EXPECT_EQ(h().m_pkInputTensors, replacement);
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, 1, 0, memory), 0u);
  EXPECT_EQ(replacement->GetDynamicData(0)->m_pHostPtr, memory);

  CProgram* other = NewNode();
  EXPECT_EQ(Vopa_SetHostPtr(m_h.get(), other, 1, 0, memory), 16u);
  EXPECT_EQ(h().m_pkLastProgram, nullptr);
  EXPECT_EQ(h().m_pkInputTensors, nullptr);
  Vopa_TreeNodeRelease(other);
}

// A file may claim larger tensors than the caller's memory: the sized
// binding and the fd binding refuse what holds fewer bytes than recorded.
TEST_F(VopaBinding, BindingsSmallerThanTheRecordedSizeAreRefused) {
  char source[8] = "sized!!";
  char target[8] = {};
  LogCapture log;
  EXPECT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, source, 7), 17u);
  EXPECT_TRUE(log.Contains("Vopa_SetHostPtrWithSize: size(7) of index 0 is below the recorded size(8)"));
  EXPECT_EQ(Input(0)->m_pHostPtr, nullptr);
  EXPECT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, nullptr, 8), 17u);
  EXPECT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 5, source, 8), 16u);
  EXPECT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, 0, 0, source, 0), 0u);
  ASSERT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, source, 8), 0u);
  ASSERT_EQ(Vopa_SetHostPtrWithSize(m_h.get(), m_node, E_VOPA_HOST_SOURCE_OUTPUT, 0, target, 4096), 0u);
  ASSERT_EQ(Vopa_Run(m_h.get(), ZQ_PROGRAM_EXECUTE, m_node), 0u);
  EXPECT_STREQ(target, "sized!!");

  // A memfd stands for a dma-buf: both report their size at their end. The
  // caller's offset is put back.
  const int fd = memfd_create("vopa_binding", 0);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 7), 0);
  ASSERT_EQ(lseek(fd, 3, SEEK_SET), 3);
  log.Clear();
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, fd, 0), 17u);
  EXPECT_TRUE(
      log.Contains("Vopa_SetFd: fd(" + std::to_string(fd) + ") holds 7 bytes, fewer than the recorded size(8)"));
  EXPECT_EQ(Input(0)->m_fd, -1);
  EXPECT_EQ(ZQProgram_SetOutputFd(m_node, 0, fd, false), 17u);
  EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 3);
  ASSERT_EQ(ftruncate(fd, 8), 0);
  EXPECT_EQ(Vopa_SetFd(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, fd, 0), 0u);
  EXPECT_EQ(Input(0)->m_fd, fd);
  EXPECT_EQ(ZQProgram_SetOutputFd(m_node, 0, fd, false), 0u);
  close(fd);
}

// Counts that each stay inside the ranges yet move far more than the
// destination holds: the copy is refused instead of looping ~2^64 times.
TEST_F(VopaBinding, ACopyOfHugeCountsIsRefused) {
  char source[8] = "copy!!!";
  char target[8] = {};
  const u32 desc[13] = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  auto* in = reinterpret_cast<void*>(kRecordedIn);
  auto* out = reinterpret_cast<void*>(kRecordedOut);
  ASSERT_EQ(Vopa_TreeNodeAttachDataCopy(m_node, 0, out, in, desc), 0u);
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, E_VOPA_HOST_SOURCE_INPUT, 0, source), 0u);
  ASSERT_EQ(Vopa_SetHostPtr(m_h.get(), m_node, E_VOPA_HOST_SOURCE_OUTPUT, 0, target), 0u);
  LogCapture log;
  EXPECT_EQ(Vopa_Run(m_h.get(), ZQ_PROGRAM_EXECUTE, m_node), 22u);
  EXPECT_TRUE(log.Contains("moves more than 16 times the 8 bytes bound there"));
  EXPECT_STREQ(target, "copy!!!");  // the first, sound copy ran
}

// What a command entered into a play context goes with the command, and a
// context that goes first is forgotten by the commands that entered it.
TEST(VopaPlayEntries, GoWithTheCommandThatEnteredThem) {
  static const char kStatic[8] = "static!";
  auto* out = reinterpret_cast<void*>(0x2000);
  CProgram* tree = NewNode(ZQ_PROGRAM_EXECUTE);
  CProgram* child = NewNode();
  const u32 desc[13] = {8, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1};
  ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(tree, E_VOPA_HOST_SOURCE_OUTPUT, 0, out, 8), 0u);
  ASSERT_EQ(ZQProgram_AttachInputTensor(tree, 0, reinterpret_cast<void*>(0x1000), 8, reinterpret_cast<void*>(0x77)),
            0u);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(tree, child), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachStaticData(child, kStatic, 8), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachDataCopy(tree, 0, out, kStatic, desc), 0u);
  ASSERT_EQ(Vopa_TreeNodeRelease(child), 0u);
  CHandle h;
  tree->AddRef();  // the test keeps one to run it again after its removal
  ASSERT_EQ(Vopa_InsertTreeNode(h.get(), tree), 0u);
  char target[8] = {};
  ASSERT_EQ(Vopa_SetHostPtr(h.get(), tree, E_VOPA_HOST_SOURCE_OUTPUT, 0, target), 0u);
  ASSERT_EQ(Vopa_Run(h.get(), ZQ_PROGRAM_EXECUTE, tree), 0u);
  EXPECT_STREQ(target, "static!");
  const CPlayContext& context = *h.Entry().m_kProgramList[0].pkContext;
  ASSERT_NE(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd), nullptr);

  // The static data goes with its program; its range goes with it, and the
  // copy finds its source unbound.
  ASSERT_EQ(Vopa_TreeNodeDeAttachNode(tree, child), 0u);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, RecordedAddress(kStatic)), nullptr);
  std::memset(target, 0, sizeof target);
  LogCapture log(ZQ_LOG_WARN);
  ASSERT_EQ(Vopa_Run(h.get(), ZQ_PROGRAM_EXECUTE, tree), 0u);
  EXPECT_TRUE(log.Contains("CMemoryCopy: pDst("));
  EXPECT_EQ(target[0], 0);

  // The tensor recorded again under another fd key: the old key's entry
  // pointed into the replaced tensor.
  ASSERT_EQ(ZQProgram_AttachInputTensor(tree, 0, reinterpret_cast<void*>(0x1000), 8, reinterpret_cast<void*>(0x78)),
            0u);
  EXPECT_EQ(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd), nullptr);
  ASSERT_EQ(Vopa_Run(h.get(), ZQ_PROGRAM_EXECUTE, tree), 0u);
  EXPECT_NE(FindHandleEntry(context.m_mapHandle, 0x78, EHandleKind::Fd), nullptr);

  // The context goes first; the tree's commands outlive it.
  ASSERT_EQ(Vopa_RemoveTreeNode(h.get(), tree), 0u);
  ASSERT_EQ(ZQProgram_Run(tree, ZQ_PROGRAM_EXECUTE), 0u);
  ASSERT_EQ(Vopa_TreeNodeRelease(tree), 0u);
  ASSERT_EQ(Vopa_TreeNodeRelease(tree), 0u);
}

int g_allocated = 0;
int AllocFd(u32 size, void* user) { return static_cast<int>(size) + *static_cast<int*>(user); }
bool IsProtected(int fd, void*) { return fd == 3; }
void FreeFd(int fd, void*) { g_allocated -= fd; }

TEST_F(VopaBinding, FdCallbacksPerEntry) {
  int user = 100;
  CProgram* other = NewNode();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), other), 0u);
  m_node->AddRef();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h.get(), m_node), 0u);
  CProgram* unlisted = NewNode();

  LogCapture log;
  EXPECT_EQ(Vopa_SetFunc4Fd(m_h.get(), &AllocFd, &IsProtected, &FreeFd, &user, unlisted), 27u);
  for (const SVopaProgramEntry& e : h().m_kProgramList) EXPECT_EQ(e.pkContext, nullptr);
  EXPECT_TRUE(log.Contains("LIBRARY_BUILD_VERSION ("));
  EXPECT_TRUE(log.Contains("Vopa_SetFunc4Fd kProgramList size(3)"));

  ASSERT_EQ(Vopa_SetFunc4Fd(m_h.get(), &AllocFd, &IsProtected, &FreeFd, &user, m_node), 0u);
  const auto& list = h().m_kProgramList;
  ASSERT_NE(list[0].pkContext, nullptr);
  EXPECT_EQ(list[1].pkContext, nullptr);
  ASSERT_NE(list[2].pkContext, nullptr);
  CPlayContext* first = list[0].pkContext;
  EXPECT_EQ(first->alloc_func(8, first->m_pUserData), 108);
  EXPECT_TRUE(first->is_protected_func(3, nullptr));
  g_allocated = 5;
  first->free_func(5, nullptr);
  EXPECT_EQ(g_allocated, 0);
  EXPECT_TRUE(log.Contains("Vopa_SetFunc4Fd: i(2), pkContext("));

  // A null node sets every entry; the contexts made before are kept; null
  // callbacks leave them empty.
  ASSERT_EQ(Vopa_SetFunc4Fd(m_h.get(), nullptr, &IsProtected, nullptr, nullptr, nullptr), 0u);
  EXPECT_EQ(list[0].pkContext, first);
  for (const SVopaProgramEntry& e : list) {
    ASSERT_NE(e.pkContext, nullptr);
    EXPECT_FALSE(e.pkContext->alloc_func);
    EXPECT_TRUE(e.pkContext->is_protected_func);
    EXPECT_EQ(e.pkContext->m_pUserData, nullptr);
  }
  Vopa_TreeNodeRelease(unlisted);
}

TEST_F(VopaBinding, ExtendedContextProperties) {
  const intptr_t ab[] = {0x1234, 0x5678};
  const intptr_t a0[] = {0x1234, 0};
  CProgram* unlisted = NewNode();
  EXPECT_EQ(Vopa_SetCLContextExtendedProp(m_h.get(), nullptr, 2, m_node), 17u);
  EXPECT_EQ(Vopa_SetCLContextExtendedProp(m_h.get(), ab, 0, m_node), 17u);
  EXPECT_EQ(Vopa_SetCLContextExtendedProp(m_h.get(), ab, 2, unlisted), 27u);
  EXPECT_EQ(h().m_kProgramList[0].pkContext, nullptr);

  ASSERT_EQ(Vopa_SetCLContextExtendedProp(m_h.get(), ab, 2, m_node), 0u);
  CPlayContext* context = h().m_kProgramList[0].pkContext;
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->m_kExtendedProperties, (std::vector<cl_context_properties>{0x1234, 0x5678, 0}));
  ASSERT_EQ(Vopa_SetCLContextExtendedProp(m_h.get(), a0, 2, nullptr), 0u);
  EXPECT_EQ(h().m_kProgramList[0].pkContext, context);
  EXPECT_EQ(context->m_kExtendedProperties, (std::vector<cl_context_properties>{0x1234, 0}));

  CHandle empty;
  EXPECT_EQ(Vopa_SetCLContextExtendedProp(empty.get(), ab, 2, nullptr), 27u);
  EXPECT_EQ(Vopa_SetFunc4Fd(empty.get(), nullptr, nullptr, nullptr, nullptr, nullptr), 27u);
  Vopa_TreeNodeRelease(unlisted);
}

}  // namespace
