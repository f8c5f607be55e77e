// The tree-node functions: building the tree, and the thread's program stack.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Condition.h"
#include "Config.h"
#include "ContextTls.h"
#include "Data.h"
#include "Log.h"
#include "MemoryCopy.h"
#include "Program.h"
#include "RecordKeys.h"
#include "Tensors.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLRetainRelease.h"
#include "support/LogCapture.h"
#include "vopa.h"

using namespace ZQ;

namespace {

CProgram* NewNode(u32 type = ZQ_PROGRAM_ANY) {
  CProgram* node = nullptr;
  EXPECT_EQ(Vopa_TreeNodeCreate(type, &node), 0u);
  return node;
}

// A node as a C caller may hand it: any object of a tree.
CProgram* AsNode(CObject* object) { return reinterpret_cast<CProgram*>(object); }

TEST(VopaTreeNode, InvalidArgumentsInTheirOrder) {
  CProgram* node = NewNode();
  TRef<CBool> flag(new CBool);
  CProgram* notProgram = AsNode(flag.get());
  int x = 0;
  const u32 desc[13] = {};
  CProgram* out = nullptr;
  struct SCase {
    const char* name;
    std::function<u32()> call;
    u32 expected;
    bool logged;
  };
  const std::vector<SCase> cases = {
      {"Create out", [] { return Vopa_TreeNodeCreate(1, nullptr); }, 17, true},
      {"Release null", [] { return Vopa_TreeNodeRelease(nullptr); }, 17, true},
      {"Release no program", [&] { return Vopa_TreeNodeRelease(notProgram); }, 19, false},
      {"AttachNode node", [&] { return Vopa_TreeNodeAttachNode(nullptr, flag.get()); }, 17, true},
      {"AttachNode child", [&] { return Vopa_TreeNodeAttachNode(node, nullptr); }, 17, true},
      {"AttachNode no program", [&] { return Vopa_TreeNodeAttachNode(notProgram, node); }, 19, false},
      {"AttachHostPtr node", [&] { return Vopa_TreeNodeAttachHostPtr(nullptr, 7, 0, nullptr, 0); }, 17, true},
      {"AttachHostPtr kind", [&] { return Vopa_TreeNodeAttachHostPtr(notProgram, 3, 0, &x, 4); }, 17, true},
      {"AttachHostPtr ptr", [&] { return Vopa_TreeNodeAttachHostPtr(notProgram, 1, 0, nullptr, 4); }, 17, true},
      {"AttachHostPtr size", [&] { return Vopa_TreeNodeAttachHostPtr(notProgram, 1, 0, &x, 0); }, 17, true},
      {"AttachHostPtr no program", [&] { return Vopa_TreeNodeAttachHostPtr(notProgram, 1, 0, &x, 4); }, 19, false},
      {"AttachStaticData ptr", [&] { return Vopa_TreeNodeAttachStaticData(node, nullptr, 4); }, 17, true},
      {"AttachStaticData size", [&] { return Vopa_TreeNodeAttachStaticData(notProgram, &x, 0); }, 17, true},
      {"AttachStaticData no program", [&] { return Vopa_TreeNodeAttachStaticData(notProgram, &x, 4); }, 19, false},
      {"AttachDataCopy node", [&] { return Vopa_TreeNodeAttachDataCopy(nullptr, 1, &x, &x, desc); }, 17, true},
      {"AttachDataCopy kind", [&] { return Vopa_TreeNodeAttachDataCopy(node, 2, &x, &x, desc); }, 17, true},
      {"AttachDataCopy dst", [&] { return Vopa_TreeNodeAttachDataCopy(node, 0, nullptr, &x, desc); }, 17, true},
      {"AttachDataCopy src", [&] { return Vopa_TreeNodeAttachDataCopy(node, 0, &x, nullptr, desc); }, 17, true},
      {"AttachDataCopy desc", [&] { return Vopa_TreeNodeAttachDataCopy(node, 0, &x, &x, nullptr); }, 17, true},
      {"AttachDataCopy no program", [&] { return Vopa_TreeNodeAttachDataCopy(notProgram, 1, &x, &x, desc); }, 19,
       false},
      {"AttachDataCopy reserved kind", [&] { return Vopa_TreeNodeAttachDataCopy(node, 1, &x, &x, desc); }, 3, false},
      {"AttachDataCopy negative kind", [&] { return Vopa_TreeNodeAttachDataCopy(node, -1, &x, &x, desc); }, 3, false},
      {"AttachCommands node", [&] { return Vopa_TreeNodeAttachCommands(nullptr, 1, node); }, 17, true},
      {"AttachCommands kind", [&] { return Vopa_TreeNodeAttachCommands(notProgram, 2, node); }, 17, true},
      {"AttachCommands src", [&] { return Vopa_TreeNodeAttachCommands(node, 1, nullptr); }, 17, true},
      {"AttachCommands no program", [&] { return Vopa_TreeNodeAttachCommands(notProgram, 1, node); }, 19, false},
      {"AttachCommands negative kind", [&] { return Vopa_TreeNodeAttachCommands(node, -3, node); }, 0, false},
      {"DeAttachNode node", [&] { return Vopa_TreeNodeDeAttachNode(nullptr, flag.get()); }, 17, true},
      {"DeAttachNode child", [&] { return Vopa_TreeNodeDeAttachNode(node, nullptr); }, 17, true},
      {"DeAttachNode no program", [&] { return Vopa_TreeNodeDeAttachNode(notProgram, node); }, 19, false},
      {"DumpJsonFile node", [&] { return Vopa_TreeNodeDumpJsonFile(nullptr, nullptr); }, 17, true},
      {"DumpJsonFile no program", [&] { return Vopa_TreeNodeDumpJsonFile(notProgram, nullptr); }, 19, false},
      {"DumpJsonFile path", [&] { return Vopa_TreeNodeDumpJsonFile(node, nullptr); }, 17, true},
      {"PushStack node", [] { return Vopa_TreeNodePushStack(nullptr); }, 17, true},
      {"PushStack no program", [&] { return Vopa_TreeNodePushStack(notProgram); }, 19, false},
      {"GetTop out", [] { return Vopa_TreeNodeGetTop(nullptr); }, 17, true},
  };
  for (const SCase& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.call(), c.expected) << c.name;
    EXPECT_EQ(log.Contains("invalid parameter"), c.logged) << c.name;
    EXPECT_TRUE(log.Contains("[Api]")) << c.name;
  }
  EXPECT_EQ(node->GetCommandCount(), 0u);
  EXPECT_FALSE(node->m_pBool);
  EXPECT_EQ(Vopa_TreeNodeGetTop(&out), 0u);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(Vopa_TreeNodeRelease(node), 0u);
}

// Only a tree holding a plain CProgram is a program: an operation alone is
// not, an operation holding a program is.
TEST(VopaTreeNode, ProgramTest) {
  TRef<COp> op(new COp(ZQ_PROGRAM_ANY, "op"));
  EXPECT_EQ(Vopa_TreeNodeAttachNode(op.get(), op.get()), 19u);
  CProgram* plain = NewNode();
  ASSERT_EQ(op->AttachCommand(plain), 0u);
  Vopa_TreeNodeRelease(plain);
  EXPECT_EQ(Vopa_TreeNodeAttachStaticData(op.get(), "ab", 2), 0u);
  EXPECT_EQ(op->GetCommandCount(), 2u);
}

// A slot runs what it holds, so an object that is no command is refused.
TEST(VopaTreeNode, AttachAndDetachChildren) {
  CProgram* node = NewNode();
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(node, child.get()), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(node, child.get()), 0u);
  EXPECT_EQ(child->RefCount(), 3u);
  EXPECT_EQ(child->m_pParent, node);

  TRef<CBool> flag(new CBool);
  {
    LogCapture log;
    EXPECT_EQ(Vopa_TreeNodeAttachNode(node, flag.get()), 17u);
    EXPECT_TRUE(log.Contains("invalid parameter"));
  }
  EXPECT_EQ(Vopa_TreeNodeDeAttachNode(node, flag.get()), 0u);
  EXPECT_EQ(flag->RefCount(), 1u);

  EXPECT_EQ(Vopa_TreeNodeDeAttachNode(node, child.get()), 0u);
  EXPECT_EQ(child->RefCount(), 1u);
  EXPECT_EQ(child->m_pParent, nullptr);
  EXPECT_EQ(node->GetCommandIndex(child.get()), -1);

  // Releasing a node still held elsewhere only drops the caller's reference.
  TRef<CProgram> parent(new CProgram);
  ASSERT_EQ(parent->AttachCommand(node), 0u);
  EXPECT_EQ(Vopa_TreeNodeRelease(node), 0u);
  EXPECT_EQ(node->RefCount(), 1u);
  EXPECT_EQ(node->m_pParent, parent.get());
}

// A program inside its own tree would make every run, reset, dump and save
// recurse without end: such an attach is refused, and the tree stays whole.
TEST(VopaTreeNode, AttachIntoItsOwnTreeIsRefused) {
  CProgram* root = NewNode();
  CProgram* middle = NewNode();
  CProgram* leaf = NewNode();
  ASSERT_EQ(Vopa_TreeNodeAttachNode(root, middle), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(middle, leaf), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(root, leaf), 0u);  // shared, not a cycle
  LogCapture log;
  for (CProgram* node : {root, middle, leaf}) {
    EXPECT_EQ(Vopa_TreeNodeAttachNode(node, node), 17u);
    EXPECT_EQ(Vopa_TreeNodeAttachNode(leaf, node == leaf ? middle : node), 17u);
  }
  EXPECT_EQ(log.Count("AttachCommand: the command's tree holds the program"), 6u);
  EXPECT_EQ(root->RefCount(), 1u);
  EXPECT_EQ(leaf->GetCommandCount(), 0u);

  // Once out of the tree, the former parent may go below.
  ASSERT_EQ(Vopa_TreeNodeDeAttachNode(middle, leaf), 0u);
  ASSERT_EQ(Vopa_TreeNodeDeAttachNode(root, leaf), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachNode(leaf, middle), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachNode(middle, leaf), 17u);

  void* h = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(h, root), 0u);
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_EXECUTE, root), 0u);
  u32 size = 0;
  EXPECT_EQ(Vopa_GetBufferSize(h, &size), 0u);
  EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
  Vopa_TreeNodeRelease(middle);
  Vopa_TreeNodeRelease(leaf);
}

TEST(VopaTreeNode, AttachHostPtrFindsOrMakesTheContainer) {
  CProgram* node = NewNode();
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(node->AttachCommand(child.get()), 0u);
  auto* deep = new COutputTensors;
  ASSERT_EQ(child->AttachCommand(deep), 0u);

  auto* a = reinterpret_cast<void*>(uintptr_t{0x1000});
  auto* b = reinterpret_cast<void*>(uintptr_t{0x2000});
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 1, 3, a, 16), 0u);
  CInputTensors* inputs = node->FindFirst<CInputTensors>();
  ASSERT_NE(inputs, nullptr);
  EXPECT_EQ(inputs->m_pParent, node);
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 1, 3, b, 32), 0u);
  EXPECT_EQ(node->GetCommandCount(), 2u);
  ASSERT_EQ(inputs->m_kDynamicData.size(), 1u);
  EXPECT_EQ(inputs->GetDynamicData(3)->m_ptr, 0x2000u);
  EXPECT_EQ(inputs->GetDynamicData(3)->m_size, 32u);
  EXPECT_EQ(inputs->GetDynamicData(3)->m_fd_ptr, 0u);

  // The search covers the whole tree: the child's outputs take the record.
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 2, 0, a, 8), 0u);
  ASSERT_NE(deep->GetDynamicData(0), nullptr);
  EXPECT_EQ(node->GetCommandCount(), 2u);

  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 0, 0, a, 8), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, -1, 0, a, 8), 0u);
  EXPECT_EQ(node->GetCommandCount(), 2u);
  Vopa_TreeNodeRelease(node);
}

// An in-place job: at play the binding entered last serves both tensors,
// which the recording alone can still tell.
TEST(VopaTreeNode, TensorsOnTheSameMemoryAreNamedAtRecord) {
  CProgram* node = NewNode();
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(node->AttachCommand(child.get()), 0u);
  std::vector<char> memory(256);
  LogCapture log(ZQ_LOG_WARN);
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 1, 0, memory.data(), 64), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 1, 0, memory.data(), 64), 0u);  // the same index again
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 1, 1, memory.data() + 64, 64), 0u);  // beside it
  EXPECT_EQ(log.Count("lies on the memory of"), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(node, 2, 0, memory.data(), 64), 0u);
  EXPECT_EQ(log.Count("OutputTensors: DynamicData[0] (" + Format("%p", static_cast<void*>(memory.data())) +
                      ", 64 bytes) lies on the memory of InputTensors DynamicData[0] ("),
            1u);
  // A tensor of a child program over two of its parent's.
  EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(child.get(), 1, 5, memory.data() + 32, 64), 0u);
  EXPECT_EQ(log.Count("InputTensors: DynamicData[5]"), 3u);
  Vopa_TreeNodeRelease(node);
}

TEST(VopaTreeNode, StaticDataAndDataCopy) {
  CProgram* node = NewNode();
  const char bytes[] = "static";
  ASSERT_EQ(Vopa_TreeNodeAttachStaticData(node, bytes, sizeof(bytes)), 0u);
  auto* data = node->FindFirst<CStaticData>();
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->m_ptr, RecordedAddress(bytes));
  EXPECT_EQ(std::string(data->m_kBuffer.begin(), data->m_kBuffer.end()), std::string(bytes, sizeof(bytes)));

  char dst[4];
  const u32 desc[13] = {4, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  ASSERT_EQ(Vopa_TreeNodeAttachDataCopy(node, 0, dst, bytes, desc), 0u);
  auto* copy = node->FindFirst<CMemoryCopy>();
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->m_pDst, RecordedAddress(dst));
  EXPECT_EQ(copy->m_pSrc, RecordedAddress(bytes));
  EXPECT_EQ(copy->m_copyLength, 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(copy->m_dstStride[k], desc[1 + k]);
    EXPECT_EQ(copy->m_srcStride[k], desc[5 + k]);
    EXPECT_EQ(copy->m_dimension[k], desc[9 + k]);
  }
  EXPECT_EQ(node->GetCommandIndex(data), 0);
  EXPECT_EQ(node->GetCommandIndex(copy), 1);
  Vopa_TreeNodeRelease(node);
}

// The run-once guard: a fresh condition at 0 that the node's last command
// sets to 1; a condition held before loses the node's reference.
TEST(VopaTreeNode, RunOnceGuard) {
  CProgram* node = NewNode();
  TRef<CBool> before(new CBool);
  node->SetCondition(before.get(), 1);
  ASSERT_EQ(Vopa_TreeNodeAttachStaticData(node, "x", 1), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachCommands(node, 1, node), 0u);
  EXPECT_EQ(before->RefCount(), 1u);
  ASSERT_TRUE(node->m_pBool);
  EXPECT_NE(node->m_pBool.get(), before.get());
  EXPECT_EQ(node->m_pBool->m_bValue, 0);
  EXPECT_EQ(node->m_bCondition, 0);
  ASSERT_EQ(node->GetCommandCount(), 2u);
  auto* update = CObject::Cast<CUpdateBool>(node->GetCommandAt(1).get());
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->m_pBool.get(), node->m_pBool.get());
  EXPECT_EQ(update->m_bSetValue, 1);
  EXPECT_EQ(node->Run(ZQ_PROGRAM_EXECUTE, nullptr), 0u);
  EXPECT_EQ(node->m_pBool->m_bValue, 1);
  Vopa_TreeNodeRelease(node);
}

// The closing releases name the first queue and context recorded in the
// source tree, queue first.
TEST(VopaTreeNode, ClosingReleases) {
  CProgram* node = NewNode(ZQ_PROGRAM_END);
  TRef<CProgram> src(new CProgram);
  TRef<CProgram> inner(new CProgram);
  auto* context = new CCLCreateContext;
  context->m_context = 0xC0;
  auto* queue = new CCLCreateCommandQueue;
  queue->m_cmdQueue = 0xA0;
  auto* later = new CCLCreateCommandQueue;
  later->m_cmdQueue = 0xA1;
  // The recorded values go back as they are, also while a live object of
  // this process holds the same low bits.
  if (kRecordsKeys) Recorded(reinterpret_cast<void*>(static_cast<uintptr_t>(uint64_t{1} << 32 | 0xA0)));
  ASSERT_EQ(src->AttachCommand(inner.get()), 0u);
  ASSERT_EQ(inner->AttachCommand(queue), 0u);
  ASSERT_EQ(src->AttachCommand(later), 0u);

  // A queue but no context: the queue's release stays attached.
  EXPECT_EQ(Vopa_TreeNodeAttachCommands(node, 0, src.get()), 27u);
  ASSERT_EQ(node->GetCommandCount(), 2u);
  auto* release = CObject::Cast<CCLReleaseCommandQueue>(node->GetCommandAt(0).get());
  ASSERT_NE(release, nullptr);
  EXPECT_EQ(release->m_cmdQueue, 0xA0u);

  ASSERT_EQ(src->AttachCommand(context), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachCommands(node, 0, src.get()), 0u);
  auto* closeContext = CObject::Cast<CCLReleaseContext>(node->GetCommandAt(2).get());
  ASSERT_NE(closeContext, nullptr);
  EXPECT_EQ(closeContext->m_context, 0xC0u);

  // No queue: nothing attached. A queue recorded as 0 is refused by the record function.
  CProgram* other = NewNode();
  TRef<CProgram> empty(new CProgram);
  ASSERT_EQ(empty->AttachCommand(context), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachCommands(other, 0, empty.get()), 27u);
  EXPECT_EQ(other->GetCommandCount(), 0u);
  ASSERT_EQ(empty->AttachCommand(TRef<CCommand>(new CCLCreateCommandQueue).get()), 0u);
  EXPECT_EQ(Vopa_TreeNodeAttachCommands(other, 0, empty.get()), 17u);
  EXPECT_EQ(other->GetCommandCount(), 0u);
  Vopa_TreeNodeRelease(other);
  Vopa_TreeNodeRelease(node);
}

TEST(VopaTreeNode, DumpJsonFile) {
  CProgram* node = NewNode(0);
  ASSERT_EQ(Vopa_TreeNodeAttachStaticData(node, "ab", 2), 0u);
  const std::string path = ::testing::TempDir() + "vopa_tree_" + std::to_string(getpid()) + ".json";
  ASSERT_EQ(Vopa_TreeNodeDumpJsonFile(node, path.c_str()), 0u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("\"CProgram\""), std::string::npos) << text.str();
  EXPECT_NE(text.str().find("\"CStaticData\""), std::string::npos) << text.str();
  std::remove(path.c_str());
  EXPECT_EQ(Vopa_TreeNodeDumpJsonFile(node, "/nonexistent-vopa-dir/tree.json"), 28u);
  Vopa_TreeNodeRelease(node);
}

TEST(VopaProgramStack, PushGetTopPop) {
  CProgram* a = NewNode();
  CProgram* b = NewNode();
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(b->AttachCommand(child.get()), 0u);
  CProgram* top = nullptr;
  ASSERT_EQ(Vopa_TreeNodePushStack(a), 0u);
  ASSERT_EQ(Vopa_TreeNodePushStack(b), 0u);
  EXPECT_EQ(b->RefCount(), 2u);
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, b);
  EXPECT_EQ(b->RefCount(), 2u);

  // Another thread has a stack of its own.
  CProgram* seen = a;
  std::thread([&seen] { Vopa_TreeNodeGetTop(&seen); }).join();
  EXPECT_EQ(seen, nullptr);

  // While the library calls the driver itself, no program is on top.
  CContextTls::GetInstance()->m_bRecordEnable = 0;
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, nullptr);
  CContextTls::GetInstance()->m_bRecordEnable = 1;

  // The stack's reference is the last one: the pop deletes b.
  Vopa_TreeNodeRelease(b);
  ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);
  EXPECT_EQ(child->m_pParent, nullptr);
  EXPECT_EQ(child->RefCount(), 1u);
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, a);
  ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);
  EXPECT_EQ(Vopa_TreeNodePopStack(), 0u);
  top = a;
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, nullptr);
  Vopa_TreeNodeRelease(a);
}

// With recording off the push answers 1 before looking at its node; pop and
// get-top go on working.
TEST(VopaProgramStack, RecordSwitch) {
  CProgram* a = NewNode();
  ASSERT_EQ(Vopa_TreeNodePushStack(a), 0u);
  u8 enable = 0;
  ASSERT_EQ(Vopa_GetEnable(&enable), 0u);
  EXPECT_EQ(enable, 1);
  ASSERT_EQ(Vopa_SetEnable(0), 0u);
  {
    LogCapture log;
    EXPECT_EQ(Vopa_TreeNodePushStack(nullptr), 1u);
    EXPECT_FALSE(log.Contains("invalid parameter"));
  }
  EXPECT_EQ(Vopa_TreeNodePushStack(a), 1u);
  CProgram* top = nullptr;
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, a);
  ASSERT_EQ(Vopa_TreeNodePopStack(), 0u);
  ASSERT_EQ(Vopa_TreeNodeGetTop(&top), 0u);
  EXPECT_EQ(top, nullptr);
  EXPECT_EQ(a->RefCount(), 1u);

  // Any non-zero byte is stored as it is.
  ASSERT_EQ(Vopa_SetEnable(7), 0u);
  ASSERT_EQ(Vopa_GetEnable(&enable), 0u);
  EXPECT_EQ(enable, 7);
  EXPECT_EQ(Vopa_TreeNodePushStack(a), 0u);
  EXPECT_EQ(Vopa_TreeNodePopStack(), 0u);
  ASSERT_EQ(Vopa_SetEnable(1), 0u);
  EXPECT_EQ(Vopa_GetEnable(nullptr), 17u);
  Vopa_TreeNodeRelease(a);
}

}  // namespace
