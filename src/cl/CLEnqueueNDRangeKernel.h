#pragma once

#include <vector>

#include "Data.h"
#include "cl/CLCommand.h"

namespace ZQ {

// clEnqueueNDRangeKernel, with the kernel time of its last run and, in the
// bit-true mode, the comparison of the kernel's memory arguments with their
// golden copies taken at record time.
class CCLEnqueueNDRangeKernel : public TCLCommand<CCLEnqueueNDRangeKernel> {
  ZQ_DECLARE_RTTI()

 public:
  using CCommand::Run;

  // One memory argument's contents after the recorded launch.
  struct SGoldenCopy {
    u32 m_mem = 0;
    TRef<CStaticData> m_data;
  };

  CCLEnqueueNDRangeKernel() = default;
  // A copy would share the driver reference on the play event.
  CCLEnqueueNDRangeKernel(const CCLEnqueueNDRangeKernel&) = delete;
  ~CCLEnqueueNDRangeKernel() override;

  u32 Record(cl_command_queue queue, cl_kernel kernel, cl_uint work_dim, const size_t* global_work_offset,
             const size_t* global_work_size, const size_t* local_work_size, cl_uint num_events,
             const cl_event* event_wait_list, cl_event event);
  u32 Run(u32 typeMask, CPlayContext* playContext) override;
  // Milliseconds the driver measured for the last run, -1.0 when unknown.
  double GetProfiledTime();
  // The name entered for the live kernel of the last run, "None" without one.
  const char* GetKernelName() const;

  // The golden list refers to other objects of the stream: a count and
  // (memory object, saved id) pairs after the fields below.
  void Load(CStream* stream, CPendingRecord* record) override;
  void Link(CStream* stream, CPendingRecord* record) override;
  bool Collect(CStream* stream) override;
  void Save(CStream* stream) override;
  u32 DiskUsed() const override;

  template <class V>
  void Fields(V& v) {
    v.U32("m_cmdQueue", m_cmdQueue, Dump::Pointer);
    v.U32("m_program", m_program, Dump::Pointer);
    v.U32("m_kernel", m_kernel, Dump::Pointer);
    v.U32("m_uiWorkDim", m_uiWorkDim, Dump::Unsigned);
    v.Words("m_kGlobalWorkOffset", m_kGlobalWorkOffset, Dump::Sizes);
    v.Words("m_kGlobalWorkSize", m_kGlobalWorkSize, Dump::Sizes);
    v.Words("m_kLocalWorkSize", m_kLocalWorkSize, Dump::Sizes);
    v.Words("m_kEventWaitList", m_kEventWaitList, Dump::Pointers);
    v.U32("m_event", m_event, Dump::Pointer);
  }

  u32 m_cmdQueue = 0;
  // Queried at record time; saved and dumped, not used at play.
  u32 m_program = 0;
  u32 m_kernel = 0;
  u32 m_uiWorkDim = 0;
  CSmallWords m_kGlobalWorkOffset;
  CSmallWords m_kGlobalWorkSize;
  CSmallWords m_kLocalWorkSize;
  std::vector<u32> m_kEventWaitList;
  u32 m_event = 0;
  // Play only: the event of the last run that asked for one (the command
  // holds a driver reference on it), and the live kernel of the last run,
  // under which the kernel's name was entered when it was created.
  cl_event m_playEvent = nullptr;
  cl_kernel m_playKernel = nullptr;
  std::vector<SGoldenCopy> m_kGoldenList;

 private:
  using Fielded = TCLCommand<CCLEnqueueNDRangeKernel>;

  void ReleasePlayEvent();
  u32 CheckBitTrue(cl_command_queue queue, const CPlayContext* playContext) const;
};

}  // namespace ZQ
