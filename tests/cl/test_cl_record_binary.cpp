// Replacing the program-from-source commands of a tree by the driver's
// binaries of the recorded programs, which are alive in this process.
#include <gtest/gtest.h>

#include "Program.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/RecordCalls.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "support/SlotOverride.h"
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

// The recording knows which programs it released: a released one is not
// queried for its binaries, which would read a freed program.
cl_int CL_API_CALL NoProgramInfo(cl_program, cl_program_info, size_t, void*, size_t*) {
  ADD_FAILURE() << "clGetProgramInfo on a released program";
  return CL_INVALID_PROGRAM;
}

TEST_F(SourceToBinary, ReleasedProgramsAreNotQueried) {
  cl_int status = CL_SUCCESS;
  const cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &kSource, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, nullptr, nullptr, nullptr), CL_SUCCESS);
  TRef<CProgram> alive(new CProgram);
  TRef<CProgram> released(new CProgram);
  AttachSource(alive.get(), program);
  AttachSource(released.get(), program);

  // A retain and a release leave it alive.
  ASSERT_EQ(COpenCL::clRetainProgram(program), CL_SUCCESS);
  ASSERT_EQ(ZQProgram_AttachCLRetainProgram(alive.get(), program), ZQ_OK);
  ASSERT_EQ(COpenCL::clReleaseProgram(program), CL_SUCCESS);
  ASSERT_EQ(ZQProgram_AttachCLReleaseProgram(alive.get(), program), ZQ_OK);
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(alive.get()), ZQ_OK);
  EXPECT_NE(CObject::Cast<CCLCreateProgramWithBinary>(alive->GetCommandAt(0).get()), nullptr);

  // Its last release, recorded, ends it.
  ASSERT_EQ(COpenCL::clReleaseProgram(program), CL_SUCCESS);
  ASSERT_EQ(ZQProgram_AttachCLReleaseProgram(released.get(), program), ZQ_OK);
  decltype(&NoProgramInfo) real = nullptr;
  SlotOverride info(COpenCL::ERow::clGetProgramInfo, &NoProgramInfo, &real);
  const TRef<CCommand> source = released->GetCommandAt(0);
  LogCapture log;
  EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(released.get()), ZQ_OK);
  EXPECT_TRUE(log.Contains("CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_NUM_DEVICES is fail(-44)"));
  EXPECT_TRUE(log.Contains("Update CLCreateProgramWithBinary (No. 0) is fail(24)"));
  EXPECT_EQ(released->GetCommandAt(0).get(), source.get());
}

// A kernel keeps its program alive in the driver after the program's own
// last release: the program is converted as long as a recorded kernel made
// from it lives, through either way of making kernels, and is no longer
// queried once that kernel's last release is recorded too.
TEST_F(SourceToBinary, KernelsKeepTheirProgramAlive) {
  struct Case {
    const char* what;
    bool inProgram;
  };
  for (const Case& c : {Case{"clCreateKernel", false}, Case{"clCreateKernelsInProgram", true}}) {
    SCOPED_TRACE(c.what);
    cl_int status = CL_SUCCESS;
    const cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &kSource, nullptr, &status);
    ASSERT_EQ(status, CL_SUCCESS);
    ASSERT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, nullptr, nullptr, nullptr), CL_SUCCESS);
    TRef<CProgram> heldByKernel(new CProgram);
    TRef<CProgram> released(new CProgram);
    AttachSource(heldByKernel.get(), program);
    AttachSource(released.get(), program);
    cl_kernel kernel = nullptr;
    if (c.inProgram) {
      ASSERT_EQ(COpenCL::clCreateKernelsInProgram(program, 1, &kernel, nullptr), CL_SUCCESS);
      ASSERT_EQ(ZQProgram_AttachCLCreateKernelsInProgram(heldByKernel.get(), program, 1, &kernel), ZQ_OK);
    } else {
      kernel = COpenCL::clCreateKernel(program, "fill", &status);
      ASSERT_EQ(status, CL_SUCCESS);
      ASSERT_EQ(ZQProgram_AttachCLCreateKernel(heldByKernel.get(), program, "fill", kernel), ZQ_OK);
    }
    // A retain and a release of the kernel leave it holding the program.
    ASSERT_EQ(COpenCL::clRetainKernel(kernel), CL_SUCCESS);
    ASSERT_EQ(ZQProgram_AttachCLRetainKernel(heldByKernel.get(), kernel), ZQ_OK);
    ASSERT_EQ(COpenCL::clReleaseKernel(kernel), CL_SUCCESS);
    ASSERT_EQ(ZQProgram_AttachCLReleaseKernel(heldByKernel.get(), kernel), ZQ_OK);
    ASSERT_EQ(COpenCL::clReleaseProgram(program), CL_SUCCESS);
    ASSERT_EQ(ZQProgram_AttachCLReleaseProgram(heldByKernel.get(), program), ZQ_OK);

    LogCapture log;
    EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(heldByKernel.get()), ZQ_OK);
    EXPECT_EQ(log.Count("is fail"), 0u);
    std::vector<CObject*> found;
    heldByKernel->FindAll(found, nullptr, &CCLCreateProgramWithSource::s_rtti, false);
    EXPECT_TRUE(found.empty());
    heldByKernel->FindAll(found, nullptr, &CCLCreateProgramWithBinary::s_rtti, false);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(static_cast<CCLCreateProgramWithBinary*>(found[0])->m_binaries.size(), 1u);

    // The kernel's last release ends the program in the driver.
    ASSERT_EQ(COpenCL::clReleaseKernel(kernel), CL_SUCCESS);
    ASSERT_EQ(ZQProgram_AttachCLReleaseKernel(released.get(), kernel), ZQ_OK);
    decltype(&NoProgramInfo) real = nullptr;
    SlotOverride info(COpenCL::ERow::clGetProgramInfo, &NoProgramInfo, &real);
    log.Clear();
    EXPECT_EQ(ZQProgram_ReplaceWithCLCreateProgramWithBinary(released.get()), ZQ_OK);
    EXPECT_TRUE(log.Contains("Update CLCreateProgramWithBinary (No. 0) is fail(24)"));
    EXPECT_NE(CObject::Cast<CCLCreateProgramWithSource>(released->GetCommandAt(0).get()), nullptr);
  }
}

}  // namespace
