// A process with no loadable driver: the preparing masks answer 32 before
// the node's entry is looked up, the others run without the driver.
#include <gtest/gtest.h>

#include "Condition.h"
#include "Program.h"
#include "api/handle.h"
#include "cl/CLCreateContext.h"
#include "support/LogCapture.h"
#include "vopa.h"

using namespace ZQ;

namespace {

TEST(VopaNoDriver, PreparingRunsAnswer32) {
  void* h = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
  CProgram* node = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &node), 0u);
  TRef<CBool> ran(new CBool);
  ASSERT_EQ(node->AttachCommand(TRef<CUpdateBool>(new CUpdateBool(ran.get(), 1)).get()), 0u);

  // Not listed, and the list empty: still 32, since preparing comes first.
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_INIT, node), 32u);
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_ANY, node), 32u);
  ASSERT_EQ(Vopa_InsertTreeNode(h, node), 0u);
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_INIT, node), 32u);
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_ANY, node), 32u);
  EXPECT_EQ(CHandleSet::EntryOf(h).m_kProgramList[0].pkContext, nullptr);
  EXPECT_EQ(ran->m_bValue, 0);

  for (u32 mask : {ZQ_PROGRAM_EXECUTE, ZQ_PROGRAM_END, ZQ_PROGRAM_INIT | ZQ_PROGRAM_EXECUTE}) {
    ran->m_bValue = 0;
    EXPECT_EQ(Vopa_Run(h, mask, node), 0u) << mask;
    EXPECT_EQ(ran->m_bValue, 1) << mask;
  }
  EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
}

// The recorded context is found, then the device query fails.
TEST(VopaNoDriver, DriverCheckPassesTheQueryFailureOn) {
  void* h = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
  CProgram* node = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &node), 0u);
  auto* context = new CCLCreateContext;
  context->m_deviceVersions["device"] = "OpenCL 3.0 x.y.z-1";
  ASSERT_EQ(node->AttachCommand(context), 0u);
  LogCapture log;
  EXPECT_EQ(Vopa_CheckDriverCompatibility(h, node), 25u);
  EXPECT_TRUE(log.Contains("CCLCreateContext node count(1)"));
  EXPECT_TRUE(log.Contains("Current OpenCL device info is not found(25)"));
  EXPECT_EQ(Vopa_TreeNodeRelease(node), 0u);
  EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
}

}  // namespace
