// Profiling jobs of OpenCL commands: on the job-queue worker they wait for
// the command's event and append its queue time and duration to the
// profiling log.
#pragma once

#include <CL/cl.h>

#include <string>

#include "Job.h"

namespace ZQ {

// Times one map or unmap command. The job holds its own driver reference on
// the event, so the command may release its own right after the push.
class CCLProfileJob : public CJob {
  ZQ_DECLARE_RTTI()

 public:
  CCLProfileJob(const char* name, cl_event event);
  ~CCLProfileJob() override;
  // A copy would share the event's reference.
  CCLProfileJob(const CCLProfileJob&) = delete;

  void Execute() override;

  // The log line of a command queued at `queued` that ran from start to end
  // (device nanoseconds): queue time in whole milliseconds, duration in
  // milliseconds.
  static std::string Line(u64 queued, u64 start, u64 end, const void* program, const void* kernel, const char* name,
                          const char* option);

  std::string m_name;
  cl_event m_event;
};

// Times one kernel launch, naming its program and kernel. Nothing queues it
// yet; it holds driver references on the program, the kernel and the event.
class CCLProfileKernelJob : public CJob {
  ZQ_DECLARE_RTTI()

 public:
  CCLProfileKernelJob(u32 recordedProgram, cl_program program, u32 recordedKernel, cl_kernel kernel, cl_event event);
  ~CCLProfileKernelJob() override;
  CCLProfileKernelJob(const CCLProfileKernelJob&) = delete;

  void Execute() override;

  u32 m_recordedProgram;
  cl_program m_program;
  u32 m_recordedKernel;
  cl_kernel m_kernel;
  cl_event m_event;
};

// Whether OpenCL profiling is on; the map and unmap commands then ask the
// driver for an event even when the recording had none.
bool ProfilingCL();

// Hands the event of a successful map or unmap to a new profiling job. The
// command's own reference goes when the recording named no event; returns
// the event left to enter (null then).
cl_event QueueProfileJob(const char* name, cl_event event, u32 recordedEvent);

}  // namespace ZQ
