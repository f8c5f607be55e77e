// The program, kernel and kernel-argument commands without a driver: what
// Record keeps, the stream bytes, the dumps, and the runs that must stop
// before any driver call.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "Config.h"
#include "Log.h"
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateKernelsInProgram.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/CLCreateImage.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLEnqueueCopyBufferToImage.h"
#include "cl/CLEnqueueMapBuffer.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLEnqueueReadBuffer.h"
#include "cl/CLEnqueueUnmapMemObject.h"
#include "cl/CLEnqueueWriteBuffer.h"
#include "cl/CLImportMemory.h"
#include "cl/CLSetKernelArg.h"
#include "cl/ContextGlobal.h"
#include "support/DumpText.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"
#include "support/SaveLoad.h"
#include "support/SlotOverride.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

std::string Addr(const void* p) { return Format("%p", p); }

TEST(SourceCommand, RecordKeepsExactlyCountSources) {
  const char first[] = "__kernel void a() {}";
  const char second[] = "__kernel void b() {} trailing";
  const char* strings[] = {first, second};
  const size_t lengths[] = {0, 5};
  struct Case {
    cl_uint count;
    const char** strings;
    const size_t* lengths;
    std::vector<std::string> sources;
    u32 string;
  } cases[] = {
      // A length of 0 is a NUL-terminated text.
      {2, strings, lengths, {first, "__ker"}, Recorded(first)},
      {2, strings, nullptr, {first, second}, Recorded(first)},
      {0, strings, nullptr, {}, 0},
      {3, nullptr, lengths, {}, 0},
  };
  for (const Case& c : cases) {
    CCLCreateProgramWithSource command;
    EXPECT_EQ(command.Record(Fake<cl_context>(0x3000), c.count, c.strings, c.lengths, Fake<cl_program>(0x5000)), 0u);
    EXPECT_EQ(command.m_kSources, c.sources) << c.count;
    EXPECT_EQ(command.m_string, c.string) << c.count;
    EXPECT_EQ(command.m_context, 0x3000u);
    EXPECT_EQ(command.m_program, 0x5000u);
  }
}

TEST(ProgramCommands, StreamBytesInFieldOrder) {
  TRef<CCLCreateProgramWithSource> source(new CCLCreateProgramWithSource);
  const char* texts[] = {"ab", "xyz"};
  source->Record(Fake<cl_context>(0x3000), 2, texts, nullptr, Fake<cl_program>(0x5000));
  StreamBytes wantSource;
  wantSource.U32(0x3000).U32(RecordedAddress(texts[0])).U32(2).Str("ab").Str("xyz").U32(0x5000);

  TRef<CCLCreateProgramWithBinary> binary(new CCLCreateProgramWithBinary);
  cl_device_id devices[] = {Fake<cl_device_id>(0x2000), Fake<cl_device_id>(0x2100)};
  const unsigned char one[] = {1, 2, 3};
  const unsigned char two[] = {9};
  const unsigned char* binaries[] = {one, two};
  const size_t sizes[] = {3, 1};
  binary->Record(Fake<cl_context>(0x3000), 2, devices, sizes, binaries, Fake<cl_program>(0x5100));
  StreamBytes wantBinary;
  wantBinary.U32(0x3000).U32(2).U32(0x2000).U32(0x2100).U32(2).U32(3).U8(1).U8(2).U8(3).U32(1).U8(9).U32(0x5100);

  TRef<CCLBuildProgram> build(new CCLBuildProgram);
  build->m_program = 0x5000;
  build->m_kDeviceList = {0x2000};
  build->m_szOptions = "-DX=1";
  build->m_deviceCLVersion = {"OpenCL 3.0"};
  StreamBytes wantBuild;
  wantBuild.U32(0x5000).U32(1).U32(0x2000).Str("-DX=1").U32(1).Str("OpenCL 3.0");

  TRef<CCLCreateKernel> kernel(new CCLCreateKernel);
  kernel->Record(Fake<cl_program>(0x5000), "conv", Fake<cl_kernel>(0x6000));
  StreamBytes wantKernel;
  wantKernel.U32(0x5000).Str("conv").U32(0x6000);

  TRef<CCLCreateKernelsInProgram> kernels(new CCLCreateKernelsInProgram);
  cl_kernel made[] = {Fake<cl_kernel>(0x6100), Fake<cl_kernel>(0x6200)};
  kernels->Record(Fake<cl_program>(0x5000), 2, made);
  StreamBytes wantKernels;
  wantKernels.U32(0x5000).U32(2).U32(0x6100).U32(0x6200);

  TRef<CCLSetKernelArg> arg(new CCLSetKernelArg);
  const uint16_t half = 0xBEEF;
  arg->Record(Fake<cl_kernel>(0x6000), 2, sizeof(half), &half);
  StreamBytes wantArg;
  wantArg.U32(0x6000).U32(2).U32(2).U32(2).U8(0xEF).U8(0xBE).U32(0);

  const std::pair<CObject*, const StreamBytes*> cases[] = {
      {source.get(), &wantSource}, {binary.get(), &wantBinary}, {build.get(), &wantBuild},
      {kernel.get(), &wantKernel}, {kernels.get(), &wantKernels}, {arg.get(), &wantArg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OwnBytes(c.first), c.second->Get()) << c.first->GetClassName();
    TRef<CObject> loaded = LoadFirst<CObject>(SaveOne(c.first));
    ASSERT_TRUE(loaded) << c.first->GetClassName();
    EXPECT_EQ(OwnBytes(loaded.get()), c.second->Get()) << c.first->GetClassName();
  }
  // The recorded texts themselves come back, not only their bytes.
  TRef<CCLCreateProgramWithSource> loaded = LoadFirst<CCLCreateProgramWithSource>(SaveOne(source.get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_kSources, (std::vector<std::string>{"ab", "xyz"}));
}

TEST(ProgramCommands, DumpKeysAndValues) {
  CCLCreateProgramWithSource source;
  const char* texts[] = {"ab"};
  source.Record(Fake<cl_context>(0x3000), 1, texts, nullptr, Fake<cl_program>(0x5000));

  CCLCreateProgramWithBinary binary;
  cl_device_id device = Fake<cl_device_id>(0x2000);
  const unsigned char bytes[] = {1, 2, 3, 4};
  const unsigned char* binaries[] = {bytes};
  const size_t size = sizeof(bytes);
  binary.Record(Fake<cl_context>(0x3000), 1, &device, &size, binaries, Fake<cl_program>(0x5100));

  CCLBuildProgram build;
  build.m_program = 0x5000;
  build.m_szOptions = "-DX=1";
  build.m_deviceCLVersion = {"OpenCL 3.0 a", "OpenCL 1.2 b"};

  CCLCreateKernel kernel;
  kernel.Record(Fake<cl_program>(0x5000), "conv", Fake<cl_kernel>(0x6000));

  CCLCreateKernelsInProgram kernels;
  cl_kernel made[] = {Fake<cl_kernel>(0x6100), Fake<cl_kernel>(0x6200)};
  kernels.Record(Fake<cl_program>(0x5000), 2, made);

  CCLSetKernelArg arg;
  const int value = 7;
  arg.Record(Fake<cl_kernel>(0x6000), 1, sizeof(value), &value);
  // A memory object and local memory keep no bytes: their address dumps as null.
  const cl_mem buffer = Fake<cl_mem>(0x7000);
  CContextGlobal::GetInstance().EnterMemObject(buffer);
  CCLSetKernelArg memArg;
  memArg.Record(Fake<cl_kernel>(0x6000), 2, sizeof(buffer), &buffer);
  CContextGlobal::GetInstance().ReleaseMemObject(buffer);
  CCLSetKernelArg localArg;
  localArg.Record(Fake<cl_kernel>(0x6000), 3, 64, nullptr);

  const std::pair<CObject*, std::vector<std::string>> cases[] = {
      {&source,
       {"\"m_context\" : \"" + P(0x3000) + "\"", "\"m_string \" : \"" + P(RecordedAddress(texts[0])) + "\"",
        "\"m_program\" : \"" + P(0x5000) + "\""}},
      {&binary,
       {"\"m_context \" : \"" + P(0x3000) + "\"", "\"m_program \" : \"" + P(0x5100) + "\"", "\"m_binaries\" : ", "[",
        "\"" + Addr(binary.m_binaries[0].data()) + " - 4\"", "]"}},
      {&build,
       {"\"m_program  \" : \"" + P(0x5000) + "\"", "\"m_szOptions\" : \"-DX=1\"", "\"m_deviceCLVersion\" : ", "[",
        "\"OpenCL 3.0 a\"", "\"OpenCL 1.2 b\"", "]"}},
      {&kernel,
       {"\"m_program     \" : \"" + P(0x5000) + "\"", "\"m_szKernelName\" : \"conv\"",
        "\"m_kernel      \" : \"" + P(0x6000) + "\""}},
      {&kernels,
       {"\"m_program\" : \"" + P(0x5000) + "\"", "\"m_kernels\" : ", "[", "\"" + P(0x6100) + "\"",
        "\"" + P(0x6200) + "\"", "]"}},
      {&arg,
       {"\"m_kernel \" : \"" + P(0x6000) + "\"", "\"m_index  \" : \"1\"",
        "\"m_size   \" : \"" + std::to_string(sizeof(value)) + "\"",
        "\"m_kBuffer\" : \"" + Addr(arg.m_kBuffer.data()) + "\"", "\"m_clMem  \" : \"" + P(0u) + "\""}},
      {&memArg,
       {"\"m_kernel \" : \"" + P(0x6000) + "\"", "\"m_index  \" : \"2\"",
        "\"m_size   \" : \"" + std::to_string(sizeof(buffer)) + "\"", "\"m_kBuffer\" : \"" + Addr(nullptr) + "\"",
        "\"m_clMem  \" : \"" + P(Recorded(buffer)) + "\""}},
      {&localArg,
       {"\"m_kernel \" : \"" + P(0x6000) + "\"", "\"m_index  \" : \"3\"", "\"m_size   \" : \"64\"",
        "\"m_kBuffer\" : \"" + Addr(nullptr) + "\"", "\"m_clMem  \" : \"" + P(0u) + "\""}},
  };
  for (const auto& c : cases) EXPECT_EQ(MemberLines(c.first), c.second) << c.first->GetClassName();
}

// Memory objects entered in the record-time registry for one test, and
// gone again after it.
class KernelArgRecord : public ::testing::Test {
 protected:
  void TearDown() override {
    for (cl_mem mem : m_entered) {
      while (FindHandleEntry(Global().m_mapMemObject, Recorded(mem), EHandleKind::MemObject))
        Global().ReleaseMemObject(mem);
    }
    CConfig::GetInstance().m_bDebugBitTrue.store(0);
  }
  static CContextGlobal& Global() { return CContextGlobal::GetInstance(); }
  cl_mem Enter(u32 recorded) {
    cl_mem mem = Fake<cl_mem>(recorded);
    Global().EnterMemObject(mem);
    m_entered.push_back(mem);
    return mem;
  }
  std::vector<cl_mem> m_entered;
};

TEST_F(KernelArgRecord, KindOfArgumentFromTheRegistry) {
  const cl_mem buffer = Enter(0x7100);
  const cl_mem unknown = Fake<cl_mem>(0x7200);
  const cl_mem none = nullptr;
  uint32_t wide[4] = {0, 0, 0, 0};
  std::memcpy(wide, &buffer, sizeof(buffer));
  const uint16_t half = 0x7100;
  struct Case {
    const char* what;
    size_t size;
    const void* value;
    u32 clMem;
    size_t bytes;
  } cases[] = {
      {"registered memory object", sizeof(cl_mem), &buffer, 0x7100, 0},
      {"unregistered value", sizeof(cl_mem), &unknown, 0, sizeof(cl_mem)},
      {"null memory object", sizeof(cl_mem), &none, 0, sizeof(cl_mem)},
      {"two bytes", sizeof(half), &half, 0, sizeof(half)},
      {"sixteen bytes led by the handle", sizeof(wide), wide, 0, sizeof(wide)},
      {"local memory", 64, nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    CCLSetKernelArg arg;
    EXPECT_EQ(arg.Record(Fake<cl_kernel>(0x6000), 3, c.size, c.value), 0u);
    EXPECT_EQ(arg.m_kernel, 0x6000u) << c.what;
    EXPECT_EQ(arg.m_index, 3u) << c.what;
    EXPECT_EQ(arg.m_size, c.size) << c.what;
    EXPECT_EQ(arg.m_clMem, c.clMem) << c.what;
    ASSERT_EQ(arg.m_kBuffer.size(), c.bytes) << c.what;
    if (c.bytes) {
      EXPECT_EQ(std::memcmp(arg.m_kBuffer.data(), c.value, c.bytes), 0) << c.what;
    }
  }
}

// A 64-bit recording finds a memory argument by its live handle and records
// the handle's key; a value that only equals a key is no memory object.
TEST_F(KernelArgRecord, MemoryArgumentsAreFoundByTheLiveHandle) {
  if (!kRecordsKeys) GTEST_SKIP() << "a 32-bit recording stores the handles themselves";
  const uint64_t low = 0x7600;
  const cl_mem first = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(uint64_t{1} << 32 | low));
  const cl_mem second = reinterpret_cast<cl_mem>(static_cast<uintptr_t>(uint64_t{2} << 32 | low));
  for (cl_mem mem : {first, second}) {
    Global().EnterMemObject(mem);
    m_entered.push_back(mem);
  }
  ASSERT_NE(Recorded(first), Recorded(second));
  for (cl_mem mem : {first, second}) {
    CCLSetKernelArg arg;
    arg.Record(Fake<cl_kernel>(0x6000), 0, sizeof(mem), &mem);
    EXPECT_EQ(arg.m_clMem, Recorded(mem));
    EXPECT_TRUE(arg.m_kBuffer.empty());
  }
  const cl_mem keyOnly = Fake<cl_mem>(Recorded(second));
  CCLSetKernelArg plain;
  plain.Record(Fake<cl_kernel>(0x6000), 0, sizeof(keyOnly), &keyOnly);
  EXPECT_EQ(plain.m_clMem, 0u);
  EXPECT_EQ(plain.m_kBuffer.size(), sizeof(keyOnly));
}

TEST_F(KernelArgRecord, AReleasedObjectIsPlainBytesAgain) {
  const cl_mem buffer = Enter(0x7300);
  Global().RetainMemObject(buffer);
  Global().ReleaseMemObject(buffer);
  CCLSetKernelArg kept;
  kept.Record(Fake<cl_kernel>(0x6000), 0, sizeof(buffer), &buffer);
  EXPECT_EQ(kept.m_clMem, 0x7300u);
  Global().ReleaseMemObject(buffer);
  CCLSetKernelArg released;
  released.Record(Fake<cl_kernel>(0x6000), 0, sizeof(buffer), &buffer);
  EXPECT_EQ(released.m_clMem, 0u);
  EXPECT_EQ(released.m_kBuffer.size(), sizeof(buffer));
}

TEST_F(KernelArgRecord, BitTrueModeNotesMemoryArgumentsPerKernelAndIndex) {
  const cl_mem first = Enter(0x7400);
  const cl_mem second = Enter(0x7500);
  const cl_kernel kernel = Fake<cl_kernel>(0x6400);
  CCLSetKernelArg arg;
  arg.Record(kernel, 1, sizeof(first), &first);
  std::vector<cl_mem> noted;
  Global().GetKernelArgs(kernel, noted);
  EXPECT_TRUE(noted.empty());

  CConfig::GetInstance().m_bDebugBitTrue.store(1);
  arg.Record(kernel, 1, sizeof(first), &first);
  arg.Record(kernel, 1, sizeof(second), &second);
  const int plain = 5;
  arg.Record(kernel, 0, sizeof(plain), &plain);
  Global().GetKernelArgs(kernel, noted);
  EXPECT_EQ(noted, std::vector<cl_mem>{second});
}

TEST(KernelCommands, RecordKeepsTheKernelsAndTheName) {
  CCLCreateKernel unnamed;
  unnamed.Record(Fake<cl_program>(0x5000), nullptr, Fake<cl_kernel>(0x6000));
  EXPECT_EQ(unnamed.m_szKernelName, "");
  cl_kernel made[] = {Fake<cl_kernel>(0x6100), nullptr};
  CCLCreateKernelsInProgram kernels;
  kernels.Record(Fake<cl_program>(0x5000), 2, made);
  EXPECT_EQ(kernels.m_kernels, (std::vector<u32>{0x6100, 0}));
  kernels.Record(Fake<cl_program>(0x5000), 2, nullptr);
  EXPECT_TRUE(kernels.m_kernels.empty());
}

TEST(ProgramCommands, RunWithoutPlayContextResolvesNothing) {
  CCLCreateProgramWithSource source;
  source.m_context = 0x3000;
  CCLCreateProgramWithBinary binary;
  binary.m_context = 0x3000;
  CCLBuildProgram build;
  build.m_program = 0x5000;
  CCLCreateKernel kernel;
  kernel.m_program = 0x5000;
  CCLCreateKernelsInProgram kernels;
  kernels.m_program = 0x5000;
  CCLSetKernelArg arg;
  arg.m_kernel = 0x6000;
  const std::pair<CCommand*, const char*> cases[] = {
      {&source, "CCLCreateProgramWithSource: context is null"},
      {&binary, "CCLCreateProgramWithBinary: context is null"},
      {&build, "CCLBuildProgram: program is null"},
      {&kernel, "CCLCreateKernel: program is null"},
      {&kernels, "CCLCreateKernelsInProgram: program is null"},
      {&arg, "CCLSetKernelArg: kernel is null"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.first->Run(), ZQ_ERR_HANDLE_UNRESOLVED) << c.second;
    EXPECT_TRUE(log.Contains(c.second)) << c.second;
  }
}

TEST(ProgramCommands, DamagedCommandsStopBeforeTheDriver) {
  CPlayContext play;
  SetHandleEntry(play.m_mapHandle, 0x3000, Fake(0x3000), 0, EHandleKind::Context);
  SetHandleEntry(play.m_mapHandle, 0x2000, Fake(0x2000), 0, EHandleKind::Device);
  SetHandleEntry(play.m_mapHandle, 0x6000, Fake(0x6000), 0, EHandleKind::Kernel);

  // The second device was never entered at play.
  CCLCreateProgramWithBinary unresolved;
  unresolved.m_context = 0x3000;
  unresolved.m_kDeviceList = {0x2000, 0x2100};
  unresolved.m_binaries.resize(2);
  // One binary for two devices: the driver would read a length past the list.
  CCLCreateProgramWithBinary uneven;
  uneven.m_context = 0x3000;
  uneven.m_kDeviceList = {0x2000, 0x2000};
  uneven.m_binaries.resize(1);

  // A stream claiming 64 bytes of a plain value while holding 4.
  StreamBytes record;
  record.Root().Head("CCLSetKernelArg", 1).U32(0x6000).U32(0).U32(64).U32(4).U32(0xAABBCCDD).U32(0);
  TRef<CCLSetKernelArg> shortArg = LoadFirst<CCLSetKernelArg>(record.Get());
  ASSERT_TRUE(shortArg);

  struct Case {
    CCommand* command;
    u32 result;
    const char* line;
  } cases[] = {
      {&unresolved, ZQ_ERR_HANDLE_UNRESOLVED, "CCLCreateProgramWithBinary: deviceIDs[i] is null"},
      {&uneven, ZQ_ERR_INVALID_PARAMETER, "CCLCreateProgramWithBinary: binaries(1) and devices(2) differ"},
      {shortArg.get(), ZQ_ERR_INVALID_PARAMETER, "CCLSetKernelArg: size(64) and m_kBuffer(4) differ"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.command->Run(ZQ_PROGRAM_ANY, &play), c.result) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
}

// A kernel argument or build device that does not resolve, or that names
// another kind of object, stops the run: the driver never gets it as NULL.
// Nor does any command that resolves a memory object get another kind of
// object as one: every live value a memory command hands the driver is kept.
int g_driverCalls = 0;
std::vector<const void*> g_handed;
cl_int CL_API_CALL CountedRead(cl_command_queue, cl_mem mem, cl_bool, size_t, size_t, void*, cl_uint, const cl_event*,
                               cl_event*) {
  g_handed.push_back(mem);
  return ++g_driverCalls, CL_SUCCESS;
}
cl_int CL_API_CALL CountedWrite(cl_command_queue, cl_mem mem, cl_bool, size_t, size_t, const void*, cl_uint,
                                const cl_event*, cl_event*) {
  g_handed.push_back(mem);
  return ++g_driverCalls, CL_SUCCESS;
}
void* CL_API_CALL CountedMap(cl_command_queue, cl_mem mem, cl_bool, cl_map_flags, size_t, size_t, cl_uint,
                             const cl_event*, cl_event*, cl_int* status) {
  g_handed.push_back(mem);
  ++g_driverCalls;
  *status = CL_SUCCESS;
  return Fake(0xA000);
}
cl_int CL_API_CALL CountedUnmap(cl_command_queue, cl_mem mem, void*, cl_uint, const cl_event*, cl_event*) {
  g_handed.push_back(mem);
  return ++g_driverCalls, CL_SUCCESS;
}
cl_int CL_API_CALL CountedCopyToImage(cl_command_queue, cl_mem src, cl_mem dst, size_t, const size_t*, const size_t*,
                                      cl_uint, const cl_event*, cl_event*) {
  g_handed.push_back(src);
  g_handed.push_back(dst);
  return ++g_driverCalls, CL_SUCCESS;
}
cl_mem CL_API_CALL CountedImage(cl_context, cl_mem_flags, const cl_image_format*, const cl_image_desc* desc, void*,
                                cl_int* status) {
  g_handed.push_back(desc->buffer);
  ++g_driverCalls;
  *status = CL_SUCCESS;
  return Fake<cl_mem>(0x7400);
}
cl_mem CL_API_CALL CountedImport(cl_context, cl_mem_flags, const cl_import_properties_arm*, void* memory, size_t,
                                 cl_int* status) {
  g_handed.push_back(memory);
  ++g_driverCalls;
  *status = CL_SUCCESS;
  return Fake<cl_mem>(0x7500);
}
cl_int CL_API_CALL CountedLaunch(cl_command_queue, cl_kernel, cl_uint, const size_t*, const size_t*, const size_t*,
                                 cl_uint, const cl_event*, cl_event*) {
  return ++g_driverCalls, CL_SUCCESS;
}
cl_int CL_API_CALL CountedSetKernelArg(cl_kernel, cl_uint, size_t, const void*) { return ++g_driverCalls, CL_SUCCESS; }
cl_int CL_API_CALL CountedBuild(cl_program, cl_uint, const cl_device_id*, const char*,
                                void(CL_CALLBACK*)(cl_program, void*), void*) {
  return ++g_driverCalls, CL_SUCCESS;
}

TEST(ProgramCommands, UnresolvedObjectsAreNeverPassedAsNull) {
  decltype(&CountedSetKernelArg) realSetKernelArg = nullptr;
  decltype(&CountedBuild) realBuild = nullptr;
  SlotOverride setKernelArg(COpenCL::ERow::clSetKernelArg, &CountedSetKernelArg, &realSetKernelArg);
  SlotOverride build(COpenCL::ERow::clBuildProgram, &CountedBuild, &realBuild);
  CPlayContext play;
  SetHandleEntry(play.m_mapHandle, 0x3000, Fake(0x3000), 0, EHandleKind::Context);
  SetHandleEntry(play.m_mapHandle, 0x2000, Fake(0x2000), 0, EHandleKind::Device);
  SetHandleEntry(play.m_mapHandle, 0x5000, Fake(0x5000), 0, EHandleKind::Program);
  SetHandleEntry(play.m_mapHandle, 0x6000, Fake(0x6000), 0, EHandleKind::Kernel);
  SetHandleEntry(play.m_mapHandle, 0x7000, Fake(0x7000), 0, EHandleKind::MemObject);
  SetHandleEntry(play.m_mapHandle, 0x7200, nullptr, 0, EHandleKind::MemObject);

  auto argument = [](u32 mem) -> TRef<CCommand> {
    auto* arg = new CCLSetKernelArg;
    arg->m_kernel = 0x6000;
    arg->m_index = 3;
    arg->m_size = 4;
    arg->m_clMem = mem;
    return TRef<CCommand>(arg);
  };
  auto building = [](u32 program, std::vector<u32> devices) -> TRef<CCommand> {
    auto* command = new CCLBuildProgram;
    command->m_program = program;
    command->m_kDeviceList = std::move(devices);
    return TRef<CCommand>(command);
  };
  struct Case {
    TRef<CCommand> command;
    const char* line;
  };
  const Case cases[] = {
      {argument(0x7100), "CCLSetKernelArg: clMem[3] is null"},  // never entered
      {argument(0x7200), "CCLSetKernelArg: clMem[3] is null"},  // entered without a live object
      {argument(0x3000), "CCLSetKernelArg: clMem[3] is null"},  // a context
      {building(0x5000, {0x2000, 0x2100}), "CCLBuildProgram: deviceIDs[1] is null"},
      {building(0x5000, {0x3000}), "CCLBuildProgram: deviceIDs[0] is null"},
      {building(0x6000, {0x2000}), "CCLBuildProgram: program is null"},
  };
  g_driverCalls = 0;
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.command->Run(ZQ_PROGRAM_ANY, &play), ZQ_ERR_HANDLE_UNRESOLVED) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_EQ(g_driverCalls, 0);
  // The same commands with their objects reach the driver.
  EXPECT_EQ(argument(0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(building(0x5000, {0x2000})->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(g_driverCalls, 2);
}

// Every command that resolves a memory object, given a key that names a
// context, a queue, a program, a kernel, an event or a bound fd (a memory
// object, for the fd lookup of an import).
TEST(ProgramCommands, MemoryObjectsOfAnotherKindAreNeverPassed) {
  using ERow = COpenCL::ERow;
  decltype(&CountedRead) realRead = nullptr;
  decltype(&CountedWrite) realWrite = nullptr;
  decltype(&CountedMap) realMap = nullptr;
  decltype(&CountedUnmap) realUnmap = nullptr;
  decltype(&CountedCopyToImage) realCopy = nullptr;
  decltype(&CountedImage) realImage = nullptr;
  decltype(&CountedImport) realImport = nullptr;
  decltype(&CountedSetKernelArg) realSetKernelArg = nullptr;
  decltype(&CountedLaunch) realLaunch = nullptr;
  SlotOverride read(ERow::clEnqueueReadBuffer, &CountedRead, &realRead);
  SlotOverride write(ERow::clEnqueueWriteBuffer, &CountedWrite, &realWrite);
  SlotOverride map(ERow::clEnqueueMapBuffer, &CountedMap, &realMap);
  SlotOverride unmap(ERow::clEnqueueUnmapMemObject, &CountedUnmap, &realUnmap);
  SlotOverride copy(ERow::clEnqueueCopyBufferToImage, &CountedCopyToImage, &realCopy);
  SlotOverride image(ERow::clCreateImage, &CountedImage, &realImage);
  SlotOverride import(ERow::clImportMemoryARM, &CountedImport, &realImport);
  SlotOverride setKernelArg(ERow::clSetKernelArg, &CountedSetKernelArg, &realSetKernelArg);
  SlotOverride launch(ERow::clEnqueueNDRangeKernel, &CountedLaunch, &realLaunch);

  CPlayContext play;
  int fd = 0;
  SetHandleEntry(play.m_mapHandle, 0x3000, Fake(0x3000), 0, EHandleKind::Context);
  SetHandleEntry(play.m_mapHandle, 0x1100, Fake(0x1100), 0, EHandleKind::CommandQueue);
  SetHandleEntry(play.m_mapHandle, 0x5000, Fake(0x5000), 0, EHandleKind::Program);
  SetHandleEntry(play.m_mapHandle, 0x6000, Fake(0x6000), 0, EHandleKind::Kernel);
  SetHandleEntry(play.m_mapHandle, 0x8000, Fake(0x8000), 0, EHandleKind::Event);
  SetHandleEntry(play.m_mapHandle, 0x9000, &fd, 0, EHandleKind::Fd);
  SetHandleEntry(play.m_mapHandle, 0x7000, Fake(0x7000), 0, EHandleKind::MemObject);
  SetHandleEntry(play.m_mapHandle, 0x7100, Fake(0x7100), 0, EHandleKind::MemObject);
  std::vector<u8> host(64);
  AddPointerRange(play.m_mapPointerRange, 0xA000, host.data(), static_cast<u32>(host.size()));

  auto transfer = [](auto* c, u32 mem) {
    c->m_cmdQueue = 0x1100;
    c->m_clMem = mem;
    c->m_cb = 16;
    c->m_ptr = 0xA000;
    return TRef<CCommand>(c);
  };
  auto mapping = [](u32 mem) {
    auto* c = new CCLEnqueueMapBuffer;
    c->m_cmdQueue = 0x1100;
    c->m_clMem = mem;
    c->m_cb = 16;
    c->m_ptr = 0xB000;
    return TRef<CCommand>(c);
  };
  auto unmapping = [](u32 mem) {
    auto* c = new CCLEnqueueUnmapMemObject;
    c->m_cmdQueue = 0x1100;
    c->m_clMem = mem;
    c->m_ptr = 0xA000;
    return TRef<CCommand>(c);
  };
  auto copying = [](u32 src, u32 dst) {
    auto* c = new CCLEnqueueCopyBufferToImage;
    c->m_command_queue = 0x1100;
    c->m_src_buffer = src;
    c->m_dst_image = dst;
    for (u32& r : c->m_region) r = 1;
    return TRef<CCommand>(c);
  };
  auto imaging = [](u32 buffer) {
    auto* c = new CCLCreateImage;
    c->m_context = 0x3000;
    c->m_image_format = {CL_RGBA, CL_FLOAT};
    c->m_image_desc.image_type = CL_MEM_OBJECT_IMAGE1D_BUFFER;
    c->m_image_desc.image_width = 1;
    c->m_image_desc.buffer = buffer;
    c->m_clMem = 0x7400;
    return TRef<CCommand>(c);
  };
  auto importing = [](u32 fdKey) {
    auto* c = new CCLImportMemory;
    c->m_context = 0x3000;
    c->m_kProperties = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0};
    c->m_memory = fdKey;
    c->m_size = 16;
    c->m_clMem = 0x7500;
    return TRef<CCommand>(c);
  };
  auto deviceCopy = [](u32 dst, u32 src) {
    auto* c = new CCLEnqueueMemoryCopy;
    c->m_cmdQueue = 0x1100;
    c->m_kernel = 0x6000;
    c->m_dstMem = dst;
    c->m_srcMem = src;
    c->m_copyLength = 4;
    for (u32& n : c->m_dimension) n = 1;
    return TRef<CCommand>(c);
  };
  // What each command does without its memory object: the transfers, maps
  // and the copy to an image stop with 21; an image over a buffer is asked
  // for without the buffer; a device copy and a dma-buf import skip their
  // driver call and succeed.
  struct Case {
    std::function<TRef<CCommand>(u32 key)> make;
    u32 result;
    const char* line;
    int driverCalls;
  };
  const Case cases[] = {
      {[&](u32 k) { return transfer(new CCLEnqueueReadBuffer, k); }, ZQ_ERR_HANDLE_UNRESOLVED,
       "CCLEnqueueReadBuffer: clMem is null", 0},
      {[&](u32 k) { return transfer(new CCLEnqueueWriteBuffer, k); }, ZQ_ERR_HANDLE_UNRESOLVED,
       "CCLEnqueueWriteBuffer: clMem is null", 0},
      {mapping, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMapBuffer: clMem is null", 0},
      {unmapping, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueUnmapMemObject: clMem is null", 0},
      {[&](u32 k) { return copying(k, 0x7100); }, ZQ_ERR_HANDLE_UNRESOLVED,
       "CCLEnqueueCopyBufferToImage: src_buffer is null", 0},
      {[&](u32 k) { return copying(0x7000, k); }, ZQ_ERR_HANDLE_UNRESOLVED,
       "CCLEnqueueCopyBufferToImage: dst_image is null", 0},
      {imaging, ZQ_OK, "CCLCreateImage: clmem(", 1},
      {[&](u32 k) { return deviceCopy(k, 0x7000); }, ZQ_OK, "CCLEnqueueMemoryCopy: dstMem(", 0},
      {[&](u32 k) { return deviceCopy(0x7000, k); }, ZQ_OK, "CCLEnqueueMemoryCopy: dstMem(", 0},
  };
  const void* const others[] = {Fake(0x3000), Fake(0x1100), Fake(0x5000), Fake(0x6000), Fake(0x8000), &fd};
  for (const Case& c : cases) {
    for (u32 key : {0x3000u, 0x1100u, 0x5000u, 0x6000u, 0x8000u, 0x9000u}) {
      const std::string what = std::string(c.line) + " for key " + P(key);
      g_driverCalls = 0;
      g_handed.clear();
      LogCapture log;
      EXPECT_EQ(c.make(key)->Run(ZQ_PROGRAM_ANY, &play), c.result) << what;
      EXPECT_TRUE(log.Contains(c.line)) << what;
      EXPECT_EQ(g_driverCalls, c.driverCalls) << what;
      for (const void* other : others) EXPECT_EQ(std::count(g_handed.begin(), g_handed.end(), other), 0) << what;
    }
  }
  // The fd lookup of a dma-buf import takes no object for an fd.
  for (u32 key : {0x3000u, 0x1100u, 0x5000u, 0x6000u, 0x8000u, 0x7000u}) {
    g_driverCalls = 0;
    LogCapture log;
    EXPECT_EQ(importing(key)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK) << P(key);
    EXPECT_TRUE(log.Contains("CCLImportMemory: fd((nil), -1) is null")) << P(key);
    EXPECT_EQ(g_driverCalls, 0) << P(key);
  }
  // With their own kinds the same commands reach the driver.
  g_driverCalls = 0;
  g_handed.clear();
  EXPECT_EQ(transfer(new CCLEnqueueReadBuffer, 0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(transfer(new CCLEnqueueWriteBuffer, 0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(mapping(0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(unmapping(0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(copying(0x7000, 0x7100)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(imaging(0x7000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  fd = 5;
  EXPECT_EQ(importing(0x9000)->Run(ZQ_PROGRAM_ANY, &play), ZQ_OK);
  EXPECT_EQ(g_driverCalls, 7);
  EXPECT_EQ(g_handed, (std::vector<const void*>{Fake(0x7000), Fake(0x7000), Fake(0x7000), Fake(0x7000), Fake(0x7000),
                                                Fake(0x7100), Fake(0x7000), &fd}));
}

TEST(BuildCommand, VersionDifferenceNamesBothStages) {
  EXPECT_EQ(CCLBuildProgram::DescribeVersionDifference({"OpenCL 3.0 a", "OpenCL 1.2 100%s"}, {"OpenCL 2.0 c"}),
            "CCLBuildProgram: the Device Version is different.\n"
            "\tRecord Stage...\n\t\tOpenCL 3.0 a\n\t\tOpenCL 1.2 100%s\n"
            "\tPlay Stage...\n\t\tOpenCL 2.0 c\n");
}

}  // namespace
