#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Config.h"
#include "ContextTls.h"
#include "Program.h"
#include "support/LogCapture.h"
#include "zq_config.h"
#include "zq_program_stack.h"

using namespace ZQ;

namespace {

// A program that tells when it is deleted.
class CTrackedProgram : public CProgram {
 public:
  explicit CTrackedProgram(std::atomic<int>* deleted) : m_pDeleted(deleted) {}
  ~CTrackedProgram() override { ++*m_pDeleted; }

 private:
  std::atomic<int>* m_pDeleted;
};

// Each test starts and ends with an empty stack on this thread, recording on.
class ProgramStackTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ZQProgramStack_GetTop(), nullptr); }
  void TearDown() override {
    ZQConfig_EnableRecord(1);
    CContextTls* context = CContextTls::GetInstance();
    context->m_bRecordEnable = 1;
    context->ReleaseProgramStack();
  }
};

TEST_F(ProgramStackTest, PushPopFollowsTheTop) {
  TRef<CProgram> a(new CProgram), b(new CProgram);
  EXPECT_EQ(ZQProgramStack_Push(a.get()), 0u);
  EXPECT_EQ(ZQProgramStack_Push(b.get()), 0u);
  EXPECT_EQ(ZQProgramStack_GetTop(), b.get());
  EXPECT_EQ(b->RefCount(), 2u);
  ZQProgramStack_Pop();
  EXPECT_EQ(ZQProgramStack_GetTop(), a.get());
  EXPECT_EQ(b->RefCount(), 1u);
  ZQProgramStack_Pop();
  EXPECT_EQ(ZQProgramStack_GetTop(), nullptr);
  ZQProgramStack_Pop();  // empty: nothing happens
  EXPECT_EQ(ZQProgramStack_GetTop(), nullptr);
  EXPECT_EQ(a->RefCount(), 1u);
}

TEST_F(ProgramStackTest, NullPushIsRefusedOnlyWhileRecording) {
  LogCapture log;
  EXPECT_EQ(ZQProgramStack_Push(nullptr), 17u);
  EXPECT_EQ(log.Count("invalid parameter"), 1u);
  ZQConfig_EnableRecord(0);
  EXPECT_EQ(ZQProgramStack_Push(nullptr), 0u);
  EXPECT_EQ(log.Lines().size(), 1u);
  EXPECT_EQ(ZQProgramStack_GetTop(), nullptr);
}

TEST_F(ProgramStackTest, DisabledRecordingFreezesPushAndPop) {
  TRef<CProgram> a(new CProgram), b(new CProgram);
  ZQProgramStack_Push(a.get());
  ZQConfig_EnableRecord(0);
  EXPECT_EQ(ZQProgramStack_Push(b.get()), 0u);
  EXPECT_EQ(ZQProgramStack_GetTop(), a.get());
  ZQProgramStack_Pop();
  EXPECT_EQ(ZQProgramStack_GetTop(), a.get());
  EXPECT_EQ(b->RefCount(), 1u);
  ZQConfig_EnableRecord(1);
  ZQProgramStack_Pop();
  EXPECT_EQ(ZQProgramStack_GetTop(), nullptr);
}

// The thread's own flag, cleared inside the library's driver calls, hides
// the stack without changing it.
TEST_F(ProgramStackTest, ClearedThreadFlagHidesTheTop) {
  TRef<CProgram> a(new CProgram);
  ZQProgramStack_Push(a.get());
  CContextTls* context = CContextTls::GetInstance();
  context->m_bRecordEnable = 0;
  EXPECT_EQ(ZQProgramStack_GetTop(), nullptr);
  EXPECT_EQ(context->m_kProgramStack.size(), 1u);
  context->m_bRecordEnable = 1;
  EXPECT_EQ(ZQProgramStack_GetTop(), a.get());
}

TEST_F(ProgramStackTest, StackKeepsAProgramItsCreatorReleased) {
  std::atomic<int> deleted{0};
  CProgram* program = new CTrackedProgram(&deleted);
  program->AddRef();
  ZQProgramStack_Push(program);
  program->Release();
  EXPECT_EQ(deleted.load(), 0);
  EXPECT_EQ(ZQProgramStack_GetTop(), program);
  ZQProgramStack_Pop();
  EXPECT_EQ(deleted.load(), 1);
}

// Each thread has its own stack; a thread that ends with programs on it
// gives their references back. (A program's count is not atomic: the
// threads push programs of their own.)
TEST_F(ProgramStackTest, EndingThreadsReleaseTheirStacks) {
  std::atomic<int> deleted{0};
  TRef<CProgram> mine(new CProgram);
  ZQProgramStack_Push(mine.get());
  constexpr int kThreads = 8;
  std::atomic<int> wrongTop{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&] {
      if (ZQProgramStack_GetTop() != nullptr) ++wrongTop;
      CProgram* first = new CTrackedProgram(&deleted);
      CProgram* second = new CTrackedProgram(&deleted);
      ZQProgramStack_Push(first);
      ZQProgramStack_Push(second);
      if (ZQProgramStack_GetTop() != second) ++wrongTop;
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrongTop.load(), 0);
  EXPECT_EQ(deleted.load(), 2 * kThreads);
  EXPECT_EQ(ZQProgramStack_GetTop(), mine.get());
  EXPECT_EQ(mine->RefCount(), 2u);
}

}  // namespace
