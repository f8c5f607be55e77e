// Run and reset through a handle, the switches, and the profiled-result
// queries. Only masks that do not prepare the driver are run here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Condition.h"
#include "Config.h"
#include "Debug.h"
#include "Program.h"
#include "api/handle.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "support/LogCapture.h"
#include "vopa.h"

using namespace ZQ;

namespace {

class VopaRun : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(Vopa_CreateHandle(&m_h), 0u); }
  void TearDown() override { EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u); }

  CProgram* NewNode(u32 type = ZQ_PROGRAM_ANY) {
    CProgram* node = nullptr;
    EXPECT_EQ(Vopa_TreeNodeCreate(type, &node), 0u);
    return node;
  }
  // A node that sets the observed flag when it runs.
  CProgram* Marking(CProgram* node) {
    EXPECT_EQ(node->AttachCommand(TRef<CUpdateBool>(new CUpdateBool(m_ran.get(), 1)).get()), 0u);
    return node;
  }
  SVopaHandleEntry& Entry() { return CHandleSet::EntryOf(m_h); }

  void* m_h = nullptr;
  TRef<CBool> m_ran{new CBool};
};

TEST_F(VopaRun, Failures) {
  CProgram* node = NewNode();
  TRef<CBool> flag(new CBool);
  LogCapture log;
  EXPECT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, nullptr), 17u);
  EXPECT_TRUE(log.Contains("invalid parameter"));
  EXPECT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, reinterpret_cast<CProgram*>(flag.get())), 19u);
  EXPECT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, node), 16u);  // empty list
  CProgram* listed = NewNode();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, listed), 0u);
  EXPECT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, node), 16u);  // not listed
  EXPECT_EQ(Entry().m_kProgramList[0].pkContext, nullptr);
  EXPECT_EQ(Vopa_Reset(m_h, nullptr), 17u);
  EXPECT_EQ(Vopa_Reset(m_h, reinterpret_cast<CProgram*>(flag.get())), 19u);
  EXPECT_EQ(Vopa_Reset(nullptr, node), 18u);
  EXPECT_TRUE(log.Contains("LIBRARY_BUILD_VERSION ("));
  Vopa_TreeNodeRelease(node);
}

// Runs once per arming: skipped (result 0) until Vopa_Reset clears the
// condition, also of a run-once node deeper in the tree.
TEST_F(VopaRun, RunOnceNodeAndReset) {
  CProgram* root = NewNode(ZQ_PROGRAM_EXECUTE);
  CProgram* once = Marking(NewNode(ZQ_PROGRAM_EXECUTE));
  ASSERT_EQ(Vopa_TreeNodeAttachCommands(once, 1, once), 0u);
  ASSERT_EQ(Vopa_TreeNodeAttachNode(root, once), 0u);
  Vopa_TreeNodeRelease(once);
  TRef<COp> op(new COp(ZQ_PROGRAM_ANY, "op"));
  TRef<CBool> opCondition(new CBool);
  opCondition->m_bValue = 1;
  op->SetCondition(opCondition.get(), 1);
  ASSERT_EQ(root->AttachCommand(op.get()), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, root), 0u);

  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, root), 0u);
  EXPECT_EQ(m_ran->m_bValue, 1);
  m_ran->m_bValue = 0;
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, root), 0u);
  EXPECT_EQ(m_ran->m_bValue, 0);
  ASSERT_EQ(Vopa_Reset(m_h, root), 0u);
  EXPECT_EQ(opCondition->m_bValue, 1);  // operations are not visited
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, root), 0u);
  EXPECT_EQ(m_ran->m_bValue, 1);

  // The node need not be listed to be reset.
  CProgram* loose = NewNode();
  ASSERT_EQ(Vopa_TreeNodeAttachCommands(loose, 1, loose), 0u);
  loose->m_pBool->m_bValue = 1;
  EXPECT_EQ(Vopa_Reset(m_h, loose), 0u);
  EXPECT_EQ(loose->m_pBool->m_bValue, 0);
  Vopa_TreeNodeRelease(loose);
}

// A node listed twice runs with its first entry's context every time, and
// the context lives from one run to the next.
TEST_F(VopaRun, FirstEntryContextKeptAcrossRuns) {
  CProgram* node = Marking(NewNode(ZQ_PROGRAM_EXECUTE | ZQ_PROGRAM_END));
  ASSERT_EQ(Vopa_TreeNodeAttachStaticData(node, "range", 5), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, node), 0u);
  node->AddRef();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, node), 0u);
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, node), 0u);
  CPlayContext* first = Entry().m_kProgramList[0].pkContext;
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->m_mapPointerRange.size(), 1u);
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_END, node), 0u);
  EXPECT_EQ(Entry().m_kProgramList[0].pkContext, first);
  EXPECT_EQ(Entry().m_kProgramList[1].pkContext, nullptr);

  // A mask the node does not run in still creates the context.
  CProgram* type0 = Marking(NewNode(0));
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, type0), 0u);
  m_ran->m_bValue = 0;
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, type0), 0u);
  EXPECT_EQ(m_ran->m_bValue, 0);
  EXPECT_NE(Entry().m_kProgramList[2].pkContext, nullptr);
}

TEST(VopaSwitches, DebugLevel) {
  LogCapture log;  // restores the mask
  const u32 masks[] = {0x1, 0x3, 0x7, 0xF, 0x1F, 0x3F};
  for (i32 level = 0; level <= 5; ++level) {
    ASSERT_EQ(Vopa_SetDebugLevel(level), 0u);
    EXPECT_EQ(g_uiDebugMask.load(), masks[level]) << level;
  }
  EXPECT_EQ(Vopa_SetDebugLevel(6), 17u);
  EXPECT_EQ(Vopa_SetDebugLevel(-1), 17u);
  EXPECT_EQ(g_uiDebugMask.load(), 0x3Fu);
}

TEST(VopaSwitches, Control) {
  CConfig& config = CConfig::GetInstance();
  LogCapture log;
  struct SCase {
    u32 flag;
    std::atomic<u8>* sw;
  };
  const SCase cases[] = {{0, &config.m_bDebugBitTrue}, {1, &config.m_bProfileCL}, {2, nullptr},
                         {3, &config.m_bSysTrace}};
  for (const SCase& c : cases) {
    ASSERT_EQ(Vopa_SetControl(99, c.flag, 5), 0u);
    if (c.sw) {
      EXPECT_EQ(c.sw->load(), 1) << c.flag;
    }
  }
  EXPECT_EQ(config.m_controlFlags.load(), 0xFu);
  EXPECT_TRUE(log.Contains("Set control (0xf), flags(3), BIT(flags)(8)"));
  ASSERT_EQ(Vopa_SetControl(0, 1, 0), 0u);
  EXPECT_EQ(config.m_bProfileCL.load(), 0);
  EXPECT_EQ(config.m_controlFlags.load(), 0xDu);

  log.Clear();
  EXPECT_EQ(Vopa_SetControl(0, 7, 1), 0u);
  EXPECT_TRUE(log.Contains("The flag is not support."));
  EXPECT_EQ(config.m_controlFlags.load(), 0x8Du);
  EXPECT_EQ(Vopa_SetControl(0, 40, 1), 0u);
  EXPECT_EQ(Vopa_SetControl(0, 40, 0), 0u);
  EXPECT_EQ(config.m_controlFlags.load(), 0x8Du);
  EXPECT_TRUE(log.Contains("Set control (0x8d), flags(40), BIT(flags)(0)"));

  for (u32 flag : {0u, 2u, 3u, 7u}) ASSERT_EQ(Vopa_SetControl(0, flag, 0), 0u);
  EXPECT_EQ(config.m_controlFlags.load(), 0u);
  EXPECT_EQ(config.m_bDebugBitTrue.load(), 0);
  EXPECT_EQ(config.m_bSysTrace.load(), 0);
}

// Operations are found by exact class, in pre-order; a tree without
// launches has measured nothing.
TEST_F(VopaRun, ProfiledOperations) {
  CProgram* root = NewNode();
  TRef<COp> a(new COp(ZQ_PROGRAM_ANY, "first"));
  TRef<COp> b(new COp(ZQ_PROGRAM_ANY, "op2"));
  ASSERT_EQ(root->AttachCommand(a.get()), 0u);
  ASSERT_EQ(a->AttachCommand(b.get()), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, root), 0u);

  u32 count = 0;
  ASSERT_EQ(Vopa_GetProfiledOpSize(m_h, root, &count), 0u);
  EXPECT_EQ(count, 2u);
  u32 sizes[2] = {};
  ASSERT_EQ(Vopa_GetProfiledOpNameSize(m_h, root, sizes), 0u);
  EXPECT_EQ(sizes[0], 5u);
  EXPECT_EQ(sizes[1], 3u);
  char name0[6] = {};
  char name1[4] = {};
  char* names[] = {name0, name1};
  double results[2] = {-2.0, -2.0};
  ASSERT_EQ(Vopa_GetProfiledOpResult(m_h, root, names, results), 0u);
  EXPECT_STREQ(name0, "first");
  EXPECT_STREQ(name1, "op2");
  EXPECT_EQ(results[0], 0.0);
  EXPECT_EQ(results[1], 0.0);

  LogCapture log;
  EXPECT_EQ(Vopa_GetProfiledOpSize(m_h, root, nullptr), 17u);
  EXPECT_EQ(Vopa_GetProfiledOpNameSize(m_h, root, nullptr), 17u);
  EXPECT_EQ(Vopa_GetProfiledOpResult(m_h, root, nullptr, results), 17u);
  EXPECT_EQ(Vopa_GetProfiledOpResult(m_h, root, names, nullptr), 17u);
  EXPECT_EQ(log.Count("invalid parameter"), 4u);
}

TEST_F(VopaRun, ProfiledOperationFailures) {
  CProgram* root = NewNode();
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, root), 0u);
  LogCapture log;
  u32 count = 9;
  EXPECT_EQ(Vopa_GetProfiledOpSize(m_h, root, &count), 27u);
  EXPECT_EQ(count, 0u);
  EXPECT_TRUE(log.Contains("COp node count(0)"));
  EXPECT_TRUE(log.Contains("COp is not found"));
  u32 sizes[3] = {7, 7, 7};
  EXPECT_EQ(Vopa_GetProfiledOpNameSize(m_h, root, sizes), 27u);

  // A nameless operation stops the sizes; a launch that was never profiled
  // stops the results.
  TRef<COp> named(new COp(ZQ_PROGRAM_ANY, "k"));
  TRef<COp> nameless(new COp(ZQ_PROGRAM_ANY, ""));
  TRef<COp> after(new COp(ZQ_PROGRAM_ANY, "after"));
  for (COp* op : {named.get(), nameless.get(), after.get()}) ASSERT_EQ(root->AttachCommand(op), 0u);
  log.Clear();
  EXPECT_EQ(Vopa_GetProfiledOpNameSize(m_h, root, sizes), 20u);
  EXPECT_TRUE(log.Contains("The 1 profiled OP name is null"));
  EXPECT_EQ(sizes[0], 1u);
  EXPECT_EQ(sizes[2], 7u);

  ASSERT_EQ(named->AttachCommand(TRef<CCommand>(new CCLEnqueueNDRangeKernel).get()), 0u);
  char buffers[3][8] = {};
  char* names[] = {buffers[0], buffers[1], buffers[2]};
  double results[3] = {5.0, 5.0, 5.0};
  log.Clear();
  EXPECT_EQ(Vopa_GetProfiledOpResult(m_h, root, names, results), 20u);
  EXPECT_STREQ(buffers[0], "k");
  EXPECT_EQ(results[0], -1.0);
  EXPECT_EQ(results[1], 5.0);
  EXPECT_TRUE(log.Contains("The profiled result of COp(0, k) is invalid"));
}

// The check looks for recorded contexts before it asks the driver.
TEST_F(VopaRun, DriverCheckWithoutRecordedContext) {
  CProgram* root = NewNode();
  LogCapture log;
  EXPECT_EQ(Vopa_CheckDriverCompatibility(m_h, root), 27u);
  EXPECT_TRUE(log.Contains("CCLCreateContext node count(0)"));
  EXPECT_TRUE(log.Contains("CCLCreateContext is not found"));
  EXPECT_EQ(Vopa_CheckDriverCompatibility(m_h, nullptr), 17u);
  EXPECT_EQ(Vopa_CheckDriverCompatibility(nullptr, root), 18u);
  Vopa_TreeNodeRelease(root);
}

}  // namespace
