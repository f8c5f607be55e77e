#include "cl/CLEnqueueNDRangeKernel.h"

#include "Config.h"
#include "cl/ContextGlobal.h"
#include "cl/OpenCL.h"
#include "zq_utils.h"

namespace ZQ {

ZQ_DEFINE_RTTI(CCLEnqueueNDRangeKernel, CCLCommand)

namespace {
bool SwitchOn(const std::atomic<u8>& flag) { return flag.load(std::memory_order_relaxed) != 0; }
bool ShorterThan(const CSmallWords& sizes, u32 workDim) { return !sizes.empty() && sizes.size() < workDim; }
}  // namespace

CCLEnqueueNDRangeKernel::~CCLEnqueueNDRangeKernel() { ReleasePlayEvent(); }

void CCLEnqueueNDRangeKernel::ReleasePlayEvent() {
  if (m_playEvent) COpenCL::clReleaseEvent(m_playEvent);
  m_playEvent = nullptr;
}

u32 CCLEnqueueNDRangeKernel::Record(cl_command_queue queue, cl_kernel kernel, cl_uint work_dim,
                                    const size_t* global_work_offset, const size_t* global_work_size,
                                    const size_t* local_work_size, cl_uint num_events,
                                    const cl_event* event_wait_list, cl_event event) {
  ZQ_LOG(ZQ_LOG_TRACE, "Record", "Record");
  if (!FitsRecorded(GetClassName(), "global_work_offset", global_work_offset, work_dim) ||
      !FitsRecorded(GetClassName(), "global_work_size", global_work_size, work_dim) ||
      !FitsRecorded(GetClassName(), "local_work_size", local_work_size, work_dim))
    return ZQ_ERR_INVALID_PARAMETER;
  m_cmdQueue = Recorded(queue);
  m_kernel = Recorded(kernel);
  m_uiWorkDim = work_dim;
  m_event = RecordedCreated(event);
  m_kGlobalWorkOffset = RecordList<CSmallWords>(global_work_offset, work_dim);
  m_kGlobalWorkSize = RecordList<CSmallWords>(global_work_size, work_dim);
  m_kLocalWorkSize = RecordList<CSmallWords>(local_work_size, work_dim);
  m_kEventWaitList = RecordList(event_wait_list, num_events);

  cl_program program = nullptr;
  cl_int status = COpenCL::clGetKernelInfo(kernel, CL_KERNEL_PROGRAM, sizeof(program), &program, nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel::Record: clGetKernelInfo is fail(%d)", status);
    program = nullptr;
  }
  m_program = Recorded(program);

  if (!SwitchOn(CConfig::GetInstance().m_bDebugBitTrue)) return ZQ_OK;
  // The golden copies are the contents after the recorded launch.
  COpenCL::clFinish(queue);
  std::vector<cl_mem> args;
  CContextGlobal::GetInstance().GetKernelArgs(kernel, args);
  for (cl_mem mem : args) {
    TRef<CStaticData> data(new CStaticData);
    if (ReadMemObject(queue, mem, data.get()) == ZQ_OK) m_kGoldenList.push_back(SGoldenCopy{Recorded(mem), data});
  }
  return ZQ_OK;
}

u32 CCLEnqueueNDRangeKernel::Run(u32, CPlayContext* playContext) {
  CSysTraceScope section("CCLEnqueueNDRangeKernel");
  ZQ_LOG(ZQ_LOG_TRACE, "Run", "Run");
  cl_command_queue queue;
  if (!Resolve(playContext, m_cmdQueue, &queue, "commandQueue")) return ZQ_ERR_HANDLE_UNRESOLVED;
  cl_kernel kernel;
  if (!Resolve(playContext, m_kernel, &kernel, "kernel")) return ZQ_ERR_HANDLE_UNRESOLVED;
  // The driver would run the kernel on a memory object released since it
  // was set.
  if (!KernelMemArgsLive(playContext, kernel, "CCLEnqueueNDRangeKernel")) return ZQ_ERR_HANDLE_UNRESOLVED;
  m_playKernel = kernel;
  const CLiveEvents events(playContext, m_kEventWaitList);
  ReleasePlayEvent();

  // The driver reads work_dim values from every size list it is given; a
  // stream may hold shorter lists than its work_dim.
  if (ShorterThan(m_kGlobalWorkOffset, m_uiWorkDim) || ShorterThan(m_kGlobalWorkSize, m_uiWorkDim) ||
      ShorterThan(m_kLocalWorkSize, m_uiWorkDim)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel: work size list shorter than work_dim(%u)", m_uiWorkDim);
    return ZQ_ERR_CL_CALL;
  }
  const CSizes offset(m_kGlobalWorkOffset);
  const CSizes global(m_kGlobalWorkSize);
  const CSizes local(m_kLocalWorkSize);

  const bool wantEvent = SwitchOn(CConfig::GetInstance().m_bProfileCL) || m_event != 0;
  cl_event event = nullptr;
  cl_int status = COpenCL::clEnqueueNDRangeKernel(queue, kernel, m_uiWorkDim, offset.Data(), global.Data(),
                                                  local.Data(), events.Count(), events.Data(),
                                                  wantEvent ? &event : nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel: clEnqueueNDRangeKernel is fail(%d)", status);
    return ZQ_ERR_CL_CALL;
  }
  m_playEvent = event;
  if (m_event != 0 && event) {
    // The handle map's entry and the command each own one reference, so a
    // recorded release of the event leaves the command's intact.
    EnterHandle(playContext, m_event, event);
    COpenCL::clRetainEvent(event);
  }

  if (!SwitchOn(CConfig::GetInstance().m_bDebugBitTrue)) return ZQ_OK;
  return CheckBitTrue(queue, playContext);
}

u32 CCLEnqueueNDRangeKernel::CheckBitTrue(cl_command_queue queue, const CPlayContext* playContext) const {
  COpenCL::clFinish(queue);
  for (const SGoldenCopy& golden : m_kGoldenList) {
    // A pair whose object did not load cannot be compared: skipped like a
    // buffer that cannot be read back.
    if (!golden.m_data) continue;
    cl_mem mem = ResolveHandle<cl_mem>(playContext->m_mapHandle, golden.m_mem);
    CStaticData live;
    if (ReadMemObject(queue, mem, &live) != ZQ_OK) continue;
    const ByteVector& expected = golden.m_data->m_kBuffer;
    if (live.m_kBuffer.size() != expected.size()) return ZQ_ERR_BIT_TRUE_SIZE;
    u32 result = ZQUtils_CompareAsFloat(reinterpret_cast<const float*>(live.m_kBuffer.data()),
                                        reinterpret_cast<const float*>(expected.data()),
                                        static_cast<u32>(expected.size()));
    if (result != ZQ_OK) return result;
  }
  return ZQ_OK;
}

double CCLEnqueueNDRangeKernel::GetProfiledTime() {
  if (!SwitchOn(CConfig::GetInstance().m_bProfileCL)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel: Flag for cl profiling is false");
    return -1.0;
  }
  if (!m_playEvent) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel: event for cl profiling is null");
    return -1.0;
  }
  ZQ_LOG(ZQ_LOG_DEBUG, nullptr, "CCLEnqueueNDRangeKernel: Profile cl kernel w/ event(%p)",
         static_cast<void*>(&m_playEvent));
  cl_int status = COpenCL::clWaitForEvents(1, &m_playEvent);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "CCLEnqueueNDRangeKernel: clWaitForEvents(%p) is fail(%d)",
           static_cast<void*>(&m_playEvent), status);
    return -1.0;
  }
  cl_ulong queued = 0;
  cl_ulong start = 0;
  cl_ulong end = 0;
  status = COpenCL::clGetEventProfilingInfo(m_playEvent, CL_PROFILING_COMMAND_QUEUED, sizeof(queued), &queued,
                                            nullptr);
  if (status != CL_SUCCESS) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueNDRangeKernel: clGetEventProfilingInfo(COMMAND_QUEUE) failed: %d",
           status);
  }
  status = COpenCL::clGetEventProfilingInfo(m_playEvent, CL_PROFILING_COMMAND_START, sizeof(start), &start,
                                            nullptr);
  if (status != CL_SUCCESS) {
    start = 0;
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueNDRangeKernel: clGetEventProfilingInfo(COMMAND_START) failed: %d",
           status);
  }
  status = COpenCL::clGetEventProfilingInfo(m_playEvent, CL_PROFILING_COMMAND_END, sizeof(end), &end, nullptr);
  if (status != CL_SUCCESS) {
    end = 0;
    ZQ_LOG(ZQ_LOG_WARN, nullptr, "CCLEnqueueNDRangeKernel: clGetEventProfilingInfo(COMMAND_END) failed: %d",
           status);
  }
  return static_cast<double>(static_cast<u64>(end) - static_cast<u64>(start)) / 1000000.0;
}

const char* CCLEnqueueNDRangeKernel::GetKernelName() const {
  return CContextGlobal::GetInstance().GetKernelName(m_playKernel);
}

void CCLEnqueueNDRangeKernel::Load(CStream* stream, CPendingRecord* record) {
  Fielded::Load(stream, record);
  const u32 count = stream->ReadCount(8);
  m_kGoldenList.clear();
  m_kGoldenList.resize(count);
  for (SGoldenCopy& golden : m_kGoldenList) {
    golden.m_mem = stream->ReadU32();
    record->AddId(stream->ReadU32());
  }
}

void CCLEnqueueNDRangeKernel::Link(CStream* stream, CPendingRecord* record) {
  Fielded::Link(stream, record);
  for (SGoldenCopy& golden : m_kGoldenList) {
    CStaticData* data = Cast<CStaticData>(stream->FindObject(record->NextId()));
    if (data != golden.m_data.get()) golden.m_data.reset(data);
  }
}

bool CCLEnqueueNDRangeKernel::Collect(CStream* stream) {
  if (!Fielded::Collect(stream)) return false;
  // Every golden object is visited, also after one that was visited already,
  // so that a copy named by two pairs does not hide the copies after it.
  for (const SGoldenCopy& golden : m_kGoldenList)
    if (golden.m_data) golden.m_data->Collect(stream);
  return true;
}

void CCLEnqueueNDRangeKernel::Save(CStream* stream) {
  Fielded::Save(stream);
  stream->WriteU32(static_cast<u32>(m_kGoldenList.size()));
  for (const SGoldenCopy& golden : m_kGoldenList) {
    stream->WriteU32(golden.m_mem);
    stream->WriteRef(golden.m_data.get());
  }
}

u32 CCLEnqueueNDRangeKernel::DiskUsed() const {
  return Fielded::DiskUsed() + 4 + 8 * static_cast<u32>(m_kGoldenList.size());
}

}  // namespace ZQ
