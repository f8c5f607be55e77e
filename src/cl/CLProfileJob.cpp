#include "cl/CLProfileJob.h"

#include "Config.h"
#include "Debug.h"
#include "Log.h"
#include "ThreadJobQ.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLProfileJob, CJob)
ZQ_DEFINE_RTTI(CCLProfileKernelJob, CJob)

namespace {

u64 ProfilingValue(cl_event event, cl_profiling_info name, const char* what) {
  cl_ulong value = 0;
  cl_int status = COpenCL::clGetEventProfilingInfo(event, name, sizeof(value), &value, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "clGetEventProfilingInfo(%s) failed: %d", what, status);
    return 0;
  }
  return value;
}

void LogFailure(const char* call, cl_int status) {
  if (status != CL_SUCCESS) ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s is fail(%d)", call, status);
}

// Waits for the event and reads its queued, start and end times (0 for a
// failed query); false when the wait fails.
bool ReadEventTimes(cl_event event, u64* queued, u64* start, u64* end) {
  cl_int status = COpenCL::clWaitForEvents(1, &event);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "clWaitForEvents is fail(%d)", status);
    return false;
  }
  *queued = ProfilingValue(event, CL_PROFILING_COMMAND_QUEUED, "COMMAND_QUEUE");
  *start = ProfilingValue(event, CL_PROFILING_COMMAND_START, "COMMAND_START");
  *end = ProfilingValue(event, CL_PROFILING_COMMAND_END, "COMMAND_END");
  return true;
}

}  // namespace

CCLProfileJob::CCLProfileJob(const char* name, cl_event event) : m_name(name ? name : "Unknown"), m_event(event) {
  LogFailure("clRetainEvent", COpenCL::clRetainEvent(m_event));
}

CCLProfileJob::~CCLProfileJob() { LogFailure("clReleaseEvent", COpenCL::clReleaseEvent(m_event)); }

std::string CCLProfileJob::Line(u64 queued, u64 start, u64 end, const void* program, const void* kernel,
                                const char* name, const char* option) {
  // An end before the start wraps, as the driver's values are unsigned.
  const double ms = static_cast<double>(end - start) / 1000000.0;
  return Format("queued=%llu, time=%5.2f, program=%p, kernel=%p, name=%s, option=%s\n",
                static_cast<unsigned long long>(queued / 1000000), ms, program, kernel, name, option);
}

void CCLProfileJob::Execute() {
  u64 queued = 0, start = 0, end = 0;
  if (!ReadEventTimes(m_event, &queued, &start, &end)) return;
  CConfig::GetInstance().AppendProfileLine(Line(queued, start, end, nullptr, nullptr, m_name.c_str(), "None"));
}

CCLProfileKernelJob::CCLProfileKernelJob(u32 recordedProgram, cl_program program, u32 recordedKernel, cl_kernel kernel,
                                         cl_event event)
    : m_recordedProgram(recordedProgram),
      m_program(program),
      m_recordedKernel(recordedKernel),
      m_kernel(kernel),
      m_event(event) {
  LogFailure("clRetainProgram", COpenCL::clRetainProgram(m_program));
  LogFailure("clRetainKernel", COpenCL::clRetainKernel(m_kernel));
  LogFailure("clRetainEvent", COpenCL::clRetainEvent(m_event));
}

CCLProfileKernelJob::~CCLProfileKernelJob() {
  LogFailure("clReleaseProgram", COpenCL::clReleaseProgram(m_program));
  LogFailure("clReleaseKernel", COpenCL::clReleaseKernel(m_kernel));
  LogFailure("clReleaseEvent", COpenCL::clReleaseEvent(m_event));
}

void CCLProfileKernelJob::Execute() {
  u64 queued = 0, start = 0, end = 0;
  if (!ReadEventTimes(m_event, &queued, &start, &end)) return;
  CContextGlobal& global = CContextGlobal::GetInstance();
  CConfig::GetInstance().AppendProfileLine(
      CCLProfileJob::Line(queued, start, end, RecordedAsPointer(m_recordedProgram), RecordedAsPointer(m_recordedKernel),
                          global.GetKernelName(m_kernel), global.GetProgramOptions(m_program)));
}

bool ProfilingCL() { return CConfig::GetInstance().m_bProfileCL.load(std::memory_order_relaxed) != 0; }

cl_event QueueProfileJob(const char* name, cl_event event, u32 recordedEvent) {
  CThreadJobQ::GetInstance().Push(new CCLProfileJob(name, event));
  if (recordedEvent != 0) return event;
  COpenCL::clReleaseEvent(event);
  return nullptr;
}

}  // namespace ZQ
