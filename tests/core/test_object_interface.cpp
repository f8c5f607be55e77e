/*
 * Calls the C functions for programs, flags, streams and tensors, then looks at the C++ objects
 * behind them. Nearly every function answers a status code, with 0 for success. A Create function
 * hands the caller one reference, attaching or inserting lets the container hold the object as
 * well, and the caller still releases its own. The tests cover refused arguments, that ownership,
 * saving and loading, binding of tensors, and exceptions stopped at the interface.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

#include "Condition.h"
#include "Data.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"
#include "support/DumpText.h"
#include "support/LogCapture.h"
#include "vopa.h"
#include "zq_object.h"

using namespace ZQ;

namespace {

// Every function that takes a required pointer answers null with 17 and
// its "invalid parameter" line.
TEST(ObjectInterface, NullArgumentsAnswer17) {
  // Real objects, so that each call below has just one bad argument and the refusal can be put
  // down to it.
  ZQProgram* p = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ZQBool* b = ZQBool_Create(1);
  ZQStream* s = ZQStream_Create();
  u32 count = 0;
  void* buffer = nullptr;
  const u32 four[4] = {1, 1, 1, 1};
  int x = 0;
  // Not only null is refused: a size of 0 and a file descriptor of -1 get the same answer. The
  // null in the last place of the tensor calls is allowed, and those calls are refused for another
  // argument.
  const std::vector<std::pair<const char*, std::function<u32()>>> calls = {
      {"ZQObject_Release", [] { return ZQObject_Release(nullptr); }},
      {"ZQBool_Release", [] { return ZQBool_Release(nullptr); }},
      {"ZQCommand_Release", [] { return ZQCommand_Release(nullptr); }},
      {"ZQProgram_Release", [] { return ZQProgram_Release(nullptr); }},
      {"ZQProgram_Run", [] { return ZQProgram_Run(nullptr, ZQ_PROGRAM_ANY); }},
      {"ZQProgram_GetCommandCount program", [&] { return ZQProgram_GetCommandCount(nullptr, &count); }},
      {"ZQProgram_GetCommandCount count", [&] { return ZQProgram_GetCommandCount(p, nullptr); }},
      {"ZQProgram_DumpJsonFile path", [&] { return ZQProgram_DumpJsonFile(p, nullptr); }},
      {"ZQProgram_SetBooleanCondition", [&] { return ZQProgram_SetBooleanCondition(p, nullptr, 1); }},
      {"ZQProgram_AttachProgram", [&] { return ZQProgram_AttachProgram(p, nullptr); }},
      {"ZQProgram_DetachProgram", [&] { return ZQProgram_DetachProgram(nullptr, p); }},
      {"ZQProgram_DetachCommand", [&] { return ZQProgram_DetachCommand(p, nullptr); }},
      {"ZQProgram_AttachDummyCommand", [] { return ZQProgram_AttachDummyCommand(nullptr); }},
      {"ZQProgram_AttachUpdateBool", [&] { return ZQProgram_AttachUpdateBool(p, nullptr, 0); }},
      {"ZQProgram_AttachStaticData data", [&] { return ZQProgram_AttachStaticData(p, nullptr, 4); }},
      {"ZQProgram_AttachStaticData size", [&] { return ZQProgram_AttachStaticData(p, &x, 0); }},
      {"ZQProgram_AttachMemoryCopy dst", [&] { return ZQProgram_AttachMemoryCopy(p, nullptr, &x, 4, four, four, four); }},
      {"ZQProgram_AttachMemoryCopy stride", [&] { return ZQProgram_AttachMemoryCopy(p, &x, &x, 4, nullptr, four, four); }},
      {"ZQProgram_AttachInputTensor ptr", [&] { return ZQProgram_AttachInputTensor(p, 0, nullptr, 4, nullptr); }},
      {"ZQProgram_AttachInputTensor size", [&] { return ZQProgram_AttachInputTensor(p, 0, &x, 0, nullptr); }},
      {"ZQProgram_AttachOutputTensor", [&] { return ZQProgram_AttachOutputTensor(nullptr, 0, &x, 4, nullptr); }},
      {"ZQProgram_SetInputHostPtr", [&] { return ZQProgram_SetInputHostPtr(p, 0, nullptr); }},
      {"ZQProgram_SetInputFd", [&] { return ZQProgram_SetInputFd(p, 0, -1, false); }},
      {"ZQProgram_SetOutputHostPtr", [&] { return ZQProgram_SetOutputHostPtr(nullptr, 0, &x); }},
      {"ZQProgram_SetOutputFd", [&] { return ZQProgram_SetOutputFd(nullptr, 0, 3, false); }},
      {"ZQStream_Release", [] { return ZQStream_Release(nullptr); }},
      {"ZQStream_Insert", [&] { return ZQStream_Insert(s, nullptr); }},
      {"ZQStream_LoadByFile", [&] { return ZQStream_LoadByFile(s, nullptr); }},
      {"ZQStream_SaveToFile", [&] { return ZQStream_SaveToFile(nullptr, "x"); }},
      {"ZQStream_LoadByBuffer buffer", [&] { return ZQStream_LoadByBuffer(s, nullptr, 4); }},
      {"ZQStream_LoadByBuffer size", [&] { return ZQStream_LoadByBuffer(s, &x, 0); }},
      {"ZQStream_SaveToBuffer", [&] { return ZQStream_SaveToBuffer(s, &buffer, nullptr); }},
  };
  for (const auto& call : calls) {
    // A new capture for each call, so that the line of an earlier call cannot satisfy the check.
    LogCapture log;
    EXPECT_EQ(call.second(), ZQ_ERR_INVALID_PARAMETER) << call.first;
    EXPECT_TRUE(log.Contains("invalid parameter")) << call.first;
  }
  // Queries answer null or 0 without a line.
  LogCapture log;
  EXPECT_EQ(ZQObject_CastToProgram(nullptr), nullptr);
  EXPECT_EQ(ZQProgram_CheckInputTensors(nullptr), 0u);
  EXPECT_EQ(ZQProgram_GetDummyCommand(nullptr), nullptr);
  EXPECT_EQ(ZQStream_GetObjectCount(nullptr), 0u);
  EXPECT_EQ(ZQStream_GetObjectOwnership(nullptr, 0), nullptr);
  // The stream is valid but empty, so index 0 is already out of range and answers null.
  EXPECT_EQ(ZQStream_GetObjectOwnership(s, 0), nullptr);
  EXPECT_TRUE(log.Lines().empty());
  EXPECT_EQ(p->GetCommandCount(), 0u);  // nothing was attached by the refused calls
  ZQStream_Release(s);
  ZQBool_Release(b);
  ZQProgram_Release(p);
}

TEST(ObjectInterface, OwnershipOfCreatedObjects) {
  ZQProgram* child = ZQProgram_Create(ZQ_PROGRAM_EXECUTE);
  EXPECT_EQ(child->RefCount(), 1u);
  ZQProgram* parent = ZQProgram_Create(ZQ_PROGRAM_ANY);
  EXPECT_EQ(ZQProgram_AttachProgram(parent, child), 0u);
  // The child had two references, the creator's and the parent's. This gives up the first, so the
  // parent's slot holds the last one and the child is then reached through the parent.
  EXPECT_EQ(ZQProgram_Release(child), 0u);  // alive in the parent
  EXPECT_EQ(parent->m_kCommands[0]->RefCount(), 1u);
  u32 count = 0;
  ZQProgram_AttachDummyCommand(parent);
  ZQProgram_AttachDummyCommand(parent);
  ZQProgram_GetCommandCount(parent, &count);
  EXPECT_EQ(count, 4u);

  ZQOp* op = ZQOp_Create(ZQ_PROGRAM_INIT, nullptr);
  // A null name is accepted and stored as the empty string.
  EXPECT_EQ(op->m_name, "");
  EXPECT_EQ(ZQObject_CastToProgram(op), op);
  ZQBool* flag = ZQBool_Create(5);
  // Any nonzero value is stored as 1, and so is the condition of 7 below. Without that, 5 and 7
  // would both mean true and yet differ when compared.
  EXPECT_EQ(flag->m_bValue, 1);
  EXPECT_EQ(ZQObject_CastToProgram(flag), nullptr);
  EXPECT_EQ(ZQProgram_SetBooleanCondition(op, flag, 7), 0u);
  EXPECT_EQ(op->m_bCondition, 1);
  // One reference is the creator's and one belongs to the op's condition, so the flag can be
  // released before the op.
  EXPECT_EQ(flag->RefCount(), 2u);
  ZQBool_Release(flag);
  ZQObject_Release(op);
  ZQProgram_Release(parent);
}

TEST(ObjectInterface, StreamOwnership) {
  ZQProgram* a = ZQProgram_Create(ZQ_PROGRAM_INIT);
  ZQProgram* b = ZQProgram_Create(ZQ_PROGRAM_END);
  ZQStream* stream = ZQStream_Create();
  EXPECT_EQ(ZQStream_Insert(stream, a), 0u);
  // The same object cannot be inserted twice; the refusal leaves the stream usable for the next
  // insert.
  EXPECT_EQ(ZQStream_Insert(stream, a), ZQ_ERR_FAILED);
  EXPECT_EQ(ZQStream_Insert(stream, b), 0u);
  void* buffer = nullptr;
  u32 size = 0;
  ASSERT_EQ(ZQStream_SaveToBuffer(stream, &buffer, &size), 0u);
  // The saved buffer stands on its own: the stream and both programs are released before it is
  // loaded.
  ZQStream_Release(stream);
  ZQProgram_Release(a);
  ZQProgram_Release(b);

  ZQStream* loaded = ZQStream_Create();
  ASSERT_EQ(ZQStream_LoadByBuffer(loaded, buffer, size), 0u);
  std::free(buffer);  // the caller frees the saved buffer with free()
  ASSERT_EQ(ZQStream_GetObjectCount(loaded), 2u);
  // Takes the object out of the stream together with its reference. The count drops from 2 to 1
  // and the second object moves to index 0, so a caller emptying a stream keeps asking for index
  // 0.
  ZQObject* first = ZQStream_GetObjectOwnership(loaded, 0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ZQObject_CastToProgram(first)->m_eType, ZQ_PROGRAM_INIT);
  EXPECT_EQ(first->RefCount(), 1u);
  EXPECT_EQ(ZQStream_GetObjectCount(loaded), 1u);
  EXPECT_EQ(ZQObject_CastToProgram(loaded->GetObject(0))->m_eType, ZQ_PROGRAM_END);
  ZQStream_Release(loaded);  // releases the second
  // Still valid after the stream is gone, because the caller holds the only reference.
  ZQObject_Release(first);

  // A damaged buffer answers 16 and leaves the stream usable.
  ZQStream* s = ZQStream_Create();
  const uint8_t junk[] = {6, 0, 0, 0, 'Z', 'Q', 'R', 'o', 'o', 't', 9, 0, 0, 0};
  EXPECT_EQ(ZQStream_LoadByBuffer(s, junk, sizeof junk), ZQ_ERR_FAILED);
  const std::string path = ::testing::TempDir() + "/damaged.vopa";
  std::ofstream(path, std::ios::binary) << "Vopa Version 0.9" << '\0' << "garbage";
  EXPECT_EQ(ZQStream_LoadByFile(s, path.c_str()), ZQ_ERR_FAILED);
  EXPECT_EQ(ZQStream_SaveToFile(s, (path + ".ok").c_str()), 0u);
  EXPECT_EQ(ZQStream_LoadByFile(s, (path + ".ok").c_str()), 0u);
  // The directory does not exist, so the file cannot be opened for writing.
  EXPECT_EQ(ZQStream_SaveToFile(s, "/no/such/dir/x.vopa"), ZQ_ERR_FAILED);
  ZQStream_Release(s);
}

TEST(ObjectInterface, TensorsAttachAndBind) {
  ZQProgram* program = ZQProgram_Create(ZQ_PROGRAM_ANY);
  ZQProgram* inner = ZQProgram_Create(ZQ_PROGRAM_EXECUTE);
  ZQProgram_AttachProgram(program, inner);
  float in0[4] = {}, in1[8] = {}, out[4] = {};
  EXPECT_EQ(ZQProgram_CheckInputTensors(program), 0u);
  // An existing tensors command deeper in the tree is reused.
  ASSERT_EQ(ZQProgram_AttachInputTensor(inner, 0, in0, sizeof in0, nullptr), 0u);
  // Attached to the outer program, yet it joins the command that the inner one already has: the
  // search goes down the tree first. So one CInputTensors is found below, with two entries.
  ASSERT_EQ(ZQProgram_AttachInputTensor(program, 1, in1, sizeof in1, nullptr), 0u);
  ASSERT_EQ(ZQProgram_AttachOutputTensor(program, 0, out, sizeof out, nullptr), 0u);
  EXPECT_EQ(ZQProgram_CheckInputTensors(program), 1u);
  std::vector<CObject*> inputs;
  program->FindAll(inputs, nullptr, &CInputTensors::s_rtti, false);
  ASSERT_EQ(inputs.size(), 1u);
  // The static cast is valid because FindAll was asked for exactly this class.
  auto* tensors = static_cast<CInputTensors*>(inputs[0]);
  EXPECT_EQ(tensors->m_kDynamicData.size(), 2u);

  float live[8];
  // Replaces the pointer given when attaching. Only the address is compared, so the contents of
  // live do not matter.
  EXPECT_EQ(ZQProgram_SetInputHostPtr(program, 1, live), 0u);
  EXPECT_EQ(tensors->GetDynamicData(1)->m_pHostPtr, live);
  // The descriptor is just stored and read back here; 9 need not be an open file.
  EXPECT_EQ(ZQProgram_SetInputFd(program, 0, 9, true), 0u);
  EXPECT_EQ(tensors->GetDynamicData(0)->m_fd, 9);
  EXPECT_EQ(tensors->GetDynamicData(0)->m_bProtected, 1);

  LogCapture log;
  // Binding does not create entries: an index that was never attached is an error, and the size
  // check below proves that the lookup added nothing.
  EXPECT_EQ(ZQProgram_SetInputHostPtr(program, 5, live), ZQ_ERR_TENSORS_NOT_FOUND);
  EXPECT_TRUE(log.Contains("InputTensors not found"));
  EXPECT_EQ(tensors->m_kDynamicData.size(), 2u);  // no entry was made
  EXPECT_EQ(ZQProgram_SetOutputFd(program, 3, 4, false), ZQ_ERR_TENSORS_NOT_FOUND);
  EXPECT_TRUE(log.Contains("OutputTensors not found"));
  // The output tensor was attached to the outer program. The search goes down from the given
  // program and not up to its parent, so the inner one finds none.
  EXPECT_EQ(ZQProgram_SetOutputHostPtr(inner, 0, live), ZQ_ERR_TENSORS_NOT_FOUND);

  // The inner program lives on in the outer one until that is released.
  ZQProgram_Release(inner);
  ZQProgram_Release(program);
}

TEST(ObjectInterface, RunWithoutPlayContextAndDump) {
  ZQProgram* program = ZQProgram_Create(ZQ_PROGRAM_INIT);
  int data[4] = {1, 2, 3, 4};
  int dst[4] = {};
  // With every count 1 the strides have no effect, and the copy is a single run of sizeof data
  // bytes.
  const u32 stride[4] = {16, 0, 0, 0}, dims[4] = {1, 1, 1, 1};
  ZQProgram_AttachInputTensor(program, 0, data, sizeof data, nullptr);
  ZQProgram_AttachStaticData(program, data, sizeof data);
  ZQProgram_AttachMemoryCopy(program, dst, data, sizeof data, stride, stride, dims);
  ZQProgram_AttachDummyCommand(program);
  ZQDummyCommand* marker = ZQProgram_GetDummyCommand(program);
  ASSERT_NE(marker, nullptr);

  LogCapture log(ZQ_LOG_WARN);
  // Asking for a type other than the program's own is not an error and answers 0.
  EXPECT_EQ(ZQProgram_Run(program, ZQ_PROGRAM_EXECUTE), 0u);
  EXPECT_TRUE(log.Contains("LIBRARY_BUILD_VERSION ("));
  // The memory copy inside cannot resolve its addresses here. It is skipped with a warning and
  // does not make the run fail.
  EXPECT_EQ(ZQProgram_Run(program, ZQ_PROGRAM_INIT), 0u);
  EXPECT_EQ(dst[0], 0);  // nothing is translated without a play context

  const std::string path = ::testing::TempDir() + "/program.json";
  ASSERT_EQ(ZQProgram_DumpJsonFile(program, path.c_str()), 0u);
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  // The file must hold exactly the text that a dump in memory gives.
  EXPECT_EQ(text.str(), DumpOf(program));
  EXPECT_EQ(ZQProgram_DumpJsonFile(program, "/no/such/dir/p.json"), ZQ_ERR_JSON_NOT_WRITTEN);
  // marker was only borrowed from the program, so the test neither releases it nor touches it
  // after this call.
  EXPECT_EQ(ZQProgram_DetachCommand(program, marker), 0u);
  EXPECT_EQ(ZQProgram_GetDummyCommand(program), nullptr);
  ZQProgram_Release(program);
}

// What the standard library throws inside (an allocation a hostile file
// sizes) does not cross the C interface: the function answers its failure.
struct ThrowingCommand : CDummyCommand {
  using CCommand::Run;
  // This override would hide the other Run overloads of the base; the using line above keeps them
  // callable.
  u32 Run(u32, CPlayContext*) override { throw std::bad_alloc(); }
  // A different exception type and text from Run, so that the log shows which of the two was
  // caught.
  void DumpMembers(CJsonLog&) override { throw std::length_error("dump"); }
};

TEST(ObjectInterface, NoExceptionLeavesTheInterface) {
  ZQProgram* program = ZQProgram_Create(ZQ_PROGRAM_ANY);
  // Starts with no references, so the program's slot holds the only one and the test has nothing
  // to release.
  auto* throwing = new ThrowingCommand;
  ASSERT_EQ(program->AttachCommand(throwing), 0u);
  LogCapture log;
  EXPECT_EQ(ZQProgram_Run(program, ZQ_PROGRAM_EXECUTE), ZQ_ERR_FAILED);
  // The line is made of the function's name and the exception's what() text; for the dump that is
  // the "dump" given to length_error.
  EXPECT_TRUE(log.Contains("ZQProgram_Run: std::bad_alloc"));
  EXPECT_EQ(ZQProgram_DumpJsonFile(program, (::testing::TempDir() + "/throwing.json").c_str()),
            ZQ_ERR_JSON_NOT_WRITTEN);
  EXPECT_TRUE(log.Contains("ZQProgram_DumpJsonFile: dump"));

  void* h = nullptr;
  ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
  ASSERT_EQ(Vopa_InsertTreeNode(h, program), 0u);
  // The Vopa functions keep the same rule: the exception becomes a failure code, and the handle
  // can still be released afterwards.
  EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_EXECUTE, program), ZQ_ERR_FAILED);
  EXPECT_TRUE(log.Contains("Vopa_Run: std::bad_alloc"));
  EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
}

}  // namespace
