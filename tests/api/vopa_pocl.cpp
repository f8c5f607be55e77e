// The handle interface against the real driver: the driver check and the
// preparation of a run.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "Condition.h"
#include "Program.h"
#include "cl/CLCreateContext.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"
#include "vopa.h"

using namespace ZQ;

namespace {

using Versions = std::map<std::string, std::string>;

class VopaPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CLUtils().GetOpenCLDeviceInfo(m_current), 0u);
    ASSERT_FALSE(m_current.empty());
    ASSERT_EQ(Vopa_CreateHandle(&m_h), 0u);
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &m_node), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(m_h, m_node), 0u);
  }
  void TearDown() override { EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u); }

  // A recorded context command of the node (or of a child program) whose
  // devices are given by hand.
  void AddContext(CProgram* parent, const Versions& versions) {
    auto* context = new CCLCreateContext;
    context->m_deviceVersions = versions;
    ASSERT_EQ(parent->AttachCommand(context), 0u);
  }

  Versions m_current;
  void* m_h = nullptr;
  CProgram* m_node = nullptr;
};

TEST_F(VopaPocl, SameDevicesPass) {
  AddContext(m_node, m_current);
  AddContext(m_node, {});  // nothing recorded: nothing to compare
  LogCapture log;
  EXPECT_EQ(Vopa_CheckDriverCompatibility(m_h, m_node), 0u);
  const std::string& name = m_current.begin()->first;
  EXPECT_TRUE(log.Contains("CCLCreateContext node count(2)"));
  EXPECT_TRUE(log.Contains("The device names: record(" + name + "), current(" + name + ")"));
  EXPECT_TRUE(log.Contains("The driver version number: record("));
  EXPECT_FALSE(log.Contains("not matched"));
}

TEST_F(VopaPocl, OtherDeviceNameFails) {
  AddContext(m_node, m_current);
  TRef<CProgram> child(new CProgram);
  ASSERT_EQ(m_node->AttachCommand(child.get()), 0u);
  AddContext(child.get(), {{"other-device", m_current.begin()->second}});
  LogCapture log;
  EXPECT_EQ(Vopa_CheckDriverCompatibility(m_h, m_node), 26u);
  EXPECT_TRUE(log.Contains("The device name is not matched(other-device, " + m_current.begin()->first + ")"));
}

TEST_F(VopaPocl, OtherDriverVersionFails) {
  const std::string& name = m_current.begin()->first;
  const std::string recorded = "OpenCL 2.0 v1.r99p0-01rel0";
  ASSERT_NE(CLUtils().GetOpenCLDriverVersionNumber(recorded),
            CLUtils().GetOpenCLDriverVersionNumber(m_current.begin()->second));
  AddContext(m_node, {{name, recorded}});
  LogCapture log;
  EXPECT_EQ(Vopa_CheckDriverCompatibility(m_h, m_node), 26u);
  EXPECT_TRUE(log.Contains("The driver version number: record(r99p0), current("));
  EXPECT_TRUE(log.Contains("The driver version number is not matched(r99p0, "));
}

// The control mask takes effect when a run prepares the driver (mask 1 or
// 0xFFFF), not at other runs.
TEST_F(VopaPocl, PreparingRunInstallsTheChosenHooks) {
  TRef<CBool> ran(new CBool);
  ASSERT_EQ(m_node->AttachCommand(TRef<CUpdateBool>(new CUpdateBool(ran.get(), 1)).get()), 0u);
  COpenCL& cl = COpenCL::GetInstance();
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_INIT, m_node), 0u);
  EXPECT_EQ(ran->m_bValue, 1);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::DefaultFlushHook);

  ASSERT_EQ(Vopa_SetControl(0, 2, 1), 0u);
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_EXECUTE, m_node), 0u);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::DefaultFlushHook);
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_INIT, m_node), 0u);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::FinishAfterFlush);

  ASSERT_EQ(Vopa_SetControl(0, 2, 0), 0u);
  ASSERT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_ANY, m_node), 0u);
  EXPECT_EQ(cl.m_pfnFlushHook.load(), &COpenCL::DefaultFlushHook);
}

}  // namespace
