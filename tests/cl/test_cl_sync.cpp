#include <gtest/gtest.h>

#include <functional>
#include <numeric>
#include <vector>

#include "Config.h"
#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLWaitForEvents.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

using SyncCommands = LiveCL;

TEST_F(SyncCommands, FinishOnTheLiveQueue) {
  CCLFinish finish;
  finish.Record(Recorded<cl_command_queue>(kQueue));
  EXPECT_EQ(finish.m_cmdQueue, kQueue);
  EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
}

TEST_F(SyncCommands, FinishWithoutItsQueue) {
  // Recorded 0, never entered, entered with live value 0, no play context.
  SetHandleEntry(m_play.m_mapHandle, 0x99, nullptr, 0, EHandleKind::CommandQueue);
  for (u32 queue : {0u, 0x77u, 0x99u}) {
    CCLFinish finish;
    finish.m_cmdQueue = queue;
    LogCapture log;
    EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED) << queue;
    EXPECT_TRUE(log.Contains("CCLFinish: commandQueue is null")) << queue;
  }
  CCLFinish finish;
  finish.m_cmdQueue = kQueue;
  EXPECT_EQ(finish.Run(), ZQ_ERR_HANDLE_UNRESOLVED);
}

cl_int EventStatus(cl_event event) {
  cl_int status = CL_QUEUED;
  EXPECT_EQ(COpenCL::clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status, nullptr),
            CL_SUCCESS);
  return status;
}

// Markers enter the driver's events, waits and marker wait lists find them,
// and the event's retain and release keep the entry's count.
TEST_F(SyncCommands, MarkersWaitsAndTheirEvents) {
  CCLEnqueueMarker marker;
  marker.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_event>(0x24));
  ASSERT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  const cl_event first = ResolveHandle<cl_event>(m_play.m_mapHandle, 0x24);
  ASSERT_NE(first, nullptr);

  const cl_event waitFor[] = {Recorded<cl_event>(0x24)};
  CCLEnqueueMarkerWithWaitList after;
  after.Record(Recorded<cl_command_queue>(kQueue), 1, waitFor, Recorded<cl_event>(0x25));
  ASSERT_EQ(after.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  ASSERT_NE(ResolveHandle<cl_event>(m_play.m_mapHandle, 0x25), nullptr);

  CCLWaitForEvents wait;
  const cl_event both[] = {Recorded<cl_event>(0x24), Recorded<cl_event>(0x25)};
  wait.Record(2, both);
  EXPECT_EQ(wait.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(EventStatus(first), CL_COMPLETE);

  // A marker without a recorded event, or without events to wait for.
  CCLEnqueueMarker anonymous;
  anonymous.Record(Recorded<cl_command_queue>(kQueue), nullptr);
  CCLEnqueueMarkerWithWaitList plain;
  plain.Record(Recorded<cl_command_queue>(kQueue), 0, nullptr, nullptr);
  const size_t entries = m_play.m_mapHandle.size();
  EXPECT_EQ(anonymous.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(plain.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.size(), entries);

  CCLRetainEvent retain;
  retain.Record(Recorded<cl_event>(0x24));
  CCLReleaseEvent release;
  release.Record(Recorded<cl_event>(0x24));
  cl_uint count = 0;
  EXPECT_EQ(retain.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(FindHandleEntry(m_play.m_mapHandle, 0x24, EHandleKind::Event)->refs, 2);
  COpenCL::clGetEventInfo(first, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.count(0x24), 0u);
  LogCapture log;
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLReleaseEvent: event is null"));
  release.Record(Recorded<cl_event>(0x25));
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
}

// The driver decides about events that play never entered, and it refuses
// an empty wait.
TEST_F(SyncCommands, WaitsTheDriverRefuses) {
  CCLWaitForEvents wait;
  LogCapture log;
  EXPECT_EQ(wait.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLWaitForEvents: clWaitForEvents is fail(-30)"));
  const cl_event unknown[] = {Recorded<cl_event>(0x2f)};
  wait.Record(1, unknown);
  EXPECT_EQ(wait.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLWaitForEvents: clWaitForEvents is fail(-58)"));

  CCLEnqueueMarkerWithWaitList marker;
  marker.Record(Recorded<cl_command_queue>(kQueue), 1, unknown, Recorded<cl_event>(0x26));
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLEnqueueMarkerWithWaitList: clEnqueueMarkerWithWaitList is fail(-57)"));
  EXPECT_EQ(m_play.m_mapHandle.count(0x26), 0u);
}

// The finish after every flush, for the life of the object.
struct FinishAfterFlush {
  FinishAfterFlush() { Install(4); }
  ~FinishAfterFlush() { Install(0); }
  static void Install(u32 flags) {
    CConfig::GetInstance().m_controlFlags = flags;
    COpenCL::GetInstance().InstallHooks();
  }
};

TEST_F(SyncCommands, FlushInBothModes) {
  CCLFlush flush;
  flush.Record(Recorded<cl_command_queue>(kQueue));
  EXPECT_EQ(flush.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);

  // Finish after flush: the queue's work is done when the flush returns.
  FinishAfterFlush mode;
  CCLEnqueueMarker marker;
  marker.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_event>(0x24));
  ASSERT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  const cl_event event = ResolveHandle<cl_event>(m_play.m_mapHandle, 0x24);
  EXPECT_EQ(flush.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(EventStatus(event), CL_COMPLETE);
  COpenCL::clReleaseEvent(event);
}

template <class Query, class Handle, class Param>
cl_uint ReferenceCount(Query query, Handle handle, Param param) {
  cl_uint count = 0;
  EXPECT_EQ(query(handle, param, sizeof(count), &count, nullptr), CL_SUCCESS);
  return count;
}

// A retain then a release of a live object move the driver's count and the
// entry's up and back.
template <class Retain, class Release>
void RetainThenRelease(CPlayContext& play, u32 handle, const std::function<cl_uint()>& driverCount) {
  Retain retain;
  retain.RecordedHandle() = handle;
  Release release;
  release.RecordedHandle() = handle;
  const cl_uint before = driverCount();
  EXPECT_EQ(retain.Run(ZQ_PROGRAM_ANY, &play), ZQ_OK) << handle;
  EXPECT_EQ(driverCount(), before + 1) << handle;
  EXPECT_EQ(play.m_mapHandle.Find(handle)->refs, 2) << handle;
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &play), ZQ_OK) << handle;
  EXPECT_EQ(driverCount(), before) << handle;
  EXPECT_EQ(play.m_mapHandle.Find(handle)->refs, 1) << handle;
}

TEST_F(SyncCommands, RetainAndReleaseOfLiveObjects) {
  cl_int status = CL_SUCCESS;
  const cl_mem mem = COpenCL::clCreateBuffer(s_context, CL_MEM_READ_WRITE, 64, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  const char* source = "kernel void k(void) {}";
  const cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  SetHandleEntry(m_play.m_mapHandle, 0x61, mem, 0);
  SetHandleEntry(m_play.m_mapHandle, 0x62, program, 0);

  RetainThenRelease<CCLRetainContext, CCLReleaseContext>(m_play, kContext, [] {
    return ReferenceCount(&COpenCL::clGetContextInfo, s_context, CL_CONTEXT_REFERENCE_COUNT);
  });
  RetainThenRelease<CCLRetainCommandQueue, CCLReleaseCommandQueue>(m_play, kQueue, [] {
    return ReferenceCount(&COpenCL::clGetCommandQueueInfo, s_queue, CL_QUEUE_REFERENCE_COUNT);
  });
  RetainThenRelease<CCLRetainMemObject, CCLReleaseMemObject>(
      m_play, 0x61, [mem] { return ReferenceCount(&COpenCL::clGetMemObjectInfo, mem, CL_MEM_REFERENCE_COUNT); });
  RetainThenRelease<CCLRetainProgram, CCLReleaseProgram>(m_play, 0x62, [program] {
    return ReferenceCount(&COpenCL::clGetProgramInfo, program, CL_PROGRAM_REFERENCE_COUNT);
  });

  // The last release erases the entry.
  CCLReleaseMemObject releaseMem;
  releaseMem.Record(Recorded<cl_mem>(0x61));
  EXPECT_EQ(releaseMem.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.count(0x61), 0u);
  CCLReleaseProgram releaseProgram;
  releaseProgram.Record(Recorded<cl_program>(0x62));
  EXPECT_EQ(releaseProgram.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.count(0x62), 0u);
}

// ---- the memory-copy kernel on the real driver ----

constexpr u32 kKernelKey = 0x70;
constexpr u32 kDst = 0x81;
constexpr u32 kSrc = 0x82;

// What the kernel does, on the host: for every work item (x, y, z) and
// run w, copyLength bytes from the source's strided offset to the
// destination's, runs in order.
void ExpectedCopy(std::vector<u8>& dst, const std::vector<u8>& src, const CCLEnqueueMemoryCopy& c) {
  const u32* D = c.m_dstStride;
  const u32* S = c.m_srcStride;
  const u32* C = c.m_dimension;
  for (u32 z = 0; z < C[2]; ++z)
    for (u32 y = 0; y < C[1]; ++y)
      for (u32 x = 0; x < C[0]; ++x)
        for (u32 w = 0; w < C[3]; ++w)
          for (u32 i = 0; i < c.m_copyLength; ++i)
            dst[x * D[0] + y * D[1] + z * D[2] + w * D[3] + i] = src[x * S[0] + y * S[1] + z * S[2] + w * S[3] + i];
}

class MemoryCopyKernel : public LiveCL {
 protected:
  static void SetUpTestSuite() {
    LiveCL::SetUpTestSuite();
    s_prepare = new CCLPrepareMemoryCopy;
    const cl_device_id devices[] = {Recorded<cl_device_id>(kDevice)};
    s_prepare->Record(Recorded<cl_context>(kContext), 1, devices, Recorded<cl_kernel>(kKernelKey));
  }
  static void TearDownTestSuite() {
    delete s_prepare;
    s_prepare = nullptr;
    LiveCL::TearDownTestSuite();
  }
  void SetUp() override {
    LiveCL::SetUp();
    ASSERT_EQ(s_prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  }
  void TearDown() override {
    for (cl_mem mem : m_mems) COpenCL::clReleaseMemObject(mem);
    // The kernel's entry holds a reference of its own; the play context
    // goes with the test.
    CCLReleaseKernel release;
    release.Record(Recorded<cl_kernel>(kKernelKey));
    if (m_play.m_mapHandle.count(kKernelKey)) {
      EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
    }
  }
  cl_mem Buffer(u32 recorded, std::vector<u8>& bytes) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = COpenCL::clCreateBuffer(s_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, bytes.size(),
                                         bytes.data(), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    m_mems.push_back(mem);
    SetHandleEntry(m_play.m_mapHandle, recorded, mem, 0);
    return mem;
  }
  std::vector<u8> Read(cl_mem mem, size_t size) {
    std::vector<u8> bytes(size);
    EXPECT_EQ(COpenCL::clEnqueueReadBuffer(s_queue, mem, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return bytes;
  }
  // A preparation of its own under key, run once; the kernel's references
  // as the driver counts them.
  void PrepareOwn(CCLPrepareMemoryCopy& prepare, u32 key) {
    const cl_device_id devices[] = {Recorded<cl_device_id>(kDevice)};
    prepare.Record(Recorded<cl_context>(kContext), 1, devices, Recorded<cl_kernel>(key));
    ASSERT_EQ(prepare.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  }
  static cl_uint References(cl_kernel kernel) {
    return ReferenceCount(&COpenCL::clGetKernelInfo, kernel, CL_KERNEL_REFERENCE_COUNT);
  }
  static CCLEnqueueMemoryCopy Copy(u32 length, std::vector<u32> dstStride, std::vector<u32> srcStride,
                                   std::vector<u32> dimension, cl_bool blocking = CL_TRUE) {
    CCLEnqueueMemoryCopy copy;
    copy.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_kernel>(kKernelKey), blocking, Recorded<cl_mem>(kDst),
                Recorded<cl_mem>(kSrc), length, dstStride.data(), srcStride.data(), dimension.data());
    return copy;
  }

  static inline CCLPrepareMemoryCopy* s_prepare = nullptr;
  std::vector<cl_mem> m_mems;
};

TEST_F(MemoryCopyKernel, CopiesAsTheHostReference) {
  struct Case {
    const char* what;
    CCLEnqueueMemoryCopy copy;
    size_t size = 2048;
  };
  const std::vector<Case> cases = {
      {"two vectors and two bytes per run", Copy(10, {10, 20, 60, 240}, {12, 24, 72, 288}, {2, 3, 4, 5})},
      {"bytes only", Copy(3, {3, 6, 0, 0}, {5, 10, 0, 0}, {2, 4, 1, 1})},
      {"nothing", Copy(0, {1, 1, 1, 1}, {1, 1, 1, 1}, {2, 2, 2, 2})},
      // Runs of one work item follow each other, so overlapping ones are
      // written in order.
      {"overlapping runs", Copy(6, {0, 0, 0, 2}, {0, 0, 0, 6}, {1, 1, 1, 5})},
      // Runs that overlap write more bytes than the destination holds.
      {"overlapping runs of one item in 24 bytes", Copy(8, {0, 0, 0, 4}, {0, 0, 0, 2}, {1, 1, 1, 4}), 24},
      // Work items in parallel: where their runs overlap they write the same
      // bytes.
      {"8-byte runs 4 apart in 24 bytes", Copy(8, {4, 0, 0, 0}, {4, 0, 0, 0}, {4, 1, 1, 1}), 24},
  };
  for (const Case& c : cases) {
    std::vector<u8> src(c.size), dst(c.size, 0xEE);
    std::iota(src.begin(), src.end(), u8{1});
    const cl_mem dstMem = Buffer(kDst, dst);
    Buffer(kSrc, src);
    EXPECT_EQ(const_cast<CCLEnqueueMemoryCopy&>(c.copy).Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK) << c.what;
    ExpectedCopy(dst, src, c.copy);
    EXPECT_EQ(Read(dstMem, dst.size()), dst) << c.what;
  }
}

TEST_F(MemoryCopyKernel, RefusesCopiesPastItsBuffers) {
  std::vector<u8> src(256, 7), dst(256, 0xEE);
  const cl_mem dstMem = Buffer(kDst, dst);
  Buffer(kSrc, src);
  // The last run would end one byte past the destination.
  CCLEnqueueMemoryCopy copy = Copy(17, {16, 0, 0, 0}, {0, 0, 0, 0}, {16, 1, 1, 1});
  LogCapture log;
  EXPECT_EQ(copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_INVALID_PARAMETER);
  EXPECT_TRUE(log.Contains("CCLEnqueueMemoryCopy: copy leaves clMem("));
  EXPECT_EQ(Read(dstMem, dst.size()), dst);
  copy.m_copyLength = 16;
  EXPECT_EQ(copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(Read(dstMem, dst.size()), src);
}

TEST_F(MemoryCopyKernel, NonBlockingCopyAndAnUnboundSource) {
  std::vector<u8> src(64, 9), dst(64, 0);
  const cl_mem dstMem = Buffer(kDst, dst);
  Buffer(kSrc, src);
  CCLEnqueueMemoryCopy copy = Copy(64, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, CL_FALSE);
  EXPECT_EQ(copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(COpenCL::clFinish(s_queue), CL_SUCCESS);
  EXPECT_EQ(Read(dstMem, dst.size()), src);

  m_play.m_mapHandle.erase(kSrc);
  LogCapture log(ZQ_LOG_WARN);
  EXPECT_EQ(copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(log.Count("CCLEnqueueMemoryCopy: dstMem("), 1u);
}

TEST_F(MemoryCopyKernel, BuiltOnceForItsCommand) {
  const cl_kernel kernel = s_prepare->m_playKernel;
  ASSERT_NE(kernel, nullptr);
  EXPECT_EQ(s_prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(s_prepare->m_playKernel, kernel);
  EXPECT_EQ(FindHandleEntry(m_play.m_mapHandle, kKernelKey, EHandleKind::Kernel)->refs, 1);
  char name[64] = {0};
  EXPECT_EQ(COpenCL::clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name), name, nullptr), CL_SUCCESS);
  EXPECT_STREQ(name, "memory_stride_copy");
  cl_uint args = 0;
  EXPECT_EQ(COpenCL::clGetKernelInfo(kernel, CL_KERNEL_NUM_ARGS, sizeof(args), &args, nullptr), CL_SUCCESS);
  EXPECT_EQ(args, 6u);
}

// The entry holds a driver reference of its own beside the command's: a
// recorded release of the key drops that one, once, and the kernel that the
// command keeps (and releases when it goes) still copies.
TEST_F(MemoryCopyKernel, TheEntryHoldsAReferenceOfItsOwn) {
  constexpr u32 kOwnKey = 0x72;
  CCLPrepareMemoryCopy prepare;
  ASSERT_NO_FATAL_FAILURE(PrepareOwn(prepare, kOwnKey));
  const auto references = [&prepare] { return References(prepare.m_playKernel); };
  ASSERT_EQ(references(), 2u);
  CCLReleaseKernel release;
  release.Record(Recorded<cl_kernel>(kOwnKey));
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.count(kOwnKey), 0u);
  ASSERT_EQ(references(), 1u);

  std::vector<u8> src(16, 5), dst(16, 0);
  const cl_mem dstMem = Buffer(kDst, dst);
  Buffer(kSrc, src);
  ASSERT_EQ(prepare.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(references(), 2u);
  CCLEnqueueMemoryCopy copy = Copy(16, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1});
  copy.m_kernel = kOwnKey;
  EXPECT_EQ(copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(Read(dstMem, dst.size()), src);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
}

// A run again leaves an entry that holds the kernel as it is: the retains
// recorded on the key stay in its count, so that their releases find it.
TEST_F(MemoryCopyKernel, ARunAgainKeepsTheRetainsOfItsKey) {
  constexpr u32 kOwnKey = 0x73;
  CCLPrepareMemoryCopy prepare;
  ASSERT_NO_FATAL_FAILURE(PrepareOwn(prepare, kOwnKey));
  CCLRetainKernel retain;
  retain.Record(Recorded<cl_kernel>(kOwnKey));
  ASSERT_EQ(retain.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  ASSERT_EQ(prepare.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(FindHandleEntry(m_play.m_mapHandle, kOwnKey, EHandleKind::Kernel)->refs, 2);
  EXPECT_EQ(References(prepare.m_playKernel), 3u);
  CCLReleaseKernel release;
  release.Record(Recorded<cl_kernel>(kOwnKey));
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(m_play.m_mapHandle.count(kOwnKey), 0u);
  EXPECT_EQ(References(prepare.m_playKernel), 1u);
}

TEST_F(MemoryCopyKernel, NoDeviceRecorded) {
  CCLPrepareMemoryCopy prepare;
  prepare.Record(Recorded<cl_context>(kContext), 0, nullptr, Recorded<cl_kernel>(0x71));
  LogCapture log;
  EXPECT_EQ(prepare.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: deviceIDs[0] is null"));
}

}  // namespace
