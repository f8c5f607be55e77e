#include <dirent.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "Config.h"
#include "Job.h"
#include "Log.h"
#include "ThreadJobQ.h"
#include "zq_config.h"
#ifdef VOPA_FAILING_ALLOCATION
#include "support/FailingAllocation.h"
#endif

using namespace ZQ;

namespace {

constexpr auto kPatience = std::chrono::seconds(30);

// What the test jobs saw: the order they ran in, on which threads, how many
// at once, and how many were deleted.
struct Journal {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int, int>> ran;  // (producer, sequence number)
  std::vector<std::thread::id> threads;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::atomic<int> deleted{0};

  bool WaitForRuns(size_t n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kPatience, [&] { return ran.size() >= n; });
  }
};

class CJournalJob : public CJob {
 public:
  CJournalJob(Journal* journal, int producer, int seq) : m_pJournal(journal), m_producer(producer), m_seq(seq) {}
  ~CJournalJob() override { ++m_pJournal->deleted; }
  void Execute() override {
    if (m_pJournal->running.fetch_add(1) != 0) ++m_pJournal->overlaps;
    {
      std::lock_guard<std::mutex> lock(m_pJournal->mutex);
      m_pJournal->ran.emplace_back(m_producer, m_seq);
      m_pJournal->threads.push_back(std::this_thread::get_id());
    }
    m_pJournal->running.fetch_sub(1);
    m_pJournal->changed.notify_all();
  }

 private:
  Journal* m_pJournal;
  int m_producer;
  int m_seq;
};

// Runs until the test opens its gate.
class CGateJob : public CJob {
 public:
  struct Gate {
    std::mutex mutex;
    std::condition_variable cv;
    bool started = false;
    bool open = false;
    std::atomic<bool> finished{false};
  };
  explicit CGateJob(Gate* gate) : m_pGate(gate) {}
  void Execute() override {
    std::unique_lock<std::mutex> lock(m_pGate->mutex);
    m_pGate->started = true;
    m_pGate->cv.notify_all();
    m_pGate->cv.wait(lock, [this] { return m_pGate->open; });
    m_pGate->finished = true;
  }

 private:
  Gate* m_pGate;
};

TEST(ThreadJobQ, JobsOfSeveralProducersRunOneAtATimeInTheirOrder) {
  Journal journal;
  constexpr int kProducers = 4;
  constexpr int kJobs = 500;
  std::vector<std::thread::id> producerIds;
  {
    CThreadJobQ queue;
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
      producers.emplace_back([&queue, &journal, p] {
        for (int i = 0; i < kJobs; ++i) queue.Push(new CJournalJob(&journal, p, i));
      });
    for (std::thread& t : producers) {
      producerIds.push_back(t.get_id());
      t.join();
    }
    ASSERT_TRUE(journal.WaitForRuns(kProducers * kJobs));
  }
  EXPECT_EQ(journal.overlaps.load(), 0);
  EXPECT_EQ(journal.deleted.load(), kProducers * kJobs);
  std::vector<int> next(kProducers, 0);
  for (const auto& run : journal.ran) {
    ASSERT_EQ(run.second, next[run.first]) << "producer " << run.first;
    ++next[run.first];
  }
  // One worker ran them all, and it is none of the producers.
  for (const std::thread::id& id : journal.threads) ASSERT_EQ(id, journal.threads.front());
  for (const std::thread::id& id : producerIds) EXPECT_NE(id, journal.threads.front());
  EXPECT_NE(journal.threads.front(), std::this_thread::get_id());
}

TEST(ThreadJobQ, IdleWorkerWakesForAPush) {
  Journal journal;
  CThreadJobQ queue;
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // let the worker block
  queue.Push(new CJournalJob(&journal, 0, 0));
  EXPECT_TRUE(journal.WaitForRuns(1));
}

// The threads of this process, as the kernel lists them.
size_t ThreadCount() {
  size_t count = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks))
      if (entry->d_name[0] != '.') ++count;
    closedir(tasks);
  }
  return count;
}

// Also right after construction, before the worker has looked at the queue:
// the destructor returns, and the worker it started is gone.
TEST(ThreadJobQ, EmptyQueueShutsDown) {
  const size_t before = ThreadCount();
  ASSERT_GT(before, 0u);
  auto shutdowns = std::async(std::launch::async, [] {
    for (int i = 0; i < 100; ++i) CThreadJobQ queue;
    CThreadJobQ queue;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  });
  ASSERT_EQ(shutdowns.wait_for(kPatience), std::future_status::ready);
  shutdowns.get();
  // A thread just joined may take a moment to leave the list.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (ThreadCount() > before && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ThreadCount(), before);
}

TEST(ThreadJobQ, ShutdownWaitsForTheRunningJobOnlyAndReleasesTheRest) {
  Journal journal;
  CGateJob::Gate gate;
  auto* queue = new CThreadJobQ;
  queue->Push(new CGateJob(&gate));
  for (int i = 0; i < 3; ++i) queue->Push(new CJournalJob(&journal, 0, i));
  {
    std::unique_lock<std::mutex> lock(gate.mutex);
    ASSERT_TRUE(gate.cv.wait_for(lock, kPatience, [&] { return gate.started; }));
  }
  std::atomic<bool> finishedBeforeReturn{false};
  std::atomic<bool> returned{false};
  std::thread destroyer([&] {
    delete queue;
    finishedBeforeReturn = gate.finished.load();
    returned = true;
  });
  // Opened only once the exit flag is up, so the queued jobs must not start.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!queue->ExitRequested() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(returned.load());
  {
    std::lock_guard<std::mutex> lock(gate.mutex);
    gate.open = true;
  }
  gate.cv.notify_all();
  destroyer.join();
  EXPECT_TRUE(finishedBeforeReturn.load());
  EXPECT_TRUE(journal.ran.empty());
  EXPECT_EQ(journal.deleted.load(), 3);
}

// A job that throws is logged on the worker, which goes on to the next job.
class CThrowingJob : public CJob {
 public:
  void Execute() override { throw std::bad_alloc(); }
};

TEST(ThreadJobQ, AJobThatThrowsLeavesTheWorkerRunning) {
  Journal journal;
  CThreadJobQ queue;
  queue.Push(new CThrowingJob);
  queue.Push(new CJournalJob(&journal, 0, 0));
  EXPECT_TRUE(journal.WaitForRuns(1));
}

#ifdef VOPA_FAILING_ALLOCATION
// A push whose queue cannot grow releases the job and the lock: later
// pushes, the worker and the shutdown go on. The gate holds the worker so
// that the queue grows past several of its blocks.
TEST(ThreadJobQ, APushThatFailsReleasesTheJobAndTheLock) {
  Journal journal;
  CGateJob::Gate gate;
  int made = 0;
  size_t failed = 0;
  {
    CThreadJobQ queue;
    queue.Push(new CGateJob(&gate));
    for (int i = 0; i < 300; ++i) {
      vopa_test::ForEachFailurePoint(
          [&] {
            try {
              auto* job = new CJournalJob(&journal, 0, made);
              ++made;
              queue.Push(job);
            } catch (const std::bad_alloc&) {
            }
          },
          [&](bool hit) { failed += hit ? 1 : 0; });
    }
    {
      std::lock_guard<std::mutex> lock(gate.mutex);
      gate.open = true;
    }
    gate.cv.notify_all();
    queue.Push(new CJournalJob(&journal, 1, 0));
    ASSERT_TRUE(journal.WaitForRuns(1));
    // Waits on the last job: jobs run in their order.
    std::unique_lock<std::mutex> lock(journal.mutex);
    ASSERT_TRUE(journal.changed.wait_for(lock, kPatience, [&] {
      return !journal.ran.empty() && journal.ran.back().first == 1;
    }));
  }
  // Failures in the job's own new and in the queue's growth.
  EXPECT_GT(failed, 300u);
  EXPECT_EQ(journal.deleted.load(), made + 1);
}
#endif

TEST(ProfileDataJob, WritesTheHostLine) {
  struct Case {
    const char* name;
    float ms;
    const char* shownName;
    const char* shownTime;
  };
  const Case cases[] = {
      {"MemoryCopy", 1.5f, "MemoryCopy", " 1.50"},
      {nullptr, 0.0f, "Unknown", " 0.00"},
      {"x", 12345.678f, "x", "12345.68"},
  };
  CConfig& config = CConfig::GetInstance();
  const std::string null = Format("%p", static_cast<void*>(nullptr));
  for (const Case& c : cases) {
    ZQConfig_StartProfileCL();
    TRef<CJob> job(new CProfileDataJob(c.name, c.ms));
    EXPECT_STREQ(job->GetClassName(), "CProfileDataJob");
    EXPECT_TRUE(job->IsKindOf(&CJob::s_rtti));
    job->Execute();
    std::string expected = std::string("queued(0), time(") + c.shownTime + "), program(" + null + "), kernel(" +
                           null + "), name(" + c.shownName + "), option(None)\n";
    EXPECT_EQ(config.ProfileLines(), std::vector<std::string>{expected});
  }
  config.EndProfile("/dev/null");
}

// The process-wide queue reaches the configuration's log; at exit it joins
// its worker.
TEST(ProfileDataJob, RunsOnTheProcessQueue) {
  CConfig& config = CConfig::GetInstance();
  ZQConfig_StartProfileCL();
  for (int i = 0; i < 10; ++i) CThreadJobQ::GetInstance().Push(new CProfileDataJob("MemoryCopy", 1.0f * i));
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (config.ProfileLines().size() < 10 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::vector<std::string> lines = config.ProfileLines();
  ASSERT_EQ(lines.size(), 10u);
  for (int i = 0; i < 10; ++i)
    EXPECT_NE(lines[i].find(Format("time(%5.2f)", 1.0 * i)), std::string::npos) << lines[i];
  config.EndProfile("/dev/null");
}

}  // namespace
