// The transfer, map and shared-virtual-memory commands and their profiling
// jobs against the real driver.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "Config.h"
#include "cl/CLEnqueueCopyBufferToImage.h"
#include "cl/CLEnqueueMapBuffer.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueSVMMap.h"
#include "cl/CLEnqueueSVMUnmap.h"
#include "cl/CLEnqueueUnmapMemObject.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLProfileJob.h"
#include "cl/CLSVMAlloc.h"
#include "cl/CLSVMFree.h"
#include "cl/ContextGlobal.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"

using namespace ZQ;

namespace {

constexpr u32 kBuffer = 0x2100;
constexpr u32 kOther = 0x2200;
constexpr u32 kMapped = 0x50000;
constexpr u32 kSvm = 0x70000;
// Recorded events live in [kEvents, kEvents + 0x1000).
constexpr u32 kEvents = 0x3000;

class Transfer : public LiveCL {
 protected:
  void SetUp() override {
    LiveCL::SetUp();
    m_buffer = NewBuffer(kBuffer);
  }

  void TearDown() override {
    CConfig::GetInstance().m_bProfileCL.store(0);
    COpenCL::clFinish(s_queue);
    for (const auto& entry : m_play.m_mapHandle)
      if (entry.first >= kEvents && entry.first < kEvents + 0x1000 && entry.second.value)
        COpenCL::clReleaseEvent(static_cast<cl_event>(entry.second.value));
    for (cl_mem mem : m_kMems) COpenCL::clReleaseMemObject(mem);
  }

  cl_mem NewBuffer(u32 recorded, size_t size = 64, const void* contents = nullptr) {
    cl_int status = CL_OUT_OF_RESOURCES;
    cl_mem mem = COpenCL::clCreateBuffer(s_context, CL_MEM_READ_WRITE | (contents ? CL_MEM_COPY_HOST_PTR : 0), size,
                                         const_cast<void*>(contents), &status);
    EXPECT_EQ(status, CL_SUCCESS);
    m_kMems.push_back(mem);
    SetHandleEntry(m_play.m_mapHandle, recorded, mem, 0);
    return mem;
  }

  std::vector<u8> Contents(cl_mem mem, size_t size = 64) {
    std::vector<u8> bytes(size);
    EXPECT_EQ(COpenCL::clEnqueueReadBuffer(s_queue, mem, CL_TRUE, 0, size, bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
    return bytes;
  }

  void Bind(u32 recorded, void* live, u32 size) { AddPointerRange(m_play.m_mapPointerRange, recorded, live, size); }
  u32 Run(CCLCommand* command) { return command->Run(ZQ_PROGRAM_ANY, &m_play); }
  cl_event EventOf(u32 recorded) { return ResolveHandle<cl_event>(m_play.m_mapHandle, recorded); }

  static cl_uint References(cl_event event) {
    cl_uint count = 0;
    COpenCL::clGetEventInfo(event, CL_EVENT_REFERENCE_COUNT, sizeof(count), &count, nullptr);
    return count;
  }

  // The profiling log once it holds n lines (fewer after 30 s).
  static std::vector<std::string> WaitForProfileLines(size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    std::vector<std::string> lines = CConfig::GetInstance().ProfileLines();
    while (lines.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      lines = CConfig::GetInstance().ProfileLines();
    }
    return lines;
  }

  CCLEnqueueMapBuffer Mapping(u32 event = 0, size_t offset = 0, size_t size = 64) {
    CCLEnqueueMapBuffer map;
    map.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_TRUE, CL_MAP_READ | CL_MAP_WRITE,
               offset, size, 0, nullptr, Recorded<cl_event>(event), RecordedAsPointer(kMapped));
    return map;
  }
  CCLEnqueueUnmapMemObject Unmapping(u32 event = 0, u32 address = kMapped) {
    CCLEnqueueUnmapMemObject unmap;
    unmap.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), RecordedAsPointer(address), 0, nullptr,
                 Recorded<cl_event>(event));
    return unmap;
  }

  cl_mem m_buffer = nullptr;
  std::vector<cl_mem> m_kMems;
};

TEST_F(Transfer, WriteAndReadThroughBoundMemory) {
  std::vector<u8> source(64);
  std::iota(source.begin(), source.end(), u8{1});
  std::vector<u8> target(64, 0xEE);
  Bind(0x10000, source.data(), 64);
  // The read's range ends 48 bytes in: a read of exactly 48 fits.
  Bind(0x20000, target.data(), 48);

  CCLEnqueueWriteBuffer write;
  write.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_TRUE, 8, 48,
               RecordedAsPointer(0x10010), 0, nullptr, nullptr);
  EXPECT_EQ(Run(&write), 0u);
  CCLEnqueueReadBuffer read;
  read.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_FALSE, 8, 48,
              RecordedAsPointer(0x20000), 0, nullptr, Recorded<cl_event>(0x3300));
  EXPECT_EQ(Run(&read), 0u);

  cl_event event = EventOf(0x3300);
  ASSERT_NE(event, nullptr);
  ASSERT_EQ(COpenCL::clWaitForEvents(1, &event), CL_SUCCESS);
  EXPECT_EQ(std::vector<u8>(target.begin(), target.begin() + 48), std::vector<u8>(source.begin() + 16, source.end()));
  EXPECT_EQ(std::vector<u8>(target.begin() + 48, target.end()), std::vector<u8>(16, 0xEE));
}

TEST_F(Transfer, DriverFailuresEnterNothing) {
  u8 host[64] = {};
  Bind(0x10000, host, sizeof(host));
  // Past the buffer's end; then a wait list naming an event never entered.
  CCLEnqueueReadBuffer read;
  read.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_TRUE, 32, 64,
              RecordedAsPointer(0x10000), 0, nullptr, Recorded<cl_event>(0x3300));
  CCLEnqueueWriteBuffer write;
  write.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_TRUE, 32, 64,
               RecordedAsPointer(0x10000), 0, nullptr, Recorded<cl_event>(0x3300));
  const cl_event unknown = Recorded<cl_event>(0x3999);
  CCLEnqueueReadBuffer waiting;
  waiting.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kBuffer), CL_TRUE, 0, 16,
                 RecordedAsPointer(0x10000), 1, &unknown, Recorded<cl_event>(0x3300));
  LogCapture log;
  EXPECT_EQ(Run(&read), ZQ_ERR_CL_CALL);
  EXPECT_EQ(Run(&write), ZQ_ERR_CL_CALL);
  EXPECT_EQ(Run(&waiting), ZQ_ERR_CL_CALL);
  EXPECT_EQ(log.Count("CCLEnqueueReadBuffer: clEnqueueReadBuffer is fail("), 2u);
  EXPECT_TRUE(
      log.Contains("CCLEnqueueWriteBuffer: clEnqueueWriteBuffer is fail(" + std::to_string(CL_INVALID_VALUE) + ")"));
  EXPECT_EQ(m_play.m_mapHandle.count(0x3300), 0u);
}

TEST_F(Transfer, MappedRangeLeadsLaterCommandsToTheMapping) {
  std::vector<u8> pattern(16);
  std::iota(pattern.begin(), pattern.end(), u8{100});
  NewBuffer(kOther, 16, pattern.data());

  CCLEnqueueMapBuffer map = Mapping(0x3300);
  LogCapture log;
  EXPECT_EQ(Run(&map), 0u);
  void* mapped = FindPlayPointer(m_play.m_mapPointerRange, kMapped);
  ASSERT_NE(mapped, nullptr);
  EXPECT_TRUE(log.Contains("CCLEnqueueMapBuffer: ptr(" + P(kMapped) + ", " + Format("%p", mapped) + "), size(64)"));
  EXPECT_NE(EventOf(0x3300), nullptr);

  // A read into the middle of the recorded mapping lands in the live one.
  CCLEnqueueReadBuffer read;
  read.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(kOther), CL_TRUE, 0, 16,
              RecordedAsPointer(kMapped + 16), 0, nullptr, nullptr);
  EXPECT_EQ(Run(&read), 0u);
  EXPECT_EQ(std::memcmp(static_cast<u8*>(mapped) + 16, pattern.data(), 16), 0);

  CCLEnqueueUnmapMemObject unmap = Unmapping(0x3400);
  EXPECT_EQ(Run(&unmap), 0u);
  EXPECT_TRUE(log.Contains("CCLEnqueueUnmapMemObject: ptr(" + P(kMapped) + ", " + Format("%p", mapped) + ")"));
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, kMapped), nullptr);
  EXPECT_NE(EventOf(0x3400), nullptr);
  const std::vector<u8> contents = Contents(m_buffer);
  EXPECT_EQ(std::vector<u8>(contents.begin() + 16, contents.begin() + 32), pattern);

  // The range is gone: a second unmap does not resolve its address.
  EXPECT_EQ(Run(&unmap), ZQ_ERR_POINTER_UNRESOLVED);
}

TEST_F(Transfer, EachMapNeedsItsUnmap) {
  CCLEnqueueMapBuffer map = Mapping();
  ASSERT_EQ(Run(&map), 0u);
  void* first = FindPlayPointer(m_play.m_mapPointerRange, kMapped);
  ASSERT_EQ(Run(&map), 0u);
  if (FindPlayPointer(m_play.m_mapPointerRange, kMapped) != first) {
    CCLEnqueueUnmapMemObject unmap = Unmapping();
    Run(&unmap);
    COpenCL::clEnqueueUnmapMemObject(s_queue, m_buffer, first, 0, nullptr, nullptr);
    GTEST_SKIP() << "the driver maps the same region to a new address";
  }
  CCLEnqueueUnmapMemObject unmap = Unmapping();
  EXPECT_EQ(Run(&unmap), 0u);
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, kMapped), first);
  EXPECT_EQ(Run(&unmap), 0u);
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, kMapped), nullptr);
}

TEST_F(Transfer, FailedMapEntersNothingAndQueuesNoJob) {
  CConfig::GetInstance().StartProfile();
  CCLEnqueueMapBuffer map = Mapping(0x3300, 32, 64);
  LogCapture log;
  EXPECT_EQ(Run(&map), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(
      log.Contains("CCLEnqueueMapBuffer: clEnqueueMapBuffer is fail(" + std::to_string(CL_INVALID_VALUE) + ")"));
  EXPECT_EQ(FindPointerRange(m_play.m_mapPointerRange, kMapped, nullptr), nullptr);
  EXPECT_EQ(m_play.m_mapHandle.count(0x3300), 0u);
  // A job queued by the map would come before this one's line.
  CCLEnqueueMapBuffer good = Mapping();
  ASSERT_EQ(Run(&good), 0u);
  CCLEnqueueUnmapMemObject unmap = Unmapping();
  ASSERT_EQ(Run(&unmap), 0u);
  const std::vector<std::string> lines = WaitForProfileLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("name=clEnqueueMapBuffer,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("name=clEnqueueUnmapMemObject,"), std::string::npos) << lines[1];
}

TEST_F(Transfer, ProfilingJobsOfMapAndUnmap) {
  CConfig::GetInstance().StartProfile();
  // The map names no event: the job is its only holder. The unmap's event
  // is held by the job and by its entry.
  CCLEnqueueMapBuffer map = Mapping();
  ASSERT_EQ(Run(&map), 0u);
  EXPECT_EQ(m_play.m_mapHandle.count(0), 0u);
  CCLEnqueueUnmapMemObject unmap = Unmapping(0x3400);
  ASSERT_EQ(Run(&unmap), 0u);
  cl_event event = EventOf(0x3400);
  ASSERT_NE(event, nullptr);

  const std::vector<std::string> lines = WaitForProfileLines(2);
  ASSERT_EQ(lines.size(), 2u);
  const std::string none = Format("%p", static_cast<void*>(nullptr));
  const char* names[] = {"clEnqueueMapBuffer", "clEnqueueUnmapMemObject"};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(lines[i].rfind("queued=", 0), 0u) << lines[i];
    EXPECT_NE(lines[i].find(", time="), std::string::npos) << lines[i];
    const std::string tail = ", program=" + none + ", kernel=" + none + ", name=" + names[i] + ", option=None\n";
    ASSERT_GE(lines[i].size(), tail.size());
    EXPECT_EQ(lines[i].substr(lines[i].size() - tail.size()), tail);
  }
  // The driver keeps the last event of a queue until the next command.
  // Once that and the job are gone, the entry's reference is the only one.
  Contents(m_buffer);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (References(event) > 1 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  EXPECT_EQ(References(event), 1u);
}

// Run on the test thread: the log capture takes lines from one thread only.
TEST_F(Transfer, ProfilingJobOnAQueueWithoutProfiling) {
  cl_int status = CL_OUT_OF_RESOURCES;
  cl_command_queue plain = COpenCL::clCreateCommandQueue(s_context, s_device, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_event event = nullptr;
  void* mapped = COpenCL::clEnqueueMapBuffer(plain, m_buffer, CL_TRUE, CL_MAP_READ, 0, 64, 0, nullptr, &event, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  CConfig::GetInstance().StartProfile();
  CConfig::GetInstance().m_bProfileCL.store(0);
  LogCapture log;
  TRef<CCLProfileJob>(new CCLProfileJob("clEnqueueMapBuffer", event))->Execute();
  const std::vector<std::string> lines = CConfig::GetInstance().ProfileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].rfind("queued=0, time= 0.00, ", 0), 0u) << lines[0];
  for (const char* what : {"COMMAND_QUEUE", "COMMAND_START", "COMMAND_END"})
    EXPECT_TRUE(log.Contains(std::string("clGetEventProfilingInfo(") + what + ") failed: ")) << what;
  COpenCL::clReleaseEvent(event);
  COpenCL::clEnqueueUnmapMemObject(plain, m_buffer, mapped, 0, nullptr, nullptr);
  COpenCL::clFinish(plain);
  COpenCL::clReleaseCommandQueue(plain);
}

TEST_F(Transfer, ProfilingJobOwnsItsEvent) {
  CConfig::GetInstance().StartProfile();
  CConfig::GetInstance().m_bProfileCL.store(0);
  cl_int status = CL_OUT_OF_RESOURCES;
  cl_event failed = COpenCL::clCreateUserEvent(s_context, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(COpenCL::clSetUserEventStatus(failed, -1), CL_SUCCESS);
  cl_event done = nullptr;
  ASSERT_EQ(COpenCL::clEnqueueMarkerWithWaitList(s_queue, 0, nullptr, &done), CL_SUCCESS);
  // A user event has no holder but its creator, so it shows the job's own
  // reference exactly.
  {
    TRef<CCLProfileJob> job(new CCLProfileJob(nullptr, failed));
    EXPECT_EQ(job->m_name, "Unknown");
    EXPECT_EQ(References(failed), 2u);
    LogCapture log;
    job->Execute();
    EXPECT_TRUE(log.Contains("clWaitForEvents is fail("));
    TRef<CCLProfileJob> ran(new CCLProfileJob(nullptr, done));
    ran->Execute();
  }
  EXPECT_EQ(References(failed), 1u);
  const std::vector<std::string> lines = CConfig::GetInstance().ProfileLines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(", name=Unknown, option=None\n"), std::string::npos) << lines[0];
  COpenCL::clReleaseEvent(failed);
  COpenCL::clReleaseEvent(done);
}

TEST_F(Transfer, KernelProfilingJobNamesProgramAndKernel) {
  const char* source = "kernel void scale(global int* a) { a[get_global_id(0)] *= 2; }";
  cl_int status = CL_OUT_OF_RESOURCES;
  cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  ASSERT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, "-DTWICE", nullptr, nullptr), CL_SUCCESS);
  cl_kernel kernel = COpenCL::clCreateKernel(program, "scale", &status);
  ASSERT_EQ(status, CL_SUCCESS);
  CContextGlobal::GetInstance().SetProgramOptions(program, "-DTWICE");
  CContextGlobal::GetInstance().SetKernelName(kernel, "scale");
  cl_event done = nullptr;
  ASSERT_EQ(COpenCL::clEnqueueMarkerWithWaitList(s_queue, 0, nullptr, &done), CL_SUCCESS);
  auto programRefs = [&] {
    cl_uint n = 0;
    COpenCL::clGetProgramInfo(program, CL_PROGRAM_REFERENCE_COUNT, sizeof(n), &n, nullptr);
    return n;
  };
  auto kernelRefs = [&] {
    cl_uint n = 0;
    COpenCL::clGetKernelInfo(kernel, CL_KERNEL_REFERENCE_COUNT, sizeof(n), &n, nullptr);
    return n;
  };
  const cl_uint programHeld = programRefs();
  const cl_uint kernelHeld = kernelRefs();

  CConfig::GetInstance().StartProfile();
  CConfig::GetInstance().m_bProfileCL.store(0);
  {
    TRef<CCLProfileKernelJob> job(new CCLProfileKernelJob(0x4400, program, 0x4500, kernel, done));
    EXPECT_EQ(programRefs(), programHeld + 1);
    EXPECT_EQ(kernelRefs(), kernelHeld + 1);
    job->Execute();
  }
  EXPECT_EQ(programRefs(), programHeld);
  EXPECT_EQ(kernelRefs(), kernelHeld);
  const std::vector<std::string> lines = CConfig::GetInstance().ProfileLines();
  ASSERT_EQ(lines.size(), 1u);
  const std::string tail = ", program=" + P(0x4400) + ", kernel=" + P(0x4500) + ", name=scale, option=-DTWICE\n";
  ASSERT_GE(lines[0].size(), tail.size());
  EXPECT_EQ(lines[0].substr(lines[0].size() - tail.size()), tail);
  COpenCL::clReleaseEvent(done);
  COpenCL::clReleaseKernel(kernel);
  COpenCL::clReleaseProgram(program);
}

TEST_F(Transfer, SharedVirtualMemoryLife) {
  CCLSVMAlloc alloc;
  alloc.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, 256, 0, RecordedAsPointer(kSvm));
  ASSERT_EQ(Run(&alloc), 0u);
  u8* live = static_cast<u8*>(FindPlayPointer(m_play.m_mapPointerRange, kSvm));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, kSvm + 16), live + 16);

  CConfig::GetInstance().StartProfile();
  CCLEnqueueSVMMap map;
  map.Record(Recorded<cl_command_queue>(kQueue), CL_TRUE, CL_MAP_WRITE, RecordedAsPointer(kSvm + 16), 64, 0, nullptr,
             nullptr);
  ASSERT_EQ(Run(&map), 0u);
  std::memset(live + 16, 0x5A, 64);
  CCLEnqueueSVMUnmap unmap;
  unmap.Record(Recorded<cl_command_queue>(kQueue), RecordedAsPointer(kSvm + 16), 0, nullptr,
               Recorded<cl_event>(0x3500));
  ASSERT_EQ(Run(&unmap), 0u);
  EXPECT_NE(EventOf(0x3500), nullptr);
  const std::vector<std::string> lines = WaitForProfileLines(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("name=clEnqueueSVMMap,"), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("name=clEnqueueSVMUnmap,"), std::string::npos) << lines[1];
  // Map and unmap leave the allocation's range as it was.
  u32 start = 0;
  const SPointerRange* range = FindPointerRange(m_play.m_mapPointerRange, kSvm + 16, &start);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(start, kSvm);
  EXPECT_EQ(range->refs, 1);
  ASSERT_EQ(COpenCL::clFinish(s_queue), CL_SUCCESS);

  CCLSVMFree free;
  free.Record(Recorded<cl_context>(kContext), RecordedAsPointer(kSvm));
  EXPECT_EQ(Run(&free), 0u);
  EXPECT_EQ(FindPointerRange(m_play.m_mapPointerRange, kSvm, nullptr), nullptr);
  LogCapture log;
  EXPECT_EQ(Run(&map), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueSVMMap: svm_ptr(" + P(kSvm + 16) + ", nullptr) is null"));
}

TEST_F(Transfer, SharedVirtualMemoryFailures) {
  // An allocation the driver refuses, then a map with an invalid size.
  CCLSVMAlloc refused;
  refused.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, 0, 0, RecordedAsPointer(kSvm));
  LogCapture log;
  EXPECT_EQ(Run(&refused), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLSVMAlloc: clSVMAlloc is fail and ptr is null"));
  EXPECT_EQ(FindPointerRange(m_play.m_mapPointerRange, kSvm, nullptr), nullptr);

  CCLSVMAlloc alloc;
  alloc.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, 128, 0, RecordedAsPointer(kSvm));
  ASSERT_EQ(Run(&alloc), 0u);
  CCLEnqueueSVMMap map;
  map.Record(Recorded<cl_command_queue>(kQueue), CL_TRUE, CL_MAP_WRITE, RecordedAsPointer(kSvm), 0, 0, nullptr,
             Recorded<cl_event>(0x3600));
  EXPECT_EQ(Run(&map), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLEnqueueSVMMap: clEnqueueSVMMap is fail("));
  EXPECT_EQ(m_play.m_mapHandle.count(0x3600), 0u);
  // A map up to the allocation's end reaches the driver; one byte more does not.
  CCLEnqueueSVMMap tail;
  tail.Record(Recorded<cl_command_queue>(kQueue), CL_TRUE, CL_MAP_WRITE, RecordedAsPointer(kSvm + 16), 112, 0, nullptr,
              nullptr);
  ASSERT_EQ(Run(&tail), 0u);
  CCLEnqueueSVMUnmap untail;
  untail.Record(Recorded<cl_command_queue>(kQueue), RecordedAsPointer(kSvm + 16), 0, nullptr, nullptr);
  ASSERT_EQ(Run(&untail), 0u);
  tail.m_size = 113;
  EXPECT_EQ(Run(&tail), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueSVMMap: svm_ptr(" + P(kSvm + 16) + "), size(113) leaves the bound memory"));
  ASSERT_EQ(COpenCL::clFinish(s_queue), CL_SUCCESS);
  CCLSVMFree free;
  free.Record(Recorded<cl_context>(kContext), RecordedAsPointer(kSvm));
  EXPECT_EQ(Run(&free), 0u);
}

TEST_F(Transfer, CopyBufferToImage) {
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 8;
  desc.image_height = 8;
  cl_int status = CL_OUT_OF_RESOURCES;
  std::vector<u8> blank(8 * 8 * 4, 0);
  cl_mem image = COpenCL::clCreateImage(s_context, CL_MEM_READ_WRITE | CL_MEM_COPY_HOST_PTR, &format, &desc,
                                        blank.data(), &status);
  ASSERT_EQ(status, CL_SUCCESS);
  m_kMems.push_back(image);
  SetHandleEntry(m_play.m_mapHandle, kOther, image, 0);
  std::vector<u8> pixels(16 + 4 * 3 * 4);
  std::iota(pixels.begin(), pixels.end(), u8{1});
  NewBuffer(0x2300, pixels.size(), pixels.data());

  const size_t origin[3] = {1, 2, 0};
  const size_t region[3] = {4, 3, 1};
  CCLEnqueueCopyBufferToImage copy;
  copy.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(0x2300), Recorded<cl_mem>(kOther), 16, origin,
              region, 0, nullptr, Recorded<cl_event>(0x3700));
  ASSERT_EQ(Run(&copy), 0u);
  cl_event event = EventOf(0x3700);
  ASSERT_NE(event, nullptr);

  std::vector<u8> read(blank.size());
  const size_t whole[3] = {8, 8, 1};
  const size_t zero[3] = {0, 0, 0};
  ASSERT_EQ(COpenCL::clEnqueueReadImage(s_queue, image, CL_TRUE, zero, whole, 0, 0, read.data(), 1, &event, nullptr),
            CL_SUCCESS);
  for (size_t y = 0; y < 8; ++y) {
    for (size_t x = 0; x < 8; ++x) {
      const u8* pixel = &read[(y * 8 + x) * 4];
      const bool inside = x >= 1 && x < 5 && y >= 2 && y < 5;
      const u8 want = inside ? pixels[16 + ((y - 2) * 4 + (x - 1)) * 4] : 0;
      EXPECT_EQ(pixel[0], want) << x << "," << y;
    }
  }

  // A region past the image's edge.
  const size_t wide[3] = {8, 3, 1};
  CCLEnqueueCopyBufferToImage outside;
  outside.Record(Recorded<cl_command_queue>(kQueue), Recorded<cl_mem>(0x2300), Recorded<cl_mem>(kOther), 0, origin,
                 wide, 0, nullptr, Recorded<cl_event>(0x3800));
  LogCapture log;
  EXPECT_EQ(Run(&outside), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLEnqueueCopyBufferToImage: clEnqueueCopyBufferToImage is fail("));
  EXPECT_EQ(m_play.m_mapHandle.count(0x3800), 0u);
}

}  // namespace
