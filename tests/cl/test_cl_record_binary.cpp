// Replacing the program-from-source commands of a tree by the driver's
// binaries of the recorded programs, which are alive in this process.
#include <gtest/gtest.h>

#include "Program.h"
#include "cl/RecordCalls.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "zq_program_cl.h"

using namespace ZQ;

namespace {

const char* kSource = "kernel void fill(global int* out) { out[get_global_id(0)] = 7; }\n";

class SourceToBinary : public LiveCL {
 protected:
  static void SetUpTestSuite() {
    LiveCL::SetUpTestSuite();
    for (cl_program& program : s_programs) {
      cl_int status = CL_SUCCESS;
      program = COpenCL::clCreateProgramWithSource(s_context, 1, &kSource, nullptr, &status);
      ASSERT_EQ(status, CL_SUCCESS);
      ASSERT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, nullptr, nullptr, nullptr), CL_SUCCESS);
    }
  }
  static void TearDownTestSuite() {
    for (cl_program& program : s_programs) {
      if (program) COpenCL::clReleaseProgram(program);
      program = nullptr;
    }
    LiveCL::TearDownTestSuite();
  }

  static void AttachSource(CProgram* program, cl_program recorded) {
    ASSERT_EQ(ZQProgram_AttachCLCreateProgramWithSource(program, s_context, 1, &kSource, nullptr, recorded), ZQ_OK);
  }
  static void AttachFinish(CProgram* program) { ASSERT_EQ(ZQProgram_AttachCLFinish(program, s_queue), ZQ_OK); }

  static inline cl_program s_programs[2] = {};
};

TEST_F(SourceToBinary, EachCommandIsReplacedInItsOwnSlot) {
  // root: finish, source 0, child (finish, source 1), finish
  TRef<CProgram> root(new CProgram);
  TRef<CProgram> child(new CProgram);
  AttachFinish(root.get());
  AttachSource(root.get(), s_programs[0]);
  root->AttachCommand(child.get());
  AttachFinish(root.get());
  AttachFinish(child.get());
  AttachSource(child.get(), s_programs[1]);
  const TRef<CCommand> rootBefore[] = {root->GetCommandAt(0), root->GetCommandAt(2), root->GetCommandAt(3)};
  const TRef<CCommand> childFinish = child->GetCommandAt(0);

  LogCapture log;
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(root.get()), ZQ_OK);
  EXPECT_TRUE(log.Contains("CLCreateProgramWithSource node count(2)"));
  EXPECT_EQ(log.Count("is fail"), 0u);

  EXPECT_EQ(root->GetCommandAt(0).get(), rootBefore[0].get());
  EXPECT_EQ(root->GetCommandAt(2).get(), rootBefore[1].get());
  EXPECT_EQ(root->GetCommandAt(3).get(), rootBefore[2].get());
  EXPECT_EQ(child->GetCommandAt(0).get(), childFinish.get());
  const std::pair<CProgram*, cl_program> replaced[] = {{root.get(), s_programs[0]}, {child.get(), s_programs[1]}};
  for (const auto& [parent, recorded] : replaced) {
    auto* binary = CObject::Cast<CCLCreateProgramWithBinary>(parent->GetCommandAt(1).get());
    ASSERT_NE(binary, nullptr);
    EXPECT_EQ(binary->m_pParent, parent);
    EXPECT_EQ(binary->m_program, ZQ::Recorded(recorded));
    EXPECT_EQ(binary->m_context, ZQ::Recorded(s_context));
    ASSERT_EQ(binary->m_binaries.size(), 1u);
    EXPECT_FALSE(binary->m_binaries[0].empty());
  }

  log.Clear();
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(root.get()), ZQ_ERR_NOT_FOUND);
  EXPECT_TRUE(log.Contains("CLCreateProgramWithSource is not found"));
}

TEST_F(SourceToBinary, CommandsOutsideTheirParentsSlotsStay) {
  // A command whose last parent let it go, and one whose parent does not hold it.
  TRef<CProgram> tree(new CProgram);
  TRef<CProgram> other(new CProgram);
  AttachSource(tree.get(), s_programs[0]);
  AttachSource(tree.get(), s_programs[1]);
  TRef<CCommand> orphan = tree->GetCommandAt(0);
  TRef<CCommand> misplaced = tree->GetCommandAt(1);
  other->AttachCommand(orphan.get());
  other->DetachCommand(orphan.get());
  ASSERT_EQ(orphan->m_pParent, nullptr);
  misplaced->m_pParent = other.get();

  LogCapture log;
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(tree.get()), ZQ_OK);
  EXPECT_TRUE(log.Contains("Program of CLCreateProgramWithSource (No. 0) is not found"));
  EXPECT_TRUE(log.Contains("Index of CLCreateProgramWithSource (No. 1) in program is not found"));
  EXPECT_EQ(tree->GetCommandAt(0).get(), orphan.get());
  EXPECT_EQ(tree->GetCommandAt(1).get(), misplaced.get());
  misplaced->m_pParent = tree.get();
}

}  // namespace
