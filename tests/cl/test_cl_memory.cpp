// The context, queue, buffer, image and import commands against the real
// driver, reached through the printf driver's import variant: it shows the
// property lists the commands pass and adds the clImportMemoryARM that the
// real driver lacks. Memfd fds stand in for dma-buf fds.
#include <CL/cl_ext.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "Config.h"
#include "Data.h"
#include "Program.h"
#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLCreateImage.h"
#include "cl/CLImportMemory.h"
#include "drivers/DriverControl.h"
#include "drivers/PrintfDriver.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "zq_object.h"
#include "zq_program_cl.h"

using namespace ZQ;

namespace {

template <class F>
F Driver(const char* name) {
  return DriverControl<F>("libGLES_mali.so", name);
}

std::vector<cl_context_properties> LastContextProperties() {
  size_t count = 0;
  const cl_context_properties* words = Driver<PrintfDriver_LastPropertiesFn>("PrintfDriver_LastProperties")(&count);
  return std::vector<cl_context_properties>(words, words + count);
}

PrintfDriver_Import LastImport() {
  PrintfDriver_Import last = {};
  Driver<PrintfDriver_LastImportFn>("PrintfDriver_LastImport")(&last);
  return last;
}

std::vector<intptr_t> ImportProperties(const PrintfDriver_Import& last) {
  return std::vector<intptr_t>(last.properties, last.properties + last.propertyCount);
}

const std::vector<cl_context_properties> kPrintfPairs = {
    CL_PRINTF_CALLBACK_ARM, reinterpret_cast<cl_context_properties>(&COpenCL::KernelPrintfCallback),
    CL_PRINTF_BUFFERSIZE_ARM, 4096};

std::vector<cl_context_properties> WithPrintf(std::vector<cl_context_properties> pairs) {
  pairs.insert(pairs.end(), kPrintfPairs.begin(), kPrintfPairs.end());
  pairs.push_back(0);
  return pairs;
}

std::string DeviceName(cl_device_id device) {
  char name[128] = {};
  COpenCL::clGetDeviceInfo(device, CL_DEVICE_NAME, sizeof(name), name, nullptr);
  return name;
}

// A memfd standing in for a dma-buf, closed with the test.
class MemFd {
 public:
  explicit MemFd(size_t size) : m_fd(memfd_create("vopa-test", 0)) {
    if (m_fd >= 0 && ftruncate(m_fd, static_cast<off_t>(size)) != 0) {
      close(m_fd);
      m_fd = -1;
    }
  }
  ~MemFd() {
    if (m_fd >= 0) close(m_fd);
  }
  MemFd(const MemFd&) = delete;
  MemFd& operator=(const MemFd&) = delete;
  int Get() const { return m_fd; }
  std::string Read(size_t size) const {
    std::string bytes(size, '\0');
    return pread(m_fd, &bytes[0], size, 0) == static_cast<ssize_t>(size) ? bytes : std::string();
  }

 private:
  int m_fd;
};

class MemoryCommands : public LiveCL {
 protected:
  void TearDown() override {
    for (cl_mem mem : m_mems) COpenCL::clReleaseMemObject(mem);
    for (cl_command_queue queue : m_queues) COpenCL::clReleaseCommandQueue(queue);
    for (cl_context context : m_contexts) COpenCL::clReleaseContext(context);
    CConfig::GetInstance().m_bProfileCL.store(0);
  }

  // The live object entered under a recorded handle, kept for release.
  template <class T>
  T Live(u32 recorded, std::vector<T>& keep) {
    T live = ResolveHandle<T>(m_play.m_mapHandle, recorded);
    if (live) keep.push_back(live);
    return live;
  }
  cl_mem LiveMem(u32 recorded) { return Live(recorded, m_mems); }

  u32 Tag(u32 recorded) const {
    const SHandleEntry* entry = FindHandleEntry(m_play.m_mapHandle, recorded, EHandleKind::MemObject);
    return entry ? entry->tag : 0xFFu;
  }

  template <class T>
  T MemInfo(cl_mem mem, cl_mem_info param) {
    T value{};
    EXPECT_EQ(COpenCL::clGetMemObjectInfo(mem, param, sizeof(value), &value, nullptr), CL_SUCCESS);
    return value;
  }

  // Writes bytes through the live buffer and waits for them.
  void Write(cl_mem mem, const std::string& bytes) {
    ASSERT_EQ(COpenCL::clEnqueueWriteBuffer(s_queue, mem, CL_TRUE, 0, bytes.size(), bytes.data(), 0, nullptr, nullptr),
              CL_SUCCESS);
  }

  std::vector<cl_mem> m_mems;
  std::vector<cl_command_queue> m_queues;
  std::vector<cl_context> m_contexts;
};

// --- context ---------------------------------------------------------------

TEST_F(MemoryCommands, ContextReplaysWithTheLivePlatformAndDevicesByName) {
  CCLCreateContext command;
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(s_platform),
                                              0};
  ASSERT_EQ(command.Record(properties, 1, &s_device, Recorded<cl_context>(0x31)), 0u);
  const std::string name = DeviceName(s_device);
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(command.m_deviceIds, (CCLCreateContext::DeviceIds{{name, ZQ::Recorded(s_device)}}));
  ASSERT_EQ(command.m_deviceVersions.count(name), 1u);
  EXPECT_EQ(command.m_deviceVersions[name].rfind("OpenCL ", 0), 0u);

  // As another process recorded it.
  command.m_properties[1] = 0x1234;
  command.m_deviceIds[name] = 0x21;
  CPlayContext play;
  LogCapture log;
  ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &play), 0u);
  EXPECT_EQ(LastContextProperties(),
            WithPrintf({CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(s_platform)}));
  EXPECT_EQ(command.m_properties[1], ZQ::Recorded(s_platform));
  EXPECT_EQ(ResolveHandle<cl_device_id>(play.m_mapHandle, 0x21), s_device);
  cl_context context = ResolveHandle<cl_context>(play.m_mapHandle, 0x31);
  ASSERT_NE(context, nullptr);
  m_contexts.push_back(context);
  EXPECT_EQ(FindHandleEntry(play.m_mapHandle, 0x31, EHandleKind::Context)->refs, 1);
  EXPECT_TRUE(log.Contains("CCLCreateContext: context(" + Format("%p", RecordedAsPointer(0x31)) + ", " +
                           Format("%p", static_cast<void*>(context)) + ")"));
}

TEST_F(MemoryCommands, ContextExtraPropertiesTakeThePlaceOfTheTerminator) {
  const cl_context_properties sync[] = {CL_CONTEXT_INTEROP_USER_SYNC, CL_FALSE};
  const cl_context_properties live = reinterpret_cast<cl_context_properties>(s_platform);
  struct Case {
    const char* name;
    std::vector<u32> recorded;
    std::vector<cl_context_properties> extra;
    std::vector<cl_context_properties> passed;
    const char* line;
  } cases[] = {
      {"recorded and extra",
       {CL_CONTEXT_PLATFORM, 0x1234, 0},
       {sync[0], sync[1], 0},
       WithPrintf({CL_CONTEXT_PLATFORM, live, sync[0], sync[1]}),
       "add 3 extended properties, total size 5"},
      {"extra only",
       {},
       {sync[0], sync[1], 0},
       WithPrintf({sync[0], sync[1]}),
       "add 3 extended properties, total size 3"},
      {"recorded only", {CL_CONTEXT_PLATFORM, 0x1234, 0}, {}, WithPrintf({CL_CONTEXT_PLATFORM, live}), nullptr},
      // A loaded list may lack its terminator; the driver still gets one.
      {"unterminated", {CL_CONTEXT_PLATFORM, 0x1234}, {}, WithPrintf({CL_CONTEXT_PLATFORM, live}), nullptr},
      // Extra properties may end on a value of 0: a 0 key still follows.
      {"extra ending on a value",
       {CL_CONTEXT_PLATFORM, 0x1234, 0},
       {sync[0], sync[1]},
       WithPrintf({CL_CONTEXT_PLATFORM, live, sync[0], sync[1]}),
       "add 2 extended properties, total size 5"},
      {"none", {}, {}, WithPrintf({}), nullptr},
  };
  for (const Case& c : cases) {
    CCLCreateContext command;
    command.m_properties = c.recorded;
    command.m_deviceIds = {{DeviceName(s_device), 0x21}};
    command.m_context = 0x31;
    CPlayContext play;
    play.m_kExtendedProperties = c.extra;
    LogCapture log;
    ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &play), 0u) << c.name;
    if (cl_context context = ResolveHandle<cl_context>(play.m_mapHandle, 0x31)) m_contexts.push_back(context);
    EXPECT_EQ(LastContextProperties(), c.passed) << c.name;
    if (c.line) {
      EXPECT_TRUE(log.Contains(std::string("CCLCreateContext: ") + c.line)) << c.name;
    }
    EXPECT_EQ(log.Count("extended properties"), c.line ? 1u : 0u) << c.name;
  }
}

TEST_F(MemoryCommands, ContextFailures) {
  const std::string name = DeviceName(s_device);
  {
    // A negative recorded terminator is no end for the driver, which gets a
    // 0 key after it and refuses the unknown key.
    CCLCreateContext command;
    command.m_properties = {CL_CONTEXT_PLATFORM, 0x1234, static_cast<u32>(-7)};
    command.m_deviceIds = {{name, 0x22}};
    command.m_context = 0x31;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_EQ(LastContextProperties(),
              WithPrintf({CL_CONTEXT_PLATFORM, reinterpret_cast<cl_context_properties>(s_platform), -7, 0}));
    EXPECT_TRUE(log.Contains("CCLCreateContext: clCreateContext is failed(" + std::to_string(CL_INVALID_PROPERTY) + ")"));
    EXPECT_EQ(m_play.m_mapHandle.count(0x31), 0u);
  }
  {
    // A recorded name that the live platform lacks; the device found is entered all the same.
    CCLCreateContext command;
    command.m_deviceIds = {{name, 0x22}, {"no such device", 0x23}};
    command.m_context = 0x31;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_DEVICE_MISMATCH);
    EXPECT_TRUE(log.Contains("CCLCreateContext: device count isn't matched"));
    EXPECT_EQ(ResolveHandle<cl_device_id>(m_play.m_mapHandle, 0x22), s_device);
    EXPECT_EQ(m_play.m_mapHandle.count(0x31), 0u);
  }
  {
    // No device recorded: the driver refuses a context of none.
    CCLCreateContext command;
    command.m_context = 0x31;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLCreateContext: clCreateContext is failed(" + std::to_string(CL_INVALID_VALUE) + ")"));
    EXPECT_EQ(m_play.m_mapHandle.count(0x31), 0u);
  }
  {
    // Recording: a device whose name cannot be read, and one device twice.
    const cl_device_id unreadable[] = {s_device, nullptr};
    const cl_device_id twice[] = {s_device, s_device};
    for (const cl_device_id* devices : {unreadable, twice}) {
      CCLCreateContext command;
      LogCapture log;
      EXPECT_EQ(command.Record(nullptr, 2, devices, Recorded<cl_context>(0x31)), ZQ_ERR_DEVICE_MISMATCH);
      EXPECT_TRUE(log.Contains("CCLCreateContext::Record: GetDeviceInfo() is failed(26)"));
      EXPECT_EQ(command.m_deviceIds.size(), 1u);
      EXPECT_EQ(command.m_deviceVersions.size(), 1u);
      EXPECT_TRUE(command.m_properties.empty());
    }
  }
}

// --- command queue ---------------------------------------------------------

TEST_F(MemoryCommands, QueueGetsProfilingWhileProfilingIsOn) {
  for (u8 profiling : {0, 1}) {
    CConfig::GetInstance().m_bProfileCL.store(profiling);
    CCLCreateCommandQueue command;
    command.Record(Recorded<cl_context>(kContext), Recorded<cl_device_id>(kDevice), 0,
                   Recorded<cl_command_queue>(0x41));
    LogCapture log;
    ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
    cl_command_queue queue = Live(0x41, m_queues);
    ASSERT_NE(queue, nullptr);
    cl_command_queue_properties properties = 0;
    ASSERT_EQ(COpenCL::clGetCommandQueueInfo(queue, CL_QUEUE_PROPERTIES, sizeof(properties), &properties, nullptr),
              CL_SUCCESS);
    EXPECT_EQ(properties, profiling ? cl_command_queue_properties{CL_QUEUE_PROFILING_ENABLE} : 0u);
    EXPECT_EQ(command.m_properties, 0u);
    EXPECT_TRUE(log.Contains("CCLCreateCommandQueue: cmdQueue(" + Format("%p", RecordedAsPointer(0x41)) + ", " +
                             Format("%p", static_cast<void*>(queue)) + ")"));
  }
}

TEST_F(MemoryCommands, QueueLooksUpTheDeviceFirstAndReportsTheDriver) {
  struct Case {
    u32 context;
    u32 device;
    u64 properties;
    u32 result;
    std::string line;
  } cases[] = {
      {0x77, 0x78, 0, ZQ_ERR_HANDLE_UNRESOLVED, "CCLCreateCommandQueue: deviceId is null"},
      {0x77, kDevice, 0, ZQ_ERR_HANDLE_UNRESOLVED, "CCLCreateCommandQueue: context is null"},
      {kContext, kDevice, u64{1} << 40, ZQ_ERR_CL_CALL,
       "CCLCreateCommandQueue: clCreateCommandQueue is fail(" + std::to_string(CL_INVALID_VALUE) + ")"},
  };
  for (const Case& c : cases) {
    CCLCreateCommandQueue command;
    command.m_context = c.context;
    command.m_deviceId = c.device;
    command.m_properties = c.properties;
    command.m_cmdQueue = 0x41;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), c.result) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_EQ(log.Count(" is null"), c.result == ZQ_ERR_HANDLE_UNRESOLVED ? 1u : 0u) << c.line;
    EXPECT_EQ(m_play.m_mapHandle.count(0x41), 0u) << c.line;
  }
}

// --- buffer ----------------------------------------------------------------

TEST_F(MemoryCommands, BufferOverBoundHostMemory) {
  alignas(64) static char host[256];
  AddPointerRange(m_play.m_mapPointerRange, 0x5000, host, sizeof(host));
  CCLCreateBuffer command;
  command.Record(Recorded<cl_context>(kContext), CL_MEM_USE_HOST_PTR, 64, RecordedAsPointer(0x5040),
                 Recorded<cl_mem>(0x51));
  ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  cl_mem mem = LiveMem(0x51);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(MemInfo<void*>(mem, CL_MEM_HOST_PTR), host + 0x40);
  EXPECT_EQ(Tag(0x51), 0u);
}

TEST_F(MemoryCommands, BufferReachingPastTheBoundMemoryIsWorkingMemory) {
  // The driver would read 256 bytes from 0x40 into a range of 256.
  static char host[256];
  AddPointerRange(m_play.m_mapPointerRange, 0x5000, host, sizeof(host));
  CCLCreateBuffer command;
  command.Record(Recorded<cl_context>(kContext), CL_MEM_COPY_HOST_PTR, 256, RecordedAsPointer(0x5040),
                 Recorded<cl_mem>(0x51));
  LogCapture log;
  EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLCreateBuffer: ptr(" + Format("%p", RecordedAsPointer(0x5040)) + ", nullptr) is null"));
  EXPECT_TRUE(log.Contains("CCLCreateBuffer: WORKING_MEMORY"));
  EXPECT_TRUE(log.Contains("CCLCreateBuffer: clCreateBuffer is fail(" + std::to_string(CL_INVALID_HOST_PTR) + ")"));
  EXPECT_EQ(m_play.m_mapHandle.count(0x51), 0u);
}

TEST_F(MemoryCommands, WorkingMemoryWithoutFdCallbacks) {
  CCLCreateBuffer command;
  command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR, 128, nullptr,
                 Recorded<cl_mem>(0x51));
  m_play.alloc_func = [](u32, void*) { return -1; };  // no free_func: not used
  const unsigned imports = LastImport().calls;
  ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  cl_mem mem = LiveMem(0x51);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(MemInfo<cl_mem_flags>(mem, CL_MEM_FLAGS), cl_mem_flags{CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR});
  EXPECT_EQ(MemInfo<size_t>(mem, CL_MEM_SIZE), 128u);
  EXPECT_EQ(Tag(0x51), 0u);
  EXPECT_EQ(LastImport().calls, imports);
}

// What the fd callbacks saw, in order.
struct FdLog {
  int allocFd = -1;
  std::vector<std::string> calls;
  bool answer = false;
};

void SetFdCallbacks(CPlayContext& play, FdLog& fdLog, bool withIsProtected) {
  play.m_pUserData = &fdLog;
  play.alloc_func = [](u32 size, void* user) {
    auto* log = static_cast<FdLog*>(user);
    log->calls.push_back("alloc " + std::to_string(size));
    return log->allocFd;
  };
  play.free_func = [](int fd, void* user) {
    auto* log = static_cast<FdLog*>(user);
    log->calls.push_back("free " + std::to_string(fd) + " after " + std::to_string(LastImport().calls) + " imports");
  };
  if (withIsProtected) {
    play.is_protected_func = [](int fd, void* user) {
      auto* log = static_cast<FdLog*>(user);
      log->calls.push_back("is_protected " + std::to_string(fd));
      return log->answer;
    };
  }
}

TEST_F(MemoryCommands, WorkingMemoryImportedFromAFreshFd) {
  const std::vector<intptr_t> plain = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
  const std::vector<intptr_t> secure = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, CL_IMPORT_TYPE_PROTECTED_ARM, 1,
                                        0};
  struct Case {
    const char* name;
    bool withIsProtected;
    bool answer;
    std::vector<intptr_t> properties;
  } cases[] = {
      {"no is_protected_func", false, false, plain},
      {"not protected", true, false, plain},
      {"protected", true, true, secure},
  };
  for (const Case& c : cases) {
    MemFd fd(4096);
    ASSERT_GE(fd.Get(), 0);
    FdLog fdLog;
    fdLog.allocFd = fd.Get();
    fdLog.answer = c.answer;
    CPlayContext play;
    SetHandleEntry(play.m_mapHandle, kContext, s_context, 0);
    SetFdCallbacks(play, fdLog, c.withIsProtected);
    CCLCreateBuffer command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE | CL_MEM_ALLOC_HOST_PTR | CL_MEM_COPY_HOST_PTR,
                   4096, nullptr, Recorded<cl_mem>(0x51));
    const unsigned imports = LastImport().calls;
    LogCapture log;
    ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &play), 0u) << c.name;

    const PrintfDriver_Import last = LastImport();
    EXPECT_EQ(last.calls, imports + 1) << c.name;
    EXPECT_EQ(last.flags, cl_mem_flags{CL_MEM_READ_WRITE}) << c.name;
    EXPECT_EQ(last.fd, fd.Get()) << c.name;
    EXPECT_EQ(last.size, 4096u) << c.name;
    EXPECT_EQ(ImportProperties(last), c.properties) << c.name;
    std::vector<std::string> calls = {"alloc 4096"};
    if (c.withIsProtected) calls.push_back("is_protected " + std::to_string(fd.Get()));
    calls.push_back("free " + std::to_string(fd.Get()) + " after " + std::to_string(imports + 1) + " imports");
    EXPECT_EQ(fdLog.calls, calls) << c.name;
    EXPECT_EQ(log.Count("[SecureMode] add PROTECTED properties, total size 5"), c.answer ? 1u : 0u) << c.name;

    cl_mem mem = ResolveHandle<cl_mem>(play.m_mapHandle, 0x51);
    ASSERT_NE(mem, nullptr) << c.name;
    m_mems.push_back(mem);
    EXPECT_EQ(FindHandleEntry(play.m_mapHandle, 0x51, EHandleKind::MemObject)->tag, 1u) << c.name;
    EXPECT_TRUE(log.Contains("CCLCreateBuffer: clmem(" + Format("%p", RecordedAsPointer(0x51)) + ", " +
                             Format("%p", static_cast<void*>(mem)) + "), tag(1)"))
        << c.name;
    // The buffer is the fd's memory.
    Write(mem, "imported");
    EXPECT_EQ(fd.Read(8), "imported") << c.name;
  }
}

TEST_F(MemoryCommands, WorkingMemoryFdFailures) {
  MemFd fd(4096);
  {
    FdLog fdLog;
    fdLog.allocFd = -12;
    SetFdCallbacks(m_play, fdLog, true);
    CCLCreateBuffer command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, 4096, nullptr, Recorded<cl_mem>(0x51));
    const unsigned imports = LastImport().calls;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLCreateBuffer: alloc fd(-12) is fail"));
    EXPECT_EQ(fdLog.calls, (std::vector<std::string>{"alloc 4096"}));
    EXPECT_EQ(LastImport().calls, imports);
  }
  {
    FdLog fdLog;
    fdLog.allocFd = fd.Get();
    SetFdCallbacks(m_play, fdLog, false);
    CCLCreateBuffer command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, 4096, nullptr, Recorded<cl_mem>(0x51));
    Driver<PrintfDriver_FailNextImportFn>("PrintfDriver_FailNextImport")(CL_MEM_OBJECT_ALLOCATION_FAILURE);
    const unsigned imports = LastImport().calls;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLCreateBuffer: clImportMemoryARM is fail(" +
                             std::to_string(CL_MEM_OBJECT_ALLOCATION_FAILURE) + ")"));
    EXPECT_EQ(fdLog.calls.back(),
              "free " + std::to_string(fd.Get()) + " after " + std::to_string(imports + 1) + " imports");
    EXPECT_EQ(m_play.m_mapHandle.count(0x51), 0u);
  }
}

TEST_F(MemoryCommands, BufferWithoutItsContext) {
  CCLCreateBuffer command;
  command.Record(Recorded<cl_context>(0x77), CL_MEM_READ_WRITE, 64, nullptr, Recorded<cl_mem>(0x51));
  LogCapture log;
  EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLCreateBuffer: context is null"));
}

// --- image -----------------------------------------------------------------

TEST_F(MemoryCommands, ImageFromBoundHostMemory) {
  static unsigned char pixels[4 * 4 * 4];
  for (size_t i = 0; i < sizeof(pixels); ++i) pixels[i] = static_cast<unsigned char>(i * 3);
  AddPointerRange(m_play.m_mapPointerRange, 0x6000, pixels, sizeof(pixels));
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 4;
  desc.image_height = 4;
  CCLCreateImage command;
  command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &format, &desc,
                 RecordedAsPointer(0x6000), Recorded<cl_mem>(0x61));
  LogCapture log;
  ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_TRUE(log.Contains("CCLCreateImage: host_ptr(" + Format("%p", RecordedAsPointer(0x6000)) + ", " +
                           Format("%p", static_cast<void*>(pixels)) + ")"));
  cl_mem image = LiveMem(0x61);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(Tag(0x61), 0u);
  unsigned char back[sizeof(pixels)] = {};
  const size_t origin[3] = {0, 0, 0};
  const size_t region[3] = {4, 4, 1};
  ASSERT_EQ(COpenCL::clEnqueueReadImage(s_queue, image, CL_TRUE, origin, region, 0, 0, back, 0, nullptr, nullptr),
            CL_SUCCESS);
  EXPECT_EQ(std::memcmp(back, pixels, sizeof(pixels)), 0);
}

TEST_F(MemoryCommands, ImageReachingPastTheBoundMemoryGetsNoHostPointer) {
  // The driver copies from the first pixel to the last, at the recorded
  // pitches or the packed ones.
  alignas(64) static unsigned char pixels[512];
  struct Case {
    const char* name;
    cl_image_format format;
    cl_mem_object_type type;
    size_t width, height, depth, rowPitch, slicePitch;
    u32 bound;
    bool passed;
  } cases[] = {
      {"2D packed, exact", {CL_RGBA, CL_UNSIGNED_INT8}, CL_MEM_OBJECT_IMAGE2D, 4, 4, 1, 0, 0, 64, true},
      {"2D packed, one byte short", {CL_RGBA, CL_UNSIGNED_INT8}, CL_MEM_OBJECT_IMAGE2D, 4, 4, 1, 0, 0, 63, false},
      {"2D pitched, up to the last pixel", {CL_RGBA, CL_UNSIGNED_INT8}, CL_MEM_OBJECT_IMAGE2D, 4, 4, 1, 32, 0, 112,
       true},
      {"2D pitched, one byte short", {CL_RGBA, CL_UNSIGNED_INT8}, CL_MEM_OBJECT_IMAGE2D, 4, 4, 1, 32, 0, 111, false},
      {"3D float, exact", {CL_RGBA, CL_FLOAT}, CL_MEM_OBJECT_IMAGE3D, 2, 2, 2, 0, 0, 128, true},
      {"3D float, one byte short", {CL_RGBA, CL_FLOAT}, CL_MEM_OBJECT_IMAGE3D, 2, 2, 2, 0, 0, 127, false},
  };
  for (const Case& c : cases) {
    CPlayContext play;
    SetHandleEntry(play.m_mapHandle, kContext, s_context, 0);
    AddPointerRange(play.m_mapPointerRange, 0x6000, pixels, c.bound);
    cl_image_desc desc = {};
    desc.image_type = c.type;
    desc.image_width = c.width;
    desc.image_height = c.height;
    desc.image_depth = c.depth;
    desc.image_row_pitch = c.rowPitch;
    desc.image_slice_pitch = c.slicePitch;
    CCLCreateImage command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_ONLY | CL_MEM_COPY_HOST_PTR, &c.format, &desc,
                   RecordedAsPointer(0x6000), Recorded<cl_mem>(0x61));
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &play), c.passed ? 0u : ZQ_ERR_CL_CALL) << c.name;
    EXPECT_EQ(log.Contains("CCLCreateImage: host_ptr(" + Format("%p", RecordedAsPointer(0x6000)) + ", nullptr) is null"),
              !c.passed)
        << c.name;
    if (cl_mem image = ResolveHandle<cl_mem>(play.m_mapHandle, 0x61)) m_mems.push_back(image);
    EXPECT_EQ(play.m_mapHandle.count(0x61) != 0, c.passed) << c.name;
  }
}

TEST_F(MemoryCommands, ImageBufferTranslatedOrPassedAsNone) {
  cl_int err = CL_SUCCESS;
  cl_mem buffer = COpenCL::clCreateBuffer(s_context, CL_MEM_READ_WRITE, 64 * 4, nullptr, &err);
  ASSERT_EQ(err, CL_SUCCESS);
  m_mems.push_back(buffer);
  SetHandleEntry(m_play.m_mapHandle, 0x52, buffer, 0);
  const cl_image_format format = {CL_RGBA, CL_UNSIGNED_INT8};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
  desc.image_width = 64;

  CCLCreateImage command;
  desc.buffer = Recorded<cl_mem>(0x52);
  command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, &format, &desc, nullptr, Recorded<cl_mem>(0x61));
  LogCapture log;
  ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_TRUE(log.Contains("CCLCreateImage: host_ptr((nil), nullptr) is null"));
  cl_mem image = LiveMem(0x61);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(MemInfo<cl_mem>(image, CL_MEM_ASSOCIATED_MEMOBJECT), buffer);

  // A buffer that no command created: the driver refuses the image.
  command.m_image_desc.buffer = 0x53;
  command.m_clMem = 0x62;
  log.Clear();
  EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLCreateImage: clCreateImage is fail("));
  EXPECT_EQ(m_play.m_mapHandle.count(0x62), 0u);

  command.m_context = 0x77;
  log.Clear();
  EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLCreateImage: context is null"));
}

// --- import ----------------------------------------------------------------

TEST_F(MemoryCommands, DmaBufImportOfTheBoundFd) {
  const std::vector<intptr_t> plain = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
  const std::vector<intptr_t> secure = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, CL_IMPORT_TYPE_PROTECTED_ARM, 1,
                                        0};
  for (bool isProtected : {false, true}) {
    MemFd fd(4096);
    ASSERT_GE(fd.Get(), 0);
    // The tensor that the caller bound to the fd, recorded under fd key 0x7000.
    TRef<CDynamicData> tensor(new CDynamicData);
    tensor->Record(0, RecordedAsPointer(0x9000), 4096, RecordedAsPointer(0x7000));
    tensor->SetFd(fd.Get(), isProtected);
    ASSERT_EQ(tensor->Run(ZQ_PROGRAM_ANY, &m_play), 0u);

    const intptr_t recorded[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    CCLImportMemory command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, recorded, RecordedAsPointer(0x7000), 4096,
                   Recorded<cl_mem>(0x71));
    LogCapture log;
    ASSERT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u) << isProtected;
    const PrintfDriver_Import last = LastImport();
    EXPECT_EQ(last.memory, &tensor->m_fd);
    EXPECT_EQ(last.fd, fd.Get());
    EXPECT_EQ(last.flags, cl_mem_flags{CL_MEM_READ_WRITE});
    EXPECT_EQ(last.size, 4096u);
    EXPECT_EQ(ImportProperties(last), isProtected ? secure : plain);
    EXPECT_EQ(log.Count("CCLImportMemory: Fd - [SecureMode] add PROTECTED properties, total size 5"),
              isProtected ? 1u : 0u);
    EXPECT_TRUE(log.Contains("CCLImportMemory: fd(" + Format("%p", static_cast<void*>(&tensor->m_fd)) + ", " +
                             std::to_string(fd.Get()) + "), tag(" + std::to_string(isProtected) + ")"));

    cl_mem mem = LiveMem(0x71);
    ASSERT_NE(mem, nullptr);
    EXPECT_EQ(Tag(0x71), 1u);
    Write(mem, "dma-buf");
    EXPECT_EQ(fd.Read(7), "dma-buf");
  }
}

TEST_F(MemoryCommands, DmaBufImportWithoutABoundFdSucceedsWithNothing) {
  TRef<CDynamicData> unbound(new CDynamicData);
  unbound->Record(0, RecordedAsPointer(0x9000), 4096, RecordedAsPointer(0x7100));
  ASSERT_EQ(unbound->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  const intptr_t recorded[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
  struct Case {
    u32 key;
    std::string line;
  } cases[] = {
      {0x7000, "CCLImportMemory: fd((nil), -1) is null"},
      {0x7100, "CCLImportMemory: fd(" + Format("%p", static_cast<void*>(&unbound->m_fd)) + ", -1) is null"},
  };
  for (const Case& c : cases) {
    CCLImportMemory command;
    command.Record(Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, recorded, RecordedAsPointer(c.key), 4096,
                   Recorded<cl_mem>(0x71));
    const unsigned imports = LastImport().calls;
    LogCapture log;
    EXPECT_EQ(command.Run(ZQ_PROGRAM_ANY, &m_play), 0u) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_EQ(LastImport().calls, imports) << c.line;
    const SHandleEntry* entry = FindHandleEntry(m_play.m_mapHandle, 0x71, EHandleKind::MemObject);
    ASSERT_NE(entry, nullptr) << c.line;
    EXPECT_EQ(entry->value, nullptr) << c.line;
    EXPECT_EQ(entry->tag, 1u) << c.line;
    EXPECT_EQ(ResolveHandle<cl_mem>(m_play.m_mapHandle, 0x71), nullptr) << c.line;
  }
}

// Host memory to import is the memory a tensor bound: a recorded tree with
// an input at 0x7200 and the import of that address, saved and loaded.
TEST_F(MemoryCommands, HostImportOfBoundMemory) {
  constexpr u32 kSize = 4096;
  alignas(64) static char host[kSize];
  const intptr_t hostType[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_HOST_ARM, 0};
  TRef<CProgram> recorded(new CProgram);
  ASSERT_EQ(ZQProgram_AttachInputTensor(recorded.get(), 0, RecordedAsPointer(0x7200), sizeof(host), nullptr), 0u);
  ASSERT_EQ(ZQProgram_AttachCLImportMemory(recorded.get(), Recorded<cl_context>(kContext), CL_MEM_READ_WRITE, hostType,
                                           RecordedAsPointer(0x7200), sizeof(host), Recorded<cl_mem>(0x72)),
            0u);
  TRef<CProgram> tree = LoadFirst<CProgram>(SaveOne(recorded.get()));
  ASSERT_TRUE(tree);
  CCLImportMemory* command = tree->FindFirst<CCLImportMemory>();
  ASSERT_NE(command, nullptr);

  // Unbound, the tensor translates to nothing.
  {
    LogCapture log;
    EXPECT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_POINTER_UNRESOLVED);
    EXPECT_TRUE(log.Contains("CCLImportMemory: ptr is null"));
  }
  ASSERT_EQ(ZQProgram_SetInputHostPtr(tree.get(), 0, host), 0u);
  ASSERT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  PrintfDriver_Import last = LastImport();
  EXPECT_EQ(last.memory, host);
  EXPECT_EQ(last.fd, -1);
  EXPECT_EQ(ImportProperties(last), (std::vector<intptr_t>{CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_HOST_ARM, 0}));
  cl_mem mem = LiveMem(0x72);
  ASSERT_NE(mem, nullptr);
  EXPECT_EQ(Tag(0x72), 1u);
  EXPECT_EQ(MemInfo<void*>(mem, CL_MEM_HOST_PTR), host);

  // An address inside the bound memory imports from there on.
  command->m_memory = 0x7300;
  command->m_size = 0x100;
  ASSERT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  EXPECT_EQ(LastImport().memory, host + 0x100);
  LiveMem(0x72);
  command->m_memory = 0x7200;
  command->m_size = sizeof(host);

  // A negative recorded terminator: a 0 key follows it.
  command->m_kProperties = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_HOST_ARM, static_cast<u32>(-1)};
  ASSERT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  LiveMem(0x72);
  EXPECT_EQ(ImportProperties(LastImport()),
            (std::vector<intptr_t>{CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_HOST_ARM, -1, 0, 0}));

  // No property list: a host import, passed without a list.
  command->m_kProperties.clear();
  ASSERT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), 0u);
  LiveMem(0x72);
  EXPECT_EQ(LastImport().propertyCount, 0u);

  {
    LogCapture log;
    Driver<PrintfDriver_FailNextImportFn>("PrintfDriver_FailNextImport")(CL_INVALID_VALUE);
    EXPECT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLImportMemory: clImportMemoryARM is fail(" + std::to_string(CL_INVALID_VALUE) + ")"));
  }

  // Nothing but bound memory is host memory: not the context, queue or
  // device entered under a recorded value, not an address past the bound
  // range, nor more bytes than it holds from the address on.
  struct Case {
    u32 context, memory, size;
    u32 result;
    std::string line;
  };
  const std::vector<Case> cases = {
      {kContext, kContext, 16, ZQ_ERR_POINTER_UNRESOLVED, "CCLImportMemory: ptr is null"},
      {kContext, kQueue, 16, ZQ_ERR_POINTER_UNRESOLVED, "CCLImportMemory: ptr is null"},
      {kContext, kDevice, 16, ZQ_ERR_POINTER_UNRESOLVED, "CCLImportMemory: ptr is null"},
      {kContext, 0x7200 + kSize, 16, ZQ_ERR_POINTER_UNRESOLVED, "CCLImportMemory: ptr is null"},
      {kContext, 0x7200, kSize + 1, ZQ_ERR_POINTER_UNRESOLVED,
       "CCLImportMemory: ptr(" + Format("%p", RecordedAsPointer(0x7200)) + "), size(4097) leaves the bound memory"},
      {kContext, 0x7300, kSize - 0xFF, ZQ_ERR_POINTER_UNRESOLVED,
       "CCLImportMemory: ptr(" + Format("%p", RecordedAsPointer(0x7300)) + "), size(3841) leaves the bound memory"},
      {0x77, 0x7200, 16, ZQ_ERR_HANDLE_UNRESOLVED, "CCLImportMemory: context is null"},
  };
  const unsigned imports = LastImport().calls;
  for (const Case& c : cases) {
    command->m_context = c.context;
    command->m_memory = c.memory;
    command->m_size = c.size;
    LogCapture log;
    EXPECT_EQ(tree->Run(ZQ_PROGRAM_ANY, &m_play), c.result) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_EQ(LastImport().calls, imports);
}

}  // namespace
