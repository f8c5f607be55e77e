// The library's one binding to the device's OpenCL driver: the driver is
// opened by name at run time, never linked, and every OpenCL call of the
// library goes through the static wrappers below.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>

#include "cl/OpenCLEntryPoints.h"

namespace ZQ {

class COpenCL {
 public:
  // A slot as dlsym gives it; each row casts it to its own signature.
  using EntryPoint = void (*)();

  // Row numbers of the entry-point table, in table order.
  enum class ERow : size_t {
#define ZQ_CL_ROW(row, name, answer, result, params, args, form) name,
    ZQ_CL_ENTRY_POINTS(ZQ_CL_ROW)
#undef ZQ_CL_ROW
  };
  static constexpr size_t kEntryPointCount = 101;

  using CreateKernelHook = void (*)(cl_kernel kernel, const char* kernelName);
  using EnqueueNDRangeKernelHook = void (*)(cl_kernel kernel, cl_uint workDim);
  using FlushHook = cl_int (*)(cl_command_queue queue, cl_int flushResult);

  // Inline, like the first test of Load: every wrapper takes both steps.
  static COpenCL& GetInstance() {
    static COpenCL instance;
    return instance;
  }

  COpenCL(const COpenCL&) = delete;
  COpenCL& operator=(const COpenCL&) = delete;
  ~COpenCL();

  // True when a driver library is bound. The first call makes the one
  // attempt; a call from another thread meanwhile waits for it.
  bool Load() { return m_bLoadDone.load(std::memory_order_acquire) ? m_bLoaded : LoadOnce(); }
  bool LoadLibrary(const std::string& name);
  // Loads the driver, requires clBuildProgram and installs the run hooks.
  static bool PrepareForRun();
  void InstallHooks();

  // The driver's function of a row, null when it does not export it.
  EntryPoint GetEntryPoint(ERow row) const { return m_kEntryPoints[static_cast<size_t>(row)]; }
  static const char* GetEntryPointName(ERow row);

  static void SetKernelName(cl_kernel kernel, const char* name);
  // Enters an empty name for a kernel never entered; the text stays valid
  // until the map is emptied by the next preparation with trace hooks.
  static const char* GetKernelName(cl_kernel kernel);
  static std::string GetKernelAddress(cl_kernel kernel);

  static void DefaultCreateKernelHook(cl_kernel kernel, const char* kernelName);
  static void DefaultEnqueueNDRangeKernelHook(cl_kernel kernel, cl_uint workDim);
  static cl_int DefaultFlushHook(cl_command_queue queue, cl_int flushResult);
  static void TraceCreateKernel(cl_kernel kernel, const char* kernelName);
  static void TraceEnqueueNDRangeKernel(cl_kernel kernel, cl_uint workDim);
  static cl_int FinishAfterFlush(cl_command_queue queue, cl_int flushResult);

  // The printf callback of cl_arm_printf; the driver may call it on a
  // thread of its own.
  static void CL_CALLBACK KernelPrintfCallback(const char* buffer, size_t length, size_t final,
                                               void* userData);

  // Not exported: tests redirect the trace markers to a file of their own
  // (null restores the kernel's file). The text must outlive its use.
  static void SetTraceMarkerPathForTest(const char* path);

#define ZQ_CL_DECLARE(row, name, answer, result, params, args, form) static result name params;
  ZQ_CL_ENTRY_POINTS(ZQ_CL_DECLARE)

  // The driver's own function of each row, called as it is: no record
  // pause, no hooks, no context rewrite; a missing entry point answers as in
  // the wrappers. For OpenCL calls that arrive while this thread is already
  // inside the driver.
  struct Direct {
    ZQ_CL_ENTRY_POINTS(ZQ_CL_DECLARE)
  };
#undef ZQ_CL_DECLARE

  std::array<EntryPoint, kEntryPointCount> m_kEntryPoints{};
  // Atomic so that a run prepared on one thread while others call the
  // wrappers hands over whole pointers.
  std::atomic<CreateKernelHook> m_pfnCreateKernelHook{&DefaultCreateKernelHook};
  std::atomic<EnqueueNDRangeKernelHook> m_pfnEnqueueNDRangeKernelHook{&DefaultEnqueueNDRangeKernelHook};
  std::atomic<FlushHook> m_pfnFlushHook{&DefaultFlushHook};
  bool m_bLoadAttempted = false;
  bool m_bLoaded = false;

 private:
  COpenCL() = default;
  bool LoadOnce();

  // Shared steps of the wrappers, defined in OpenCL.cpp.
  template <ERow kRow, class... A>
  static auto Call(A... args);
  template <ERow kRow>
  auto Slot() const;

  std::once_flag m_kLoadOnce;
  // Set once the attempt is over: the wrappers' fast path past call_once.
  std::atomic<bool> m_bLoadDone{false};
};

// Kernel handle text to kernel name, for the trace markers. Built by
// StaticInitKernelNameMap and freed at exit; every access holds
// g_kKernelNameMutex, since kernels may be created and launched on several
// threads while a run is prepared.
extern std::map<std::string, std::string>* g_mapKernelName;
extern std::mutex g_kKernelNameMutex;

}  // namespace ZQ
