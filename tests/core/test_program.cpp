/*
 * Builds small command trees and checks how CProgram fills its slots, runs them, guards them with
 * a boolean, searches them, and saves and dumps them. Most run tests attach Probe commands that
 * append a letter to one shared string, so the string shows which commands ran and in what order.
 * Trees own their commands by reference count, and a test that needs a command after its slot lets
 * go holds its own TRef. Log checks need their LogCapture created before the call they watch.
 */
#include <gtest/gtest.h>

#include "Condition.h"
#include "Log.h"
#include "Program.h"
#include "Stream.h"
#include "support/LogCapture.h"
#include "zq_object.h"

using namespace ZQ;

namespace {

// Records its runs into a shared trace and answers a fixed result.
struct Probe : CDummyCommand {
  // A result of 0 lets the surrounding program go on; a nonzero one stops it at this probe.
  Probe(std::string* trace, char tag, u32 result = 0) : m_trace(trace), m_tag(tag), m_result(result) {}
  using CCommand::Run;
  // The tag is written before the result is returned, so a failing probe still shows in the trace.
  u32 Run(u32, CPlayContext*) override {
    *m_trace += m_tag;
    return m_result;
  }
  std::string* m_trace;
  char m_tag;
  u32 m_result;
};

TEST(Program, AttachGrowsTwoSlotsAtATimeAndSkipsHoles) {
  TRef<CProgram> program(new CProgram);
  std::string trace;
  Probe* a = new Probe(&trace, 'a');
  Probe* b = new Probe(&trace, 'b');
  Probe* c = new Probe(&trace, 'c');
  program->AttachCommand(a);
  // The count is of slots, not of attached commands: one command already gives two slots.
  EXPECT_EQ(program->GetCommandCount(), 2u);
  program->AttachCommand(b);
  program->AttachCommand(c);
  // The third command finds both slots taken, so the count goes from 2 to 4 and slot 3 stays
  // empty.
  EXPECT_EQ(program->GetCommandCount(), 4u);
  EXPECT_FALSE(program->m_kCommands[3]);
  EXPECT_EQ(c->m_pParent, program.get());

  // Detaching drops the slot's reference. This one keeps b alive for the checks that follow.
  TRef<Probe> keepB(b);
  EXPECT_EQ(program->DetachCommand(b), 0u);
  EXPECT_EQ(b->m_pParent, nullptr);
  EXPECT_EQ(program->GetCommandCount(), 4u);
  program->AttachCommand(new Probe(&trace, 'd'));
  // Attaching appends behind the last command and leaves the hole at 1 open, so c keeps index 2
  // and the order of running stays the order of attaching.
  EXPECT_FALSE(program->m_kCommands[1]);
  EXPECT_EQ(program->GetCommandIndex(c), 2);
  EXPECT_EQ(program->GetCommandIndex(b), -1);
  EXPECT_EQ(program->Run(ZQ_PROGRAM_ANY, nullptr), 0u);
  EXPECT_EQ(trace, "acd");

  // The same command twice runs twice.
  program->AttachCommand(a);
  trace.clear();
  program->Run(ZQ_PROGRAM_ANY, nullptr);
  EXPECT_EQ(trace, "acda");

  LogCapture log;
  EXPECT_EQ(program->AttachCommand(nullptr), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(log.Contains("AttachCommand is null"));
  // Reads the first captured line, so the null attach has to be the first call that logs after the
  // capture starts.
  EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_WARN);
  EXPECT_EQ(program->DetachCommand(nullptr), ZQ_ERR_INVALID_PARAMETER);
}

TEST(Program, RunStopsAtTheFirstFailureAndFollowsTheMask) {
  std::string trace;
  TRef<CProgram> root(new CProgram(ZQ_PROGRAM_ANY));
  CProgram* init = new CProgram(ZQ_PROGRAM_INIT);
  init->AttachCommand(new Probe(&trace, 'i'));
  root->AttachCommand(new Probe(&trace, 'r'));
  root->AttachCommand(init);
  root->AttachCommand(new Probe(&trace, 'x', ZQ_ERR_HANDLE_UNRESOLVED));
  root->AttachCommand(new Probe(&trace, 'z'));

  // The init program (type 1) shares no bit with the execute mask (2), so it is skipped without
  // counting as a failure. The probe x then fails, its code is returned, and z is not reached.
  EXPECT_EQ(root->Run(ZQ_PROGRAM_EXECUTE, nullptr), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_EQ(trace, "rx");
  trace.clear();
  // With the init mask the nested program runs in its slot's turn, between r and x.
  EXPECT_EQ(root->Run(ZQ_PROGRAM_INIT, nullptr), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_EQ(trace, "rix");

  // Type 0 shares no bit with a mask, not even with ZQ_PROGRAM_ANY. Being skipped returns 0, the
  // same as success.
  TRef<CProgram> never(new CProgram(0));
  never->AttachCommand(new Probe(&trace, 'n'));
  trace.clear();
  LogCapture log;
  EXPECT_EQ(never->Run(ZQ_PROGRAM_ANY, nullptr), 0u);
  EXPECT_EQ(never->Run(), 0u);
  EXPECT_EQ(trace, "");
  EXPECT_EQ(log.Count("Run"), 2u);  // only the program's own trace lines
}

TEST(Program, ConditionSwitchesARunOnceProgram) {
  std::string trace;
  TRef<CBool> once(new CBool);
  once->m_bValue = 1;
  TRef<CProgram> root(new CProgram);
  CProgram* guarded = new CProgram;
  // The guarded program runs while the boolean equals the value given here, 1.
  guarded->SetCondition(once.get(), 1);
  guarded->AttachCommand(new Probe(&trace, 'g'));
  // Sits behind the probe, so the probe has run by the time the boolean drops to 0 and closes the
  // program to later runs.
  guarded->AttachCommand(new CUpdateBool(once.get(), 0));
  root->AttachCommand(guarded);
  // The three holders are this test, the guarded program's condition and the update command.
  EXPECT_EQ(once->RefCount(), 3u);

  EXPECT_EQ(root->Run(ZQ_PROGRAM_EXECUTE, nullptr), 0u);
  // The boolean is now 0, so the guarded program is skipped. That is no error, and the root still
  // returns 0.
  EXPECT_EQ(root->Run(ZQ_PROGRAM_EXECUTE, nullptr), 0u);
  EXPECT_EQ(trace, "g");
  // An update in an earlier program switches it back on.
  TRef<CProgram> rearm(new CProgram);
  rearm->AttachCommand(new CUpdateBool(once.get(), 1));
  // Must come after the update: slots run in order, so the boolean is 1 again when the root is
  // reached, and the guarded program sets it back to 0 itself.
  rearm->AttachCommand(root.get());
  rearm->Run(ZQ_PROGRAM_EXECUTE, nullptr);
  EXPECT_EQ(trace, "gg");
}

TEST(Program, UpdateWithoutBooleanFails) {
  TRef<CProgram> program(new CProgram);
  std::string trace;
  // A missing boolean is accepted on construction and on attaching; the error comes when the
  // command runs.
  program->AttachCommand(new CUpdateBool(nullptr, 1));
  program->AttachCommand(new Probe(&trace, 'p'));
  LogCapture log;
  EXPECT_EQ(program->Run(ZQ_PROGRAM_ANY, nullptr), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("bool is null"));
  EXPECT_EQ(trace, "");
}

TEST(Program, SlotOperations) {
  TRef<CProgram> program(new CProgram);
  TRef<CDummyCommand> a(new CDummyCommand), b(new CDummyCommand);
  program->AttachCommand(a.get());
  program->AttachCommand(b.get());

  // Setting past the end grows the slots to exactly index + 1, here from 2 to 6, and leaves 2 to 4
  // empty. The return value is the former occupant, so a new slot gives null.
  EXPECT_FALSE(program->SetCommandAt(5, a.get()));
  EXPECT_EQ(program->GetCommandCount(), 6u);
  for (int i = 2; i < 5; ++i) EXPECT_FALSE(program->m_kCommands[static_cast<size_t>(i)]);
  // One reference is the test's, the other two belong to slots 0 and 5.
  EXPECT_EQ(a->RefCount(), 3u);

  // The replaced command is handed back with a reference, so it outlives its slot, and its parent
  // is cleared.
  TRef<CCommand> old = program->SetCommandAt(1, a.get());
  EXPECT_EQ(old.get(), b.get());
  EXPECT_EQ(b->m_pParent, nullptr);
  EXPECT_EQ(b->RefCount(), 2u);  // the test's and the returned reference
  old.reset();
  old = program->SetCommandAt(1, a.get());  // the same object: nothing else changes
  EXPECT_EQ(old.get(), a.get());
  EXPECT_EQ(a->m_pParent, program.get());
  EXPECT_FALSE(program->SetCommandAt(-1, a.get()));

  TRef<CCommand> taken = program->TakeCommandAt(5);
  EXPECT_EQ(taken.get(), a.get());
  // The parent is cleared on taking one occurrence, although slots 0 and 1 still hold the command.
  EXPECT_EQ(a->m_pParent, nullptr);
  EXPECT_FALSE(program->m_kCommands[5]);
  // Taking empties the slot without removing it. An empty slot and an index past the end both give
  // null.
  EXPECT_FALSE(program->TakeCommandAt(5));
  EXPECT_FALSE(program->TakeCommandAt(60));
  EXPECT_EQ(program->GetCommandAt(0).get(), a.get());
  EXPECT_FALSE(program->GetCommandAt(-1));

  program->ClearCommands();
  EXPECT_EQ(program->GetCommandCount(), 0u);
  EXPECT_EQ(a->RefCount(), 3u);  // a, old, taken
}

TEST(Program, PickCommandFromAnotherTree) {
  TRef<CProgram> from(new CProgram), to(new CProgram);
  CProgram* inner = new CProgram;
  CDummyCommand* marker = new CDummyCommand;
  marker->SetName("m");
  inner->AttachCommand(marker);
  inner->AttachCommand(marker);
  from->AttachCommand(inner);

  // The search goes down into nested programs: the marker is found in inner, not in a slot of from
  // itself.
  EXPECT_EQ(to->PickCommandFrom(from.get(), "m", &CDummyCommand::s_rtti, false), 0u);
  EXPECT_FALSE(inner->m_kCommands[0]);
  EXPECT_FALSE(inner->m_kCommands[1]);
  EXPECT_EQ(to->m_kCommands[0].get(), marker);
  EXPECT_EQ(marker->m_pParent, to.get());
  // Both of inner's slots gave up their references, and the pick stores the marker once, so a
  // single reference is left.
  EXPECT_EQ(marker->RefCount(), 1u);

  LogCapture log;
  // The marker has left the source tree, so the same search now finds nothing.
  EXPECT_EQ(to->PickCommandFrom(from.get(), "m", &CDummyCommand::s_rtti, false), ZQ_ERR_NOT_FOUND);
  EXPECT_TRUE(log.Contains("PickCommandFrom CDummyCommand not found"));
  EXPECT_EQ(to->PickCommandFrom(nullptr, nullptr, nullptr, false), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(log.Contains("PickCommandFrom pkAnother is nullptr"));
}

// Every path into a program's slots refuses a program of its own tree.
TEST(Program, NoPathPutsAProgramIntoItsOwnTree) {
  // The child is a COp so that the pick below can single it out by type.
  TRef<CProgram> root(new CProgram), child(new COp), grandchild(new CProgram);
  ASSERT_EQ(root->AttachCommand(child.get()), 0u);
  ASSERT_EQ(child->AttachCommand(grandchild.get()), 0u);
  LogCapture log;
  EXPECT_EQ(ZQProgram_AttachProgram(root.get(), root.get()), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQProgram_AttachProgram(grandchild.get(), root.get()), ZQ_ERR_INVALID_PARAMETER);
  // Null is also what an empty slot returns, so the result alone does not show a refusal. The log
  // counts and the slot count of 0 below do.
  EXPECT_EQ(grandchild->SetCommandAt(0, child.get()).get(), nullptr);
  EXPECT_EQ(grandchild->SetCommandAt(3, grandchild.get()).get(), nullptr);
  // The search from the root finds child, whose tree holds grandchild. The refusal has to come
  // before child is taken from its slot.
  EXPECT_EQ(grandchild->PickCommandFrom(root.get(), nullptr, &COp::s_rtti, false), ZQ_ERR_INVALID_PARAMETER);
  // Each refusal names the function that refused.
  EXPECT_EQ(log.Count("AttachCommand: the command's tree holds the program"), 2u);
  EXPECT_EQ(log.Count("SetCommandAt: the command's tree holds the program"), 2u);
  EXPECT_EQ(log.Count("PickCommandFrom: the command's tree holds the program"), 1u);
  EXPECT_EQ(grandchild->GetCommandCount(), 0u);
  EXPECT_EQ(root->GetCommandIndex(child.get()), 0);  // not taken out by the refused pick

  // Out of the root's tree, the former grandchild may hold the root, which
  // then cannot take the child back until the grandchild lets it go.
  TRef<CCommand> taken = root->TakeCommandAt(0);
  grandchild->SetCommandAt(0, root.get());
  EXPECT_EQ(grandchild->GetCommandCount(), 1u);
  // The child holds grandchild, which now holds the root, so attaching would close a ring.
  EXPECT_EQ(root->AttachCommand(child.get()), ZQ_ERR_INVALID_PARAMETER);
  grandchild->ClearCommands();
  EXPECT_EQ(root->AttachCommand(child.get()), 0u);
}

TEST(Program, FindWalksTheSlotsInPreOrder) {
  TRef<CProgram> root(new CProgram);
  root->SetName("root");
  CProgram* child = new CProgram;
  CDummyCommand* first = new CDummyCommand;
  CDummyCommand* second = new CDummyCommand;
  child->AttachCommand(first);
  root->AttachCommand(child);
  root->AttachCommand(second);
  TRef<CBool> condition(new CBool);
  root->SetCondition(condition.get(), 1);

  // Without a name or a type everything matches, and the search starts with the program itself.
  EXPECT_EQ(root->Find(nullptr, nullptr, false), root.get());
  EXPECT_EQ(root->FindFirst<CDummyCommand>(), first);
  EXPECT_EQ(root->Find(nullptr, &CBool::s_rtti, false), nullptr);  // conditions are not searched
  std::vector<CObject*> found;
  // With true, derived types count as well, so programs and markers both match CCommand.
  root->FindAll(found, nullptr, &CCommand::s_rtti, true);
  EXPECT_EQ(found, (std::vector<CObject*>{root.get(), child, first, second}));
}

TEST(Program, SaveLoadKeepsSlotsConditionAndName) {
  TRef<COp> op(new COp(ZQ_PROGRAM_EXECUTE, "conv2d"));
  TRef<CBool> condition(new CBool);
  op->SetCondition(condition.get(), 1);
  op->AttachCommand(new CDummyCommand);
  op->AttachCommand(new CUpdateBool(condition.get(), 0));
  op->AttachCommand(new CDummyCommand);
  ASSERT_EQ(op->GetCommandCount(), 4u);
  // The 16 is four slots of 4 bytes, the empty one included, and the 6 is the letters of "conv2d".
  // The operation dumped further down fits the same sum with two slots and "op": 12 + 3 + 13 + 8 +
  // 4 + 2 = 42.
  EXPECT_EQ(op->DiskUsed(), 12u + 3 + 13 + 16 + 4 + 6);

  CStream stream;
  stream.Insert(op.get());
  void* data = nullptr;
  i32 size = 0;
  ASSERT_TRUE(stream.SaveToBuffer(&data, &size));
  CStream loaded;
  ASSERT_TRUE(loaded.LoadByBuffer(static_cast<u8*>(data), size, 0));
  // Freed before the loaded objects are read, so they must not point into the buffer.
  std::free(data);
  auto* got = CObject::Cast<COp>(loaded.GetObject(0));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->m_name, "conv2d");
  EXPECT_EQ(got->m_eType, ZQ_PROGRAM_EXECUTE);
  ASSERT_EQ(got->GetCommandCount(), 4u);
  EXPECT_FALSE(got->m_kCommands[3]);
  ASSERT_TRUE(got->m_pBool);
  EXPECT_EQ(got->m_bCondition, 1);
  auto* update = CObject::Cast<CUpdateBool>(got->m_kCommands[1].get());
  ASSERT_NE(update, nullptr);
  // Condition and update must come back sharing one boolean. With two copies the update would no
  // longer switch the program.
  EXPECT_EQ(update->m_pBool.get(), got->m_pBool.get());
  EXPECT_EQ(got->GetProfiledTime(), 0.0);
}

TEST(Program, DumpNamesTheStage) {
  struct Case {
    u32 type;
    const char* name;
  };
  // The value 3 combines the init and execute bits; a combination without a name of its own dumps
  // as "Unknown".
  const Case cases[] = {{1, "ZQ_PROGRAM_INIT"}, {2, "ZQ_PROGRAM_EXECUTE"}, {4, "ZQ_PROGRAM_END"},
                        {0xFFFF, "ZQ_PROGRAM_ANY"}, {3, "Unknown"}};
  for (const Case& c : cases) {
    CProgram program(c.type);
    CJsonLog json;
    program.Dump(json);
    EXPECT_NE(json.Log().Text().find(std::string("\"m_eType\" : \"") + c.name + "\""), std::string::npos) << c.type;
  }
}

TEST(Program, DumpOfAnOperation) {
  COp op(ZQ_PROGRAM_INIT, "op");
  op.AttachCommand(new CDummyCommand);
  CJsonLog json;
  op.Dump(json);
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<void*>(&op));
  char child[32];
  std::snprintf(child, sizeof child, "%p", static_cast<void*>(op.m_kCommands[0].get()));
  // Addresses differ from run to run, so the expected text is put together here. The empty second
  // slot still appears, as an empty object, which keeps the dumped positions equal to the slot
  // indices.
  EXPECT_EQ(json.Log().Text(), std::string("{\n\"Object  \" : \"") + address +
                                   "\",\n\"RTTI    \" : \"COp\",\n\"Name    \" : \"none\",\n"
                                   "\"DiskUsed\" : \"42\",\n\"m_eType\" : \"ZQ_PROGRAM_INIT\",\n"
                                   "\"m_name\" : \"op\",\n\"Commands\" : \n[\n{\n\"Object  \" : \"" +
                                   child +
                                   "\",\n\"RTTI    \" : \"CDummyCommand\",\n\"Name    \" : \"none\",\n"
                                   "\"DiskUsed\" : \"25\"\n},\n{\n}\n]\n}");
}

TEST(Conditions, MarkerRunsForEveryMaskAndClonesCopy) {
  CDummyCommand marker;
  // Mask 0 is accepted too: the marker has no stage to match against.
  for (u32 mask : {0u, 1u, 2u, 4u, 0xFFFFu}) EXPECT_EQ(marker.Run(mask, nullptr), 0u);
  TRef<CBool> flag(new CBool);
  CUpdateBool update(flag.get(), 1);
  update.SetName("u");
  TRef<CObject> copy(update.Clone());
  auto* clone = CObject::Cast<CUpdateBool>(copy.get());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(clone->GetName(), "u");
  // The clone shares the boolean instead of copying it, which makes the third reference counted
  // below, next to those of flag and update.
  EXPECT_EQ(clone->m_pBool.get(), flag.get());
  EXPECT_EQ(clone->m_pParent, nullptr);
  EXPECT_EQ(flag->RefCount(), 3u);
  // A type without a clone of its own answers null, so callers have to check the result.
  EXPECT_EQ(CBool().Clone(), nullptr);
}

}  // namespace
