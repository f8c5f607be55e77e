// Pushing 100,000 host profiling jobs from one thread: the producer's cost
// per job, and the time until the worker has run the last one. The same
// jobs run inline on one thread give the worker's own cost per job.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "Config.h"
#include "Job.h"
#include "ThreadJobQ.h"

using namespace ZQ;

namespace {

constexpr int kJobs = 100000;
using Clock = std::chrono::steady_clock;

// Queued after the measured jobs: the worker reaches it once they all ran.
class CSignalJob : public CJob {
 public:
  struct Signal {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  explicit CSignalJob(Signal* signal) : m_pSignal(signal) {}
  void Execute() override {
    std::lock_guard<std::mutex> lock(m_pSignal->mutex);
    m_pSignal->done = true;
    m_pSignal->cv.notify_all();
  }

 private:
  Signal* m_pSignal;
};

void BM_PushProfilingJobs(benchmark::State& state) {
  CThreadJobQ& queue = CThreadJobQ::GetInstance();
  CConfig& config = CConfig::GetInstance();
  double pushSeconds = 0;
  double doneSeconds = 0;
  for (auto _ : state) {
    config.StartProfile();
    CSignalJob::Signal signal;
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kJobs; ++i) queue.Push(new CProfileDataJob("MemoryCopy", 1.5f));
    Clock::time_point pushed = Clock::now();
    queue.Push(new CSignalJob(&signal));
    {
      std::unique_lock<std::mutex> lock(signal.mutex);
      signal.cv.wait(lock, [&] { return signal.done; });
    }
    Clock::time_point done = Clock::now();
    double push = std::chrono::duration<double>(pushed - start).count();
    pushSeconds += push;
    doneSeconds += std::chrono::duration<double>(done - start).count();
    state.SetIterationTime(push);
  }
  config.EndProfile("/dev/null");
  double jobs = static_cast<double>(state.iterations()) * kJobs;
  state.counters["push_ns_per_job"] = pushSeconds / jobs * 1e9;
  state.counters["all_run_ns_per_job"] = doneSeconds / jobs * 1e9;
}
BENCHMARK(BM_PushProfilingJobs)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RunProfilingJobsInline(benchmark::State& state) {
  CConfig& config = CConfig::GetInstance();
  for (auto _ : state) {
    config.StartProfile();
    for (int i = 0; i < kJobs; ++i) {
      TRef<CJob> job(new CProfileDataJob("MemoryCopy", 1.5f));
      job->Execute();
    }
  }
  config.EndProfile("/dev/null");
  state.counters["ns_per_job"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * kJobs,
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_RunProfilingJobsInline)->Unit(benchmark::kMillisecond);

}  // namespace
