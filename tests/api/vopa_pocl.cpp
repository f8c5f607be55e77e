// The handle interface against the real driver: the driver check and the
// preparation of a run.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "Condition.h"
#include "Program.h"
#include "Tensors.h"
#include "api/handle.h"
#include "cl/CLCreateContext.h"
#include "cl/CLUtils.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"
#include "support/SlotOverride.h"
#include "vopa.h"
#include "vopa_attach.h"

using namespace ZQ;

namespace {

using Versions = std::map<std::string, std::string>;

class VopaPocl : public ::testing::Test {
 protected:
  void SetUp() override {
    const u32 read = CLUtils().GetOpenCLDeviceInfo(m_current);
    ASSERT_FALSE(m_current.empty());
    // Devices that share a name make every driver check fail, by design.
    if (read == ZQ_ERR_DEVICE_MISMATCH) GTEST_SKIP() << "two devices of this host share a name";
    ASSERT_EQ(read, 0u);
    ASSERT_EQ(Vopa_CreateHandle(&m_h), 0u);
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &m_node), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(m_h, m_node), 0u);
  }
  void TearDown() override {
    if (m_h) {
      EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u);
    }
  }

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

// ---- memory handed to the driver ----

std::vector<cl_command_queue> g_finished;
decltype(&COpenCL::clFinish) g_realFinish = nullptr;
cl_int CL_API_CALL NotedFinish(cl_command_queue queue) {
  g_finished.push_back(queue);
  return g_realFinish(queue);
}

// A recorded tree whose non-blocking write reads a bound input: until its
// queue finishes, the driver may still read the caller's memory. Played
// from a stream, through the handle interface.
class HandedMemory : public ::testing::Test {
 protected:
  static constexpr u32 kInput = 0x10000;
  static constexpr u32 kSize = 64;

  void SetUp() override {
    cl_platform_id platform = nullptr;
    cl_device_id device = nullptr;
    ASSERT_EQ(COpenCL::clGetPlatformIDs(1, &platform, nullptr), CL_SUCCESS);
    ASSERT_EQ(COpenCL::clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr), CL_SUCCESS);
    // Recorded handles only: the recording's objects are not needed alive.
    const auto context = reinterpret_cast<cl_context>(uintptr_t{0x30});
    const auto queue = reinterpret_cast<cl_command_queue>(uintptr_t{0x40});
    const auto buffer = reinterpret_cast<cl_mem>(uintptr_t{0x50});
    CProgram* recorded = nullptr;
    ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &recorded), 0u);
    ASSERT_EQ(Vopa_AttachclCreateContext(recorded, nullptr, 1, &device, context), 0u);
    ASSERT_EQ(Vopa_AttachclCreateCommandQueue(recorded, context, device, 0, queue), 0u);
    ASSERT_EQ(Vopa_AttachclCreateBuffer(recorded, context, CL_MEM_READ_WRITE, kSize, nullptr, buffer), 0u);
    ASSERT_EQ(Vopa_TreeNodeAttachHostPtr(recorded, E_VOPA_HOST_SOURCE_INPUT, 0, RecordedAsPointer(kInput), kSize), 0u);
    ASSERT_EQ(Vopa_AttachclEnqueueWriteBuffer(recorded, queue, buffer, CL_FALSE, 0, kSize, RecordedAsPointer(kInput), 0,
                                              nullptr, nullptr),
              0u);
    void* saver = nullptr;
    ASSERT_EQ(Vopa_CreateHandle(&saver), 0u);
    ASSERT_EQ(Vopa_InsertTreeNode(saver, recorded), 0u);
    u32 size = 0;
    ASSERT_EQ(Vopa_GetBufferSize(saver, &size), 0u);
    m_stream.resize(size);
    ASSERT_EQ(Vopa_SaveToBuffer(saver, m_stream.data(), size), 0u);
    ASSERT_EQ(Vopa_ReleaseHandle(saver), 0u);
    ASSERT_EQ(Vopa_CreateHandle(&m_h), 0u);
  }
  void TearDown() override {
    if (m_h) {
      EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u);
    }
  }

  // Loads the tree once more into the handle, binds and plays it.
  CProgram* Played(std::vector<u8>& input) {
    u32 count = 0;
    EXPECT_EQ(Vopa_GetTreeNodeCount(m_h, &count), 0u);
    EXPECT_EQ(Vopa_LoadByBuffer(m_h, m_stream.data(), static_cast<u32>(m_stream.size())), 0u);
    CProgram* node = nullptr;
    EXPECT_EQ(Vopa_GetTreeNode(m_h, count, &node), 0u);
    EXPECT_EQ(Vopa_SetHostPtr(m_h, node, E_VOPA_HOST_SOURCE_INPUT, 0, input.data()), 0u);
    EXPECT_EQ(Vopa_Run(m_h, ZQ_PROGRAM_ANY, node), 0u);
    return node;
  }
  // The live queue the play context of list entry i made.
  cl_command_queue LiveQueue(size_t i) {
    const CPlayContext* context = CHandleSet::EntryOf(m_h).m_kProgramList[i].pkContext;
    return context ? ResolveHandle<cl_command_queue>(context->m_mapHandle, 0x40) : nullptr;
  }

  std::vector<u8> m_stream;
  void* m_h = nullptr;
};

TEST_F(HandedMemory, QueuesFinishBeforeMemoryIsUnboundOrFreed) {
  std::vector<u8> input(kSize, 1), other(kSize, 2);
  CProgram* first = Played(input);
  CProgram* second = Played(input);
  const cl_command_queue queues[] = {LiveQueue(0), LiveQueue(1)};
  ASSERT_NE(queues[0], nullptr);
  ASSERT_NE(queues[1], nullptr);
  // Listed, never run: no play context, nothing to finish.
  CProgram* idle = nullptr;
  ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_ANY, &idle), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(m_h, idle), 0u);

  SlotOverride finish(COpenCL::ERow::clFinish, &NotedFinish, &g_realFinish);
  using Queues = std::vector<cl_command_queue>;
  // The same memory bound again unbinds nothing; other memory does, and
  // the tensor may have run through any listed tree.
  g_finished.clear();
  EXPECT_EQ(Vopa_SetHostPtr(m_h, first, E_VOPA_HOST_SOURCE_INPUT, 0, input.data()), 0u);
  EXPECT_EQ(g_finished, Queues{});
  EXPECT_EQ(Vopa_SetHostPtr(m_h, first, E_VOPA_HOST_SOURCE_INPUT, 0, other.data()), 0u);
  EXPECT_EQ(g_finished, (Queues{queues[0], queues[1]}));
  g_finished.clear();
  EXPECT_EQ(Vopa_Reset(m_h, second), 0u);
  EXPECT_EQ(g_finished, Queues{queues[1]});
  g_finished.clear();
  EXPECT_EQ(Vopa_RemoveTreeNode(m_h, first), 0u);
  EXPECT_EQ(g_finished, Queues{queues[0]});
  EXPECT_EQ(Vopa_TreeNodeRelease(first), 0u);
  g_finished.clear();
  EXPECT_EQ(Vopa_ReleaseHandle(m_h), 0u);
  m_h = nullptr;
  EXPECT_EQ(g_finished, Queues{queues[1]});
}

TEST_F(HandedMemory, QueuesFinishBeforeABoundTensorLeavesItsTree) {
  std::vector<u8> input(kSize, 1);
  CProgram* node = Played(input);
  const cl_command_queue queue = LiveQueue(0);
  ASSERT_NE(queue, nullptr);
  TRef<CCommand> tensors;
  for (u32 i = 0; i < node->GetCommandCount() && !tensors; ++i) {
    TRef<CCommand> command = node->GetCommandAt(static_cast<i32>(i));
    if (CObject::Cast<CInputTensors>(command.get())) tensors = command;
  }
  ASSERT_TRUE(tensors);

  // Taken out of its tree through the tree-node functions, which know no
  // handle: its range leaves the play context, and the write that may still
  // read the caller's memory is waited for first.
  SlotOverride finish(COpenCL::ERow::clFinish, &NotedFinish, &g_realFinish);
  g_finished.clear();
  EXPECT_EQ(Vopa_TreeNodeDeAttachNode(node, tensors.get()), 0u);
  EXPECT_EQ(g_finished, std::vector<cl_command_queue>{queue});
}

}  // namespace
