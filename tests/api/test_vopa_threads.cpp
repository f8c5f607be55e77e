// Handles created, filled and released from several threads at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>
#include <vector>

#include "Program.h"
#include "api/handle.h"
#include "vopa.h"

using namespace ZQ;

namespace {

constexpr int kThreads = 8;

template <class F>
void RunTogether(F body) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      while (!go.load()) std::this_thread::yield();
      body(t);
    });
  go = true;
  for (std::thread& thread : threads) thread.join();
}

// More creates than entries: exactly 128 succeed, each with its own entry.
TEST(VopaThreads, CreateUntilFullThenReleaseAll) {
  constexpr int kPerThread = 20;
  std::vector<std::vector<void*>> created(kThreads);
  std::atomic<int> full{0};
  RunTogether([&](int t) {
    for (int i = 0; i < kPerThread; ++i) {
      void* h = &h;
      const u32 result = Vopa_CreateHandle(&h);
      if (result == 0) {
        created[t].push_back(h);
      } else {
        EXPECT_EQ(result, 2u);
        EXPECT_EQ(h, nullptr);
        ++full;
      }
    }
  });
  std::set<void*> distinct;
  for (const auto& list : created) distinct.insert(list.begin(), list.end());
  EXPECT_EQ(distinct.size(), CHandleSet::kCapacity);
  EXPECT_EQ(full.load(), kThreads * kPerThread - static_cast<int>(CHandleSet::kCapacity));

  RunTogether([&](int t) {
    for (void* h : created[t]) EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
  });
  EXPECT_EQ(g_kHandleSet.m_uiCount, 0u);
}

// Each thread works its own handles and nodes while the others do the same.
TEST(VopaThreads, FillSaveLoadAndEmptyOwnHandles) {
  RunTogether([](int) {
    for (int round = 0; round < 40; ++round) {
      void* h = nullptr;
      ASSERT_EQ(Vopa_CreateHandle(&h), 0u);
      CProgram* a = nullptr;
      CProgram* b = nullptr;
      ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_INIT, &a), 0u);
      ASSERT_EQ(Vopa_TreeNodeCreate(ZQ_PROGRAM_EXECUTE, &b), 0u);
      char recorded[4] = {};
      EXPECT_EQ(Vopa_TreeNodeAttachHostPtr(b, E_VOPA_HOST_SOURCE_INPUT, 0, recorded, 4), 0u);
      EXPECT_EQ(Vopa_InsertTreeNode(h, a), 0u);
      EXPECT_EQ(Vopa_InsertTreeNode(h, b), 0u);
      char bound[4] = {};
      EXPECT_EQ(Vopa_SetHostPtr(h, b, E_VOPA_HOST_SOURCE_INPUT, 0, bound), 0u);
      EXPECT_EQ(Vopa_Run(h, ZQ_PROGRAM_EXECUTE, b), 0u);

      u32 size = 0;
      EXPECT_EQ(Vopa_GetBufferSize(h, &size), 0u);
      std::vector<u8> bytes(size);
      EXPECT_EQ(Vopa_SaveToBuffer(h, bytes.data(), size), 0u);
      EXPECT_EQ(Vopa_LoadByBuffer(h, bytes.data(), size), 0u);
      u32 count = 0;
      EXPECT_EQ(Vopa_GetTreeNodeCount(h, &count), 0u);
      EXPECT_EQ(count, 4u);

      EXPECT_EQ(Vopa_RemoveTreeNode(h, a), 0u);
      EXPECT_EQ(Vopa_TreeNodeRelease(a), 0u);
      EXPECT_EQ(Vopa_ReleaseHandle(h), 0u);
    }
  });
}

}  // namespace
