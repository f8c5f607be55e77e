// Cost of the driver wrappers against the same calls through the bare slot,
// measured in the same run on the real driver: a cheap status call
// (clRetainContext and clReleaseContext on a live context) and a query
// (clGetPlatformInfo). The added cost per call is the difference.
#include <benchmark/benchmark.h>

#include "cl/OpenCL.h"

using ZQ::COpenCL;
using ERow = COpenCL::ERow;

namespace {

// A handle stays null when its step of the set-up did not succeed, and the benchmarks skip on
// that. With a platform but no device, the platform queries still run while the retain and release
// pairs are skipped.
struct SDriver {
  cl_platform_id platform = nullptr;
  cl_device_id device = nullptr;
  cl_context context = nullptr;
};

// The set-up runs once, on the first call, and every benchmark here shares its result. Nothing
// releases the context, so it lives until the process ends.
const SDriver& Driver() {
  static const SDriver driver = [] {
    SDriver d;
    if (COpenCL::clGetPlatformIDs(1, &d.platform, nullptr) != CL_SUCCESS) return d;
    if (COpenCL::clGetDeviceIDs(d.platform, CL_DEVICE_TYPE_ALL, 1, &d.device, nullptr) != CL_SUCCESS) return d;
    // No error code is asked for: a failed creation returns null, which is what the callers test.
    d.context = COpenCL::clCreateContext(nullptr, 1, &d.device, nullptr, nullptr, nullptr);
    return d;
  }();
  return driver;
}

// Fn cannot be deduced and the cast is unchecked, so the caller must name the type of the very
// function that the row stands for.
template <class Fn>
Fn BareSlot(ERow row) {
  return reinterpret_cast<Fn>(COpenCL::GetInstance().GetEntryPoint(row));
}

void BM_RetainReleaseContext_Bare(benchmark::State& state) {
  const cl_context context = Driver().context;
  if (!context) return state.SkipWithError("no OpenCL context");
  // Fetched before the loop, so that the lookup of the slot is not timed.
  auto retain = BareSlot<decltype(&::clRetainContext)>(ERow::clRetainContext);
  auto release = BareSlot<decltype(&::clReleaseContext)>(ERow::clReleaseContext);
  for (auto _ : state) {
    // Each retain is undone by the release after it, so the shared context outlives the loop. An
    // iteration is two calls: halve the difference between the two benchmarks to get the cost per
    // call.
    benchmark::DoNotOptimize(retain(context));
    benchmark::DoNotOptimize(release(context));
  }
}
BENCHMARK(BM_RetainReleaseContext_Bare);

void BM_RetainReleaseContext_Wrapper(benchmark::State& state) {
  const cl_context context = Driver().context;
  if (!context) return state.SkipWithError("no OpenCL context");
  for (auto _ : state) {
    benchmark::DoNotOptimize(COpenCL::clRetainContext(context));
    benchmark::DoNotOptimize(COpenCL::clReleaseContext(context));
  }
}
BENCHMARK(BM_RetainReleaseContext_Wrapper);

void BM_GetPlatformInfo_Bare(benchmark::State& state) {
  const cl_platform_id platform = Driver().platform;
  if (!platform) return state.SkipWithError("no OpenCL platform");
  auto query = BareSlot<decltype(&::clGetPlatformInfo)>(ERow::clGetPlatformInfo);
  char name[64];
  for (auto _ : state) {
    benchmark::DoNotOptimize(query(platform, CL_PLATFORM_NAME, sizeof(name), name, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetPlatformInfo_Bare);

void BM_GetPlatformInfo_Wrapper(benchmark::State& state) {
  const cl_platform_id platform = Driver().platform;
  if (!platform) return state.SkipWithError("no OpenCL platform");
  char name[64];
  for (auto _ : state) {
    // Same arguments and buffer size as the bare loop, leaving the wrapper as the difference.
    benchmark::DoNotOptimize(COpenCL::clGetPlatformInfo(platform, CL_PLATFORM_NAME, sizeof(name), name, nullptr));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_GetPlatformInfo_Wrapper);

}  // namespace
