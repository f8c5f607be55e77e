/*
 * Checks three helpers: the comparison of float buffers within a tolerance, the move of commands
 * from one program to another, and the writing of program sources to files. The comparison is
 * judged by its return value and by its log lines, which Texts strips of their varying heads. For
 * the moves, Names turns the slots of a program into a string with one name per command and "-"
 * for an empty slot, so order and gaps can be compared at once. The file tests work in a temporary
 * directory that the fixture makes and removes; Read both fetches a file and notes it for removal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "Condition.h"
#include "Program.h"
#include "cl/CLCreateProgramWithSource.h"
#include "support/LogCapture.h"
#include "zq_utils.h"

using namespace ZQ;

namespace {

// The log texts without their "file:line: " head and final newline.
std::vector<std::string> Texts(const LogCapture& log) {
  std::vector<std::string> texts;
  for (const LogLine& line : log.Lines()) {
    std::string text = line.text;
    // Cuts at the first ": ", so a later one inside the message stays.
    const size_t head = text.find(": ");
    if (head != std::string::npos) text.erase(0, head + 2);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    texts.push_back(text);
  }
  return texts;
}

u32 CompareOne(float result, float golden) { return ZQUtils_CompareAsFloat(&result, &golden, 4); }

TEST(CompareAsFloat, ToleranceOfOneElement) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  struct Case {
    float golden;
    float result;
    u32 expected;
  } cases[] = {
      {100.0f, 100.9f, 0},  {100.0f, 99.1f, 0},   {100.0f, 101.5f, 31},   {-100.0f, -101.5f, 31},
      {0.005f, 0.00505f, 0}, {0.005f, 0.0052f, 31}, {0.0f, 0.0001f, 0},    {0.0f, 0.0002f, 31},
      {0.0f, -0.0002f, 31}, {1.0f, 1.0f, 0},       {nan, 5.0f, 0},         {5.0f, nan, 0},
      {nan, nan, 0},        {1.0f, inf, 31},       {inf, inf, 0},          {0.01f, 0.0101f, 0},
      // At 0.01 the relative rule applies: 0.01 * 0.01 = 0.0001 is the bound.
      {0.01f, 0.0102f, 31},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CompareOne(c.result, c.golden), c.expected) << "golden " << c.golden << " result " << c.result;
}

TEST(CompareAsFloat, TheFactorIsTheWidenedSinglePrecisionHundredth) {
  // d lies between a * 0.01f (widened) and a * 0.01: it mismatches only with
  // the single-precision factor in a double product (a float product would
  // round up past d as well).
  const float golden = 0x1.0000b8p+0f;
  const float result = 0x1.029016p+0f;
  // The two values lie within a factor of two of each other, so this float subtraction is exact.
  const float d = result - golden;
  // The three checks confirm the premises: d is above the bound made with the widened factor but
  // not above the other two, so a result of 31 tells which arithmetic was used.
  ASSERT_LT(static_cast<double>(golden) * static_cast<double>(0.01f), static_cast<double>(d));
  ASSERT_GE(static_cast<double>(golden) * 0.01, static_cast<double>(d));
  ASSERT_GE(golden * 0.01f, d);
  EXPECT_EQ(CompareOne(result, golden), 31u);
}

TEST(CompareAsFloat, ArgumentsAndShortBuffers) {
  const float values[2] = {1.0f, 2.0f};
  LogCapture log;
  EXPECT_EQ(ZQUtils_CompareAsFloat(nullptr, values, 8), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQUtils_CompareAsFloat(values, nullptr, 8), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQUtils_CompareAsFloat(values, values, 0), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(log.Count("invalid parameter"), 3u);
  log.Clear();
  // Three bytes hold no whole float: this gives another code than size 0 does, and a line at debug
  // level.
  EXPECT_EQ(ZQUtils_CompareAsFloat(values, values, 3), ZQ_ERR_BIT_TRUE_VALUE);
  ASSERT_EQ(Texts(log), std::vector<std::string>{"Compare size is zero!!"});
  EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_DEBUG);
  // Trailing bytes that do not fill an element are not compared.
  const float other[2] = {1.0f, 50.0f};
  // 7 / 4 leaves one element, so the 2 against 50 in the second is not seen; with 8 bytes it is.
  EXPECT_EQ(ZQUtils_CompareAsFloat(values, other, 7), 0u);
  EXPECT_EQ(ZQUtils_CompareAsFloat(values, other, 8), 31u);
}

TEST(CompareAsFloat, LogLinesOfAMatch) {
  const float golden[3] = {1.5f, -2.0f, 0.25f};
  LogCapture log;
  EXPECT_EQ(ZQUtils_CompareAsFloat(golden, golden, sizeof(golden)), 0u);
  EXPECT_EQ(Texts(log), (std::vector<std::string>{"Check Result 0 = 1.500000", "Check Golden 0 = 1.500000",
                                             "Check Result 1 = -2.000000", "Check Golden 1 = -2.000000",
                                             "Check Result 2 = 0.250000", "Check Golden 2 = 0.250000",
                                             "Result is matched!!"}));
}

TEST(CompareAsFloat, TenMismatchesAreToleratedTheEleventhEndsTheWalk) {
  // Twelve elements, all mismatching: the check lines stop after index 9,
  // the walk after the eleventh mismatch (index 10).
  std::vector<float> golden(12, 1.0f);
  std::vector<float> result(12, 2.0f);
  LogCapture log(ZQ_LOG_DEBUG);
  EXPECT_EQ(ZQUtils_CompareAsFloat(result.data(), golden.data(), 48), 31u);
  // Indices 0 to 9 get check lines, while the mismatch line comes for index 10 too, hence 10 here
  // and 11 below.
  EXPECT_EQ(log.Count("Check Result "), 10u);
  EXPECT_EQ(log.Count("Result is not matched to golden value"), 11u);
  EXPECT_TRUE(log.Contains("Result 10 = 2.000000"));
  EXPECT_TRUE(log.Contains("Golden 10 = 1.000000"));
  EXPECT_FALSE(log.Contains("Result 11 ="));
  EXPECT_EQ(Texts(log).back(), "Result is not matched to golden value");

  // Two mismatches among matches: every element is examined, 31 without a
  // line of its own at the end.
  std::vector<float> some(golden);
  some[3] = 5.0f;
  // The last element differs as well, so a line for index 11 proves that the walk went to the end;
  // two mismatches are far below the limit.
  some[11] = -1.0f;
  log.Clear();
  EXPECT_EQ(ZQUtils_CompareAsFloat(some.data(), golden.data(), 48), 31u);
  EXPECT_EQ(log.Count("Result is not matched to golden value"), 2u);
  EXPECT_TRUE(log.Contains("Result 11 = -1.000000"));
  EXPECT_FALSE(log.Contains("Result is matched!!"));
  EXPECT_EQ(Texts(log).back(), "Result is not matched to golden value");
}

// A command of known identity for the move tests.
TRef<CDummyCommand> Dummy(const char* name) {
  TRef<CDummyCommand> command(new CDummyCommand);
  command->SetName(name);
  return command;
}

std::string Names(const CProgram& program) {
  std::string names;
  for (const TRef<CCommand>& slot : program.m_kCommands) names += slot ? slot->GetName() : std::string("-");
  return names;
}

TEST(MoveCommandsFrom, MovesUpToTheStopCommand) {
  TRef<CProgram> src(new CProgram);
  TRef<CProgram> dst(new CProgram);
  TRef<CDummyCommand> a = Dummy("a"), b = Dummy("b"), c = Dummy("c"), d = Dummy("d"), x = Dummy("x");
  dst->AttachCommand(x.get());
  for (CDummyCommand* command : {a.get(), b.get(), c.get(), d.get()}) src->AttachCommand(command);
  src->DetachCommand(b.get());  // an empty slot is passed over
  // Attaching b again puts it behind d and not into the slot it left, as the text below shows.
  src->AttachCommand(b.get());
  ASSERT_EQ(Names(*src), "a-cdb-");

  EXPECT_EQ(ZQUtils_MoveCommandsFrom(dst.get(), src.get(), d.get()), 0u);
  // a and c have left empty slots. The stop d stays, and so does b, which now comes after it.
  EXPECT_EQ(Names(*src), "---db-");
  EXPECT_EQ(Names(*dst), "xac-");
  EXPECT_EQ(a->m_pParent, dst.get());
  EXPECT_EQ(d->m_pParent, src.get());
  EXPECT_EQ(a->RefCount(), 2u);  // the test's and dst's slot

  // A null stop moves everything left.
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(dst.get(), src.get(), nullptr), 0u);
  EXPECT_EQ(Names(*src), "------");
  EXPECT_EQ(Names(*dst), "xacdb-");
  EXPECT_EQ(b->m_pParent, dst.get());

  // A stop that src does not hold moves all (into the emptied slots from
  // the front); an emptied source moves nothing.
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(src.get(), dst.get(), Dummy("y").get()), 0u);
  EXPECT_EQ(Names(*src), "xacdb-");
  // dst was emptied by the move before, so this call succeeds and changes nothing.
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(src.get(), dst.get(), nullptr), 0u);
  EXPECT_EQ(Names(*src), "xacdb-");
}

TEST(MoveCommandsFrom, StopInSlotTwoKeepsItAndTheRest) {
  TRef<CProgram> src(new CProgram);
  TRef<CProgram> dst(new CProgram);
  TRef<CDummyCommand> a = Dummy("a"), b = Dummy("b"), c = Dummy("c"), d = Dummy("d");
  for (CDummyCommand* command : {a.get(), b.get(), c.get(), d.get()}) src->AttachCommand(command);
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(dst.get(), src.get(), c.get()), 0u);
  EXPECT_EQ(Names(*src), "--cd");
  EXPECT_EQ(Names(*dst), "ab");
}

TEST(MoveCommandsFrom, IntoItsOwnChildIsRefusedAndMovesNothing) {
  TRef<CProgram> src(new CProgram);
  TRef<CProgram> child(new CProgram);
  TRef<CProgram> grandchild(new CProgram);
  TRef<CDummyCommand> a = Dummy("a");
  child->SetName("c");
  src->AttachCommand(a.get());
  src->AttachCommand(child.get());
  child->AttachCommand(grandchild.get());
  // One destination is a direct child, the other a level deeper: the search must go through the
  // whole tree of a moved command.
  for (CProgram* dst : {child.get(), grandchild.get()}) {
    LogCapture log;
    EXPECT_EQ(ZQUtils_MoveCommandsFrom(dst, src.get(), nullptr), ZQ_ERR_INVALID_PARAMETER);
    EXPECT_TRUE(log.Contains("ZQUtils_MoveCommandsFrom: a moved command's tree holds the destination"));
    // a stands before the child and has not moved, so the refusal comes before the first move.
    EXPECT_EQ(Names(*src), "ac");
  }
  // Up to a stop before the child nothing holds the destination.
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(grandchild.get(), src.get(), child.get()), 0u);
  // The child was the stop, so a could go into the grandchild although src still holds that one
  // through the child.
  EXPECT_EQ(Names(*src), "-c");
  EXPECT_EQ(Names(*grandchild), "a-");
}

TEST(MoveCommandsFrom, NullPrograms) {
  TRef<CProgram> program(new CProgram);
  LogCapture log;
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(nullptr, program.get(), nullptr), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQUtils_MoveCommandsFrom(program.get(), nullptr, nullptr), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(log.Count("invalid parameter"), 2u);
}

class DumpSources : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the name it made into this array, so it has to be writable.
    char pattern[] = "/tmp/vopa_sources_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    // The slash is added here because directory, prefix and file name are joined without one.
    m_dir = std::string(pattern) + "/";
  }
  void TearDown() override {
    // rmdir removes empty directories only, so a file that a test wrote but did not fetch through
    // Read would keep the directory in place.
    for (const std::string& path : m_files) std::remove(path.c_str());
    rmdir(m_dir.c_str());
  }
  static TRef<CCLCreateProgramWithSource> Source(u32 program, std::vector<std::string> sources) {
    TRef<CCLCreateProgramWithSource> command(new CCLCreateProgramWithSource);
    command->m_program = program;
    command->m_kSources = std::move(sources);
    return command;
  }
  std::string Read(const std::string& name) {
    // Noted before the file is opened, so the clean-up knows the name whatever the outcome.
    m_files.push_back(m_dir + name);
    std::ifstream file(m_dir + name);
    if (!file) return "<missing>";
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }
  std::string m_dir;
  std::vector<std::string> m_files;
};

TEST_F(DumpSources, OneFilePerProgramSourceCommandOfTheTree) {
  TRef<CProgram> root(new CProgram);
  TRef<CProgram> child(new CProgram);
  // The strings of one command are written one after the other with nothing between them; the line
  // break in the file comes from the second string.
  root->AttachCommand(Source(0x1234, {"__kernel void a() {}", "\n// two\n"}).get());
  root->AttachCommand(child.get());
  // Attached in a child program, since the search must go down the tree. The program value appears
  // in the file name in hexadecimal.
  child->AttachCommand(Source(0xbeef0, {"__kernel void b() {}"}).get());
  child->AttachCommand(Dummy("other").get());

  LogCapture log(ZQ_LOG_INFO);
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(root.get(), "net_", m_dir.c_str()), 0u);
  EXPECT_EQ(Read("net_0x1234.cl"), "__kernel void a() {}\n// two\n");
  EXPECT_EQ(Read("net_0xbeef0.cl"), "__kernel void b() {}");
  // The count comes first, then a line for each file in the order of the tree.
  EXPECT_EQ(Texts(log), (std::vector<std::string>{"CCLCreateProgramWithSource count = 2",
                                             "ZQDumpCLProgramSources - " + m_dir + "net_0x1234.cl",
                                             "ZQDumpCLProgramSources - " + m_dir + "net_0xbeef0.cl"}));
}

TEST_F(DumpSources, AFileThatCannotBeOpenedIsSkipped) {
  TRef<CProgram> root(new CProgram);
  root->AttachCommand(Source(0x10, {"x"}).get());
  root->AttachCommand(Source(0x20, {"y"}).get());
  // The prefix names a directory that does not exist.
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(root.get(), "missing/", m_dir.c_str()), 0u);
  // The same commands with a usable prefix: both files are written, so the failed opens of the
  // call before have no lasting effect.
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(root.get(), "", m_dir.c_str()), 0u);
  EXPECT_EQ(Read("0x10.cl"), "x");
  EXPECT_EQ(Read("0x20.cl"), "y");

  LogCapture log(ZQ_LOG_INFO);
  TRef<CProgram> empty(new CProgram);
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(empty.get(), "", m_dir.c_str()), 0u);
  EXPECT_TRUE(log.Contains("CCLCreateProgramWithSource count = 0"));
}

TEST_F(DumpSources, NullArguments) {
  TRef<CProgram> root(new CProgram);
  LogCapture log;
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(nullptr, "", m_dir.c_str()), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(root.get(), nullptr, m_dir.c_str()), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(ZQUtils_DumpCLProgramSources(root.get(), "", nullptr), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_EQ(log.Count("invalid parameter"), 3u);
}

}  // namespace
