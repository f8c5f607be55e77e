// The hooks a prepared run installs: kernel trace markers and the finish
// after every flush.
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "Config.h"
#include "StaticInit.h"
#include "cl/OpenCL.h"

namespace ZQ {

std::map<std::string, std::string>* g_mapKernelName = nullptr;
std::mutex g_kKernelNameMutex;

namespace {
constexpr const char* kTraceMarkerPath = "/sys/kernel/debug/tracing/trace_marker";
constexpr size_t kMarkerLineSize = 512;
// Control mask values that select hooks.
constexpr u32 kControlTraceMarkers = 2;
constexpr u32 kControlFinishAfterFlush = 4;

// Guarded by g_kKernelNameMutex, like the map.
const char* g_pszTraceMarkerPath = kTraceMarkerPath;

int ThreadId() { return static_cast<int>(syscall(SYS_gettid)); }

// One line, file opened anew; nothing is reported when tracing is not
// there. Called with g_kKernelNameMutex held, so that the begin and end
// lines of one call stay together.
void WriteMarkerLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteMarkerLine(const char* format, ...) {
  char line[kMarkerLineSize];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  FILE* file = std::fopen(g_pszTraceMarkerPath, "w");
  if (!file) return;
  size_t length = std::strlen(line);
  if (std::fwrite(line, 1, length, file) == length) std::fflush(file);
  std::fclose(file);
}

// With the mutex held. Empty once the map is gone at exit.
std::string* NameEntry(const std::string& address) {
  return g_mapKernelName ? &(*g_mapKernelName)[address] : nullptr;
}

void DestroyKernelNameMap() {
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  delete g_mapKernelName;
  g_mapKernelName = nullptr;
}
}  // namespace

void StaticInitKernelNameMap() {
  g_mapKernelName = new std::map<std::string, std::string>();
  std::atexit(&DestroyKernelNameMap);
}

void COpenCL::InstallHooks() {
  CreateKernelHook create = &DefaultCreateKernelHook;
  EnqueueNDRangeKernelHook launch = &DefaultEnqueueNDRangeKernelHook;
  FlushHook flush = &DefaultFlushHook;
  const u32 mask = CConfig::GetInstance().m_controlFlags.load(std::memory_order_relaxed);
  if (mask & kControlTraceMarkers) {
    std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
    if (g_mapKernelName) g_mapKernelName->clear();
    create = &TraceCreateKernel;
    launch = &TraceEnqueueNDRangeKernel;
  }
  if (mask & kControlFinishAfterFlush) flush = &FinishAfterFlush;
  m_pfnCreateKernelHook.store(create, std::memory_order_release);
  m_pfnEnqueueNDRangeKernelHook.store(launch, std::memory_order_release);
  m_pfnFlushHook.store(flush, std::memory_order_release);
}

void COpenCL::SetKernelName(cl_kernel kernel, const char* name) {
  const std::string address = GetKernelAddress(kernel);
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  if (std::string* entry = NameEntry(address)) *entry = name ? name : "";
}

const char* COpenCL::GetKernelName(cl_kernel kernel) {
  const std::string address = GetKernelAddress(kernel);
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  std::string* entry = NameEntry(address);
  return entry ? entry->c_str() : "";
}

std::string COpenCL::GetKernelAddress(cl_kernel kernel) {
  std::ostringstream text;
  text << static_cast<const void*>(kernel);
  return text.str();
}

void COpenCL::DefaultCreateKernelHook(cl_kernel, const char*) {}

void COpenCL::DefaultEnqueueNDRangeKernelHook(cl_kernel, cl_uint) {}

cl_int COpenCL::DefaultFlushHook(cl_command_queue, cl_int flushResult) { return flushResult; }

void COpenCL::TraceCreateKernel(cl_kernel kernel, const char* kernelName) {
  // The driver refuses a null name; it is traced as an empty one.
  const char* name = kernelName ? kernelName : "";
  const std::string address = GetKernelAddress(kernel);
  const int tid = ThreadId();
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  if (std::string* entry = NameEntry(address)) *entry = name;
  WriteMarkerLine("B|%d|clCreateKernel,kernel_name=%s,kernel_address=%s", tid, name, address.c_str());
  WriteMarkerLine("E|%d", tid);
}

void COpenCL::TraceEnqueueNDRangeKernel(cl_kernel kernel, cl_uint workDim) {
  const std::string address = GetKernelAddress(kernel);
  const int tid = ThreadId();
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  const std::string* entry = NameEntry(address);
  WriteMarkerLine("B|%d|clEnqueueNDRangeKernel,kernel=%s,work_dim=%d,kernel_address=%s", tid,
                  entry ? entry->c_str() : "", static_cast<int>(workDim), address.c_str());
  WriteMarkerLine("E|%d", tid);
}

cl_int COpenCL::FinishAfterFlush(cl_command_queue queue, cl_int) { return clFinish(queue); }

void COpenCL::SetTraceMarkerPathForTest(const char* path) {
  std::lock_guard<std::mutex> lock(g_kKernelNameMutex);
  g_pszTraceMarkerPath = path ? path : kTraceMarkerPath;
}

}  // namespace ZQ
