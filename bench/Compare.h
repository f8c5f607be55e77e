// A measured piece of work against its baseline in the same run: one of
// each per iteration, the first of the pair alternating, and medians over
// the iterations, so that a busy machine moves both alike.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

inline double Median(std::vector<double> v) {
  if (v.empty()) return 0.0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

template <class F>
double TimeOf(F&& f) {
  const Clock::time_point start = Clock::now();
  f();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seconds of each iteration's pair. Report() gives ns_per_item and
// baseline_ns_per_item (medians over `items` each) and their ratio.
class CPairedTimes {
 public:
  // Which of the pair goes first this time.
  bool MeasuredFirst() {
    m_bMeasuredFirst = !m_bMeasuredFirst;
    return m_bMeasuredFirst;
  }
  void Add(benchmark::State& state, double measured, double baseline) {
    state.SetIterationTime(measured);
    m_kMeasured.push_back(measured);
    m_kBaseline.push_back(baseline);
  }
  void Report(benchmark::State& state, double items) const {
    const double m = Median(m_kMeasured), b = Median(m_kBaseline);
    state.counters["ns_per_item"] = m / items * 1e9;
    state.counters["baseline_ns_per_item"] = b / items * 1e9;
    state.counters["ratio"] = b > 0 ? m / b : 0;
  }

 private:
  bool m_bMeasuredFirst = false;
  std::vector<double> m_kMeasured, m_kBaseline;
};

// The common case: each side is one call. Register with UseManualTime().
template <class Measured, class Baseline>
void CompareWithBaseline(benchmark::State& state, double items, Measured&& measured, Baseline&& baseline) {
  CPairedTimes times;
  for (auto _ : state) {
    double tm = 0, tb = 0;
    if (times.MeasuredFirst()) {
      tm = TimeOf(measured);
      tb = TimeOf(baseline);
    } else {
      tb = TimeOf(baseline);
      tm = TimeOf(measured);
    }
    times.Add(state, tm, tb);
  }
  times.Report(state, items);
}

}  // namespace bench
