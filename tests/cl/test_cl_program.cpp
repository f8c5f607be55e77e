// The program, kernel and kernel-argument commands against the real driver:
// recorded on live objects, saved and loaded, replayed in a fresh play
// context, and the launch of the replayed kernel checked.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Config.h"
#include "Log.h"
#include "Program.h"
#include "cl/CLBuildProgram.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLCreateKernelsInProgram.h"
#include "cl/CLCreateProgramWithBinary.h"
#include "cl/CLCreateProgramWithSource.h"
#include "cl/CLSetKernelArg.h"
#include "cl/ContextGlobal.h"
#include "support/LiveCL.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "support/SlotOverride.h"

using namespace ZQ;

namespace {

// fill writes bias + VALUE + i through local memory; VALUE comes from the
// build options.
const char* const kSource =
    "__kernel void fill(__global int* out, int bias, __local int* scratch) {\n"
    "  size_t i = get_global_id(0);\n"
    "  scratch[get_local_id(0)] = bias + VALUE;\n"
    "  barrier(CLK_LOCAL_MEM_FENCE);\n"
    "  out[i] = scratch[get_local_id(0)] + (int)i;\n"
    "}\n"
    "__kernel void other(__global int* out) { out[0] = 1; }\n";
// kSource only compiles with this option, since VALUE is defined nowhere else. Replaying the build
// without its options would therefore fail. The 7 is repeated in Expected, so both must change
// together.
const char* const kOptions = "-DVALUE=7";
// Builds without options.
const char* const kPlainSource = "__kernel void plain(__global int* out) { out[0] = 2; }\n";
// Has to stay a multiple of kLocal: the launch passes both sizes, and 16 items make 4 groups of 4.
constexpr size_t kItems = 16;
// Sizes the work group and fill's scratch memory alike. Each item writes the slot of its local id,
// so a scratch argument smaller than kLocal ints would be overrun.
constexpr size_t kLocal = 4;
constexpr int kBias = 100;

// The g_real pointers receive the driver's own function when a SlotOverride puts a replacement
// into its slot, so a replacement may only call through while its override is in place. This build
// replacement never does.
decltype(&::clBuildProgram) g_realBuild = nullptr;
cl_int CL_API_CALL InvalidBinaryBuild(cl_program, cl_uint, const cl_device_id*, const char*,
                                      void(CL_CALLBACK*)(cl_program, void*), void*) {
  return CL_INVALID_BINARY;
}

// CL_DEVICE_VERSION answers g_version, or fails when it is null.
decltype(&::clGetDeviceInfo) g_realDeviceInfo = nullptr;
// Not owned: it points at a literal or at a string of the running test, so that text must live as
// long as the override may be asked.
const char* g_version = nullptr;
cl_int CL_API_CALL OtherVersion(cl_device_id device, cl_device_info name, size_t size, void* value,
                                size_t* sizeRet) {
  // Other device queries go to the driver, so the rest of the code under test sees the real
  // device.
  if (name != CL_DEVICE_VERSION) return g_realDeviceInfo(device, name, size, value, sizeRet);
  if (!g_version) return CL_INVALID_DEVICE;
  // Sizes of OpenCL text queries include the closing zero byte, so a text of 127 characters needs
  // 128 bytes.
  const size_t need = std::strlen(g_version) + 1;
  if (sizeRet) *sizeRet = need;
  // A buffer that is too small fails and is not filled in part, as with the driver's own query.
  // The length test with 127 and 128 characters rests on this.
  if (value && size < need) return CL_INVALID_VALUE;
  if (value) std::memcpy(value, g_version, need);
  return CL_SUCCESS;
}

// The program query of g_failingInfo fails.
decltype(&::clGetProgramInfo) g_realProgramInfo = nullptr;
// 0 matches none of the program queries, so every query passes; tests set it back to 0 when they
// are done with it.
cl_program_info g_failingInfo = 0;
cl_int CL_API_CALL FailingProgramInfo(cl_program program, cl_program_info name, size_t size, void* value,
                                      size_t* sizeRet) {
  if (name == g_failingInfo) return CL_INVALID_VALUE;
  return g_realProgramInfo(program, name, size, value, sizeRet);
}

// The real creation, then a refusal of the first binary in its status.
decltype(&::clCreateProgramWithBinary) g_realCreateBinary = nullptr;
cl_program CL_API_CALL RefusedFirstBinary(cl_context context, cl_uint count, const cl_device_id* devices,
                                          const size_t* lengths, const unsigned char** binaries, cl_int* status,
                                          cl_int* errcode) {
  cl_program program = g_realCreateBinary(context, count, devices, lengths, binaries, status, errcode);
  // The call itself still returns a program and a success code; only the status entry tells of the
  // refusal. A caller looking at the error code alone would take the program for good.
  if (status && count > 0) status[0] = CL_INVALID_BINARY;
  return program;
}

// The parameter queries and argument calls that reach the driver.
decltype(&::clGetKernelArgInfo) g_realArgInfo = nullptr;
// Shared by all tests and never reset by the replacements, so a test clears it before it counts.
int g_argInfoQueries = 0;
bool g_argInfoAvailable = true;
cl_int CL_API_CALL CountedArgInfo(cl_kernel kernel, cl_uint index, cl_kernel_arg_info name, size_t size, void* value,
                                  size_t* sizeRet) {
  // Counted before the refusal, so queries answered as not available are included. The check for
  // one query per kernel needs this.
  ++g_argInfoQueries;
  if (!g_argInfoAvailable) return CL_KERNEL_ARG_INFO_NOT_AVAILABLE;
  return g_realArgInfo(kernel, index, name, size, value, sizeRet);
}
decltype(&::clSetKernelArg) g_realSetArg = nullptr;
int g_setArgs = 0;
cl_int CL_API_CALL CountedSetArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
  // Counts the calls that get as far as the driver slot; a command that gives up earlier leaves
  // the number unchanged.
  ++g_setArgs;
  return g_realSetArg(kernel, index, size, value);
}

decltype(&::clCreateKernel) g_realCreateKernel = nullptr;
// The only way to a kernel that was replayed without a recorded handle, since no entry of the play
// context leads to it.
cl_kernel g_lastKernel = nullptr;
cl_kernel CL_API_CALL CapturedKernel(cl_program program, const char* name, cl_int* errcode) {
  g_lastKernel = g_realCreateKernel(program, name, errcode);
  return g_lastKernel;
}

// Fixture that keeps two sides apart. The Live helpers create real objects and record the commands
// for them, SavedAndLoaded passes the commands through the stream, and FreshPlay gives the context
// they are replayed in. Launch then finds the replayed kernel under its recorded value and runs
// it, and Expected holds the numbers it must produce.
class ProgramCommands : public LiveCL {
 protected:
  void TearDown() override {
    for (cl_kernel kernel : m_kernels) COpenCL::clReleaseKernel(kernel);
    for (cl_program program : m_programs) COpenCL::clReleaseProgram(program);
    for (cl_mem mem : m_buffers) {
      // CContextGlobal outlives the test, while the driver may hand out the same pointer again.
      // The buffer is therefore taken out of it before the driver releases the object.
      CContextGlobal::GetInstance().ReleaseMemObject(mem);
      COpenCL::clReleaseMemObject(mem);
    }
  }

  // A play context that knows the live context and device under the
  // values a recording in this process saw.
  static std::unique_ptr<CPlayContext> FreshPlay(cl_context context = s_context) {
    auto play = std::make_unique<CPlayContext>();
    // The key is the value seen at recording, here the live pointer as a 32-bit number, and the
    // entry is the object to use at play. With another context passed in, the key stays that of
    // s_context, so the recorded commands run unchanged in the new context.
    SetHandleEntry(play->m_mapHandle, ZQ::Recorded(s_context), context, 0);
    SetHandleEntry(play->m_mapHandle, ZQ::Recorded(s_device), s_device, 0);
    return play;
  }

  // The record stage of a program made from kSource.
  cl_program LiveProgram(CCLCreateProgramWithSource& command, const char* source = kSource) {
    cl_int status = CL_SUCCESS;
    cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    m_programs.push_back(program);
    // Recorded after the driver call, because the command needs the program the driver returned.
    // Null lengths mean that the source ends at its zero byte.
    command.Record(s_context, 1, &source, nullptr, program);
    return program;
  }

  cl_program LiveBuiltProgram(CCLCreateProgramWithSource& create, CCLBuildProgram& build) {
    cl_program program = LiveProgram(create);
    EXPECT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, kOptions, nullptr, nullptr), CL_SUCCESS);
    // A result of 0 also says that the version of the program's device could be read, since Record
    // answers an error where that query fails.
    EXPECT_EQ(build.Record(program, 1, &s_device, kOptions), 0u);
    return program;
  }

  cl_kernel LiveKernel(cl_program program, const char* name) {
    cl_int status = CL_SUCCESS;
    cl_kernel kernel = COpenCL::clCreateKernel(program, name, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    // Hands the kernel to TearDown; tests must not release it themselves.
    m_kernels.push_back(kernel);
    return kernel;
  }

  // A buffer can only be used with queues and kernels of its own context, so the test that replays
  // into a second context passes that one.
  cl_mem LiveBuffer(cl_context context = s_context) {
    cl_int status = CL_SUCCESS;
    cl_mem mem = COpenCL::clCreateBuffer(context, CL_MEM_READ_WRITE, kItems * sizeof(int), nullptr, &status);
    EXPECT_EQ(status, CL_SUCCESS);
    m_buffers.push_back(mem);
    return mem;
  }

  // The record of fill's three arguments, with out entered as a memory
  // object of the recording as the buffer command enters it.
  void RecordFillArgs(CProgram& program, cl_kernel kernel, cl_mem out) {
    // Has to come before the record of argument 0. The check below expects the command to hold the
    // handle in m_clMem, as a memory object to be resolved at play, not merely as raw bytes.
    CContextGlobal::GetInstance().EnterMemObject(out);
    auto* buffer = new CCLSetKernelArg;
    buffer->Record(kernel, 0, sizeof(out), &out);
    EXPECT_EQ(buffer->m_clMem, ZQ::Recorded(out));
    auto* bias = new CCLSetKernelArg;
    // A plain scalar: its bytes are the value, and nothing has to be resolved at play.
    bias->Record(kernel, 1, sizeof(kBias), &kBias);
    auto* scratch = new CCLSetKernelArg;
    // A size without a value asks for local memory, here 4 ints or 16 bytes per work group.
    scratch->Record(kernel, 2, kLocal * sizeof(int), nullptr);
    program.AttachCommand(buffer);
    program.AttachCommand(bias);
    program.AttachCommand(scratch);
  }

  // Launches the live kernel found under its recorded handle and reads out.
  static std::vector<int> Launch(const CPlayContext& play, u32 kernel, cl_command_queue queue, cl_mem out) {
    // The recorded value is looked up, never used as a pointer: at play it stands for a different
    // object.
    cl_kernel live = ResolveHandle<cl_kernel>(play.m_mapHandle, kernel);
    EXPECT_NE(live, nullptr);
    const size_t global = kItems;
    const size_t local = kLocal;
    EXPECT_EQ(COpenCL::clEnqueueNDRangeKernel(queue, live, 1, nullptr, &global, &local, 0, nullptr, nullptr),
              CL_SUCCESS);
    // Starts at -1, which fill never writes with this bias, so an item left unread shows up in the
    // comparison.
    std::vector<int> values(kItems, -1);
    // The blocking read waits for the launch on this in-order queue, so the values are complete on
    // return.
    EXPECT_EQ(COpenCL::clEnqueueReadBuffer(queue, out, CL_TRUE, 0, kItems * sizeof(int), values.data(), 0, nullptr,
                                           nullptr),
              CL_SUCCESS);
    return values;
  }

  static std::vector<int> Expected() {
    std::vector<int> values(kItems);
    // Follows from fill: bias 100, VALUE 7 and the item's global id, so 107 for item 0 and 122 for
    // item 15.
    for (size_t i = 0; i < kItems; ++i) values[i] = kBias + 7 + static_cast<int>(i);
    return values;
  }

  static TRef<CProgram> SavedAndLoaded(CProgram& program) {
    // May come back null after a failed load. The expectation only notes it, so callers assert on
    // the result before they use it.
    TRef<CProgram> loaded = LoadFirst<CProgram>(SaveOne(&program));
    EXPECT_TRUE(loaded);
    EXPECT_EQ(loaded ? loaded->GetCommandCount() : 0u, program.GetCommandCount());
    return loaded;
  }

  // Objects of the recording side and buffers made for a test, released in TearDown. Programs and
  // kernels created by a replay are not listed here; tests release those through their entries.
  std::vector<cl_kernel> m_kernels;
  std::vector<cl_program> m_programs;
  std::vector<cl_mem> m_buffers;
};

TEST_F(ProgramCommands, RecordedSourceReplaysAndTheKernelRuns) {
  TRef<CProgram> recorded(new CProgram);
  auto* create = new CCLCreateProgramWithSource;
  auto* build = new CCLBuildProgram;
  // The commands are attached while still empty and recorded afterwards; the program refers to the
  // same objects, so it saves what Record put in later.
  recorded->AttachCommand(create);
  recorded->AttachCommand(build);
  cl_program program = LiveBuiltProgram(*create, *build);
  ASSERT_EQ(build->m_deviceCLVersion.size(), 1u);
  // OpenCL prescribes that the version text starts with these 7 characters, so this holds for any
  // driver.
  EXPECT_EQ(build->m_deviceCLVersion[0].compare(0, 7, "OpenCL "), 0) << build->m_deviceCLVersion[0];
  EXPECT_EQ(build->m_kDeviceList, std::vector<u32>{ZQ::Recorded(s_device)});
  cl_kernel kernel = LiveKernel(program, "fill");
  auto* createKernel = new CCLCreateKernel;
  createKernel->Record(program, "fill", kernel);
  recorded->AttachCommand(createKernel);
  cl_mem recordedOut = LiveBuffer();
  RecordFillArgs(*recorded, kernel, recordedOut);

  TRef<CProgram> loaded = SavedAndLoaded(*recorded);
  ASSERT_TRUE(loaded);
  std::unique_ptr<CPlayContext> play = FreshPlay();
  cl_mem out = LiveBuffer();
  // The recorded program has no buffer command, so the test enters the output buffer itself. It is
  // a different buffer from recordedOut, which proves that the argument was resolved and not
  // passed on as recorded.
  SetHandleEntry(play->m_mapHandle, ZQ::Recorded(recordedOut), out, 0);
  // A second run with the same play context replaces every entry it made.
  for (int run = 0; run < 2; ++run) {
    ASSERT_EQ(loaded->Run(ZQ_PROGRAM_ANY, play.get()), 0u) << run;
    const SHandleEntry* entry = FindHandleEntry(play->m_mapHandle, ZQ::Recorded(kernel), EHandleKind::Kernel);
    ASSERT_NE(entry, nullptr);
    // Still 1 after the second run: the entry is replaced, and the references do not add up.
    EXPECT_EQ(entry->refs, 1);
    EXPECT_EQ(Launch(*play, ZQ::Recorded(kernel), s_queue, out), Expected()) << run;
    cl_program livePlay = ResolveHandle<cl_program>(play->m_mapHandle, ZQ::Recorded(program));
    cl_kernel liveKernel = ResolveHandle<cl_kernel>(play->m_mapHandle, ZQ::Recorded(kernel));
    // The recorded program is still alive, so a newly created one cannot have the same pointer.
    // Equality would mean that the replay fell back on the recorded object.
    EXPECT_NE(livePlay, program);
    EXPECT_STREQ(CContextGlobal::GetInstance().GetProgramOptions(livePlay), kOptions);
    EXPECT_STREQ(CContextGlobal::GetInstance().GetKernelName(liveKernel), "fill");
    // Released in each round, because the next run replaces the entries and with them the only way
    // to these objects.
    COpenCL::clReleaseKernel(liveKernel);
    COpenCL::clReleaseProgram(livePlay);
  }
}

TEST_F(ProgramCommands, BinariesOfTheRecordedProgramReplayInANewContext) {
  CCLCreateProgramWithSource source;
  TRef<CProgram> recorded(new CProgram);
  auto* build = new CCLBuildProgram;
  cl_program program = LiveBuiltProgram(source, *build);
  auto* binary = new CCLCreateProgramWithBinary;
  // Needs the program already built, since a driver has binaries to give only after the build. The
  // source command itself is not attached: the binary command takes its place in the recorded
  // program.
  ASSERT_EQ(source.ToBinaryCommand(*binary), 0u);
  // The binary command keeps the recorded context and program values of the source command. Thanks
  // to that the build and kernel commands, recorded against the source program, find the program
  // made from the binary.
  EXPECT_EQ(binary->m_context, source.m_context);
  EXPECT_EQ(binary->m_program, source.m_program);
  EXPECT_EQ(binary->m_kDeviceList, std::vector<u32>{ZQ::Recorded(s_device)});
  ASSERT_EQ(binary->m_binaries.size(), 1u);
  EXPECT_FALSE(binary->m_binaries[0].empty());
  recorded->AttachCommand(binary);
  // The build stays in the recording, because a program created from a binary also has to be built
  // before kernels can be made from it.
  recorded->AttachCommand(build);
  cl_kernel kernel = LiveKernel(program, "fill");
  auto* createKernel = new CCLCreateKernel;
  createKernel->Record(program, "fill", kernel);
  recorded->AttachCommand(createKernel);
  cl_mem recordedOut = LiveBuffer();
  RecordFillArgs(*recorded, kernel, recordedOut);
  TRef<CProgram> loaded = SavedAndLoaded(*recorded);
  ASSERT_TRUE(loaded);

  cl_int status = CL_SUCCESS;
  cl_context context = COpenCL::clCreateContext(nullptr, 1, &s_device, nullptr, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  cl_command_queue queue = COpenCL::clCreateCommandQueue(context, s_device, 0, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  {
    // Context and output are those of the second context, while the keys are still the values seen
    // in the first.
    std::unique_ptr<CPlayContext> play = FreshPlay(context);
    cl_mem out = LiveBuffer(context);
    SetHandleEntry(play->m_mapHandle, ZQ::Recorded(recordedOut), out, 0);
    ASSERT_EQ(loaded->Run(ZQ_PROGRAM_ANY, play.get()), 0u);
    EXPECT_EQ(Launch(*play, ZQ::Recorded(kernel), queue, out), Expected());
    COpenCL::clReleaseKernel(ResolveHandle<cl_kernel>(play->m_mapHandle, ZQ::Recorded(kernel)));
    COpenCL::clReleaseProgram(ResolveHandle<cl_program>(play->m_mapHandle, ZQ::Recorded(program)));
    COpenCL::clReleaseMemObject(out);
    // The buffer was released just above and is the last one added, so its entry is removed here;
    // otherwise TearDown would release it a second time.
    m_buffers.pop_back();
  }
  COpenCL::clReleaseCommandQueue(queue);
  COpenCL::clReleaseContext(context);
}

TEST_F(ProgramCommands, ToBinaryCommandNeedsAProgramItCanQuery) {
  // Held by count: the stream of SaveOne takes and drops a reference.
  TRef<CCLCreateProgramWithSource> held(new CCLCreateProgramWithSource);
  CCLCreateProgramWithSource& source = *held;
  LiveProgram(source, kPlainSource);
  // No device list means all devices of the program. The build makes the later failures come from
  // the replaced queries and not from a missing binary.
  ASSERT_EQ(COpenCL::clBuildProgram(source.m_liveProgram, 0, nullptr, nullptr, nullptr, nullptr), CL_SUCCESS);
  // A loaded command names a program of another process.
  TRef<CCLCreateProgramWithSource> loaded = LoadFirst<CCLCreateProgramWithSource>(SaveOne(held.get()));
  ASSERT_TRUE(loaded);
  CCLCreateProgramWithSource unrecorded;
  // Both cases lack a live program but print different values: the unrecorded command prints 0,
  // the loaded one the value it was saved with. A nonzero m_program is thus not enough to query
  // the driver.
  const std::pair<CCLCreateProgramWithSource*, std::string> nulls[] = {
      {&unrecorded, "CCLCreateProgramWithSource: m_program(" + Format("%p", RecordedAsPointer(0)) + ") is null"},
      {loaded.get(), "CCLCreateProgramWithSource: m_program(" + Format("%p", RecordedAsPointer(source.m_program)) +
                         ") is null"},
  };
  for (const auto& c : nulls) {
    CCLCreateProgramWithBinary out;
    // A marker that must survive: on failure the target command is left as it was.
    out.m_program = 0x77;
    LogCapture log;
    EXPECT_EQ(c.first->ToBinaryCommand(out), ZQ_ERR_PROGRAM_QUERY);
    EXPECT_TRUE(log.Contains(c.second)) << c.second;
    EXPECT_EQ(out.m_program, 0x77u);
  }

  const std::pair<cl_program_info, const char*> queries[] = {
      {CL_PROGRAM_NUM_DEVICES, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_NUM_DEVICES is fail(-30)"},
      {CL_PROGRAM_DEVICES, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_DEVICES is fail(-30)"},
      {CL_PROGRAM_BINARY_SIZES, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_BINARY_SIZES is fail(-30)"},
      {CL_PROGRAM_BINARIES, "CCLCreateProgramWithSource: clGetProgramInfo CL_PROGRAM_BINARIES is fail(-30)"},
  };
  // Put in place only now, after the two commands without a live program; each round then makes
  // one kind of query fail and lets the others through.
  SlotOverride info(COpenCL::ERow::clGetProgramInfo, &FailingProgramInfo, &g_realProgramInfo);
  for (const auto& c : queries) {
    g_failingInfo = c.first;
    CCLCreateProgramWithBinary out;
    out.m_program = 0x77;
    LogCapture log;
    EXPECT_EQ(source.ToBinaryCommand(out), ZQ_ERR_PROGRAM_QUERY) << c.second;
    EXPECT_TRUE(log.Contains(c.second)) << c.second;
    EXPECT_EQ(out.m_program, 0x77u);
    // Also holds when the binaries query is the one that fails, although devices and sizes could
    // be read by then: the target is filled only once everything is known.
    EXPECT_TRUE(out.m_kDeviceList.empty() && out.m_binaries.empty());
  }
  g_failingInfo = 0;
}

TEST_F(ProgramCommands, DriverRefusalsAnswer25AndEnterNothing) {
  CCLCreateProgramWithSource create;
  CCLBuildProgram build;
  cl_program program = LiveBuiltProgram(create, build);
  cl_kernel kernel = LiveKernel(program, "fill");
  std::unique_ptr<CPlayContext> play = FreshPlay();
  // Freely chosen recorded values for live objects. The commands below can resolve their program
  // or kernel, so each refusal comes from the driver and not from a missing entry.
  SetHandleEntry(play->m_mapHandle, 0x5000, program, 0);
  SetHandleEntry(play->m_mapHandle, 0x6000, kernel, 0);

  CCLCreateProgramWithSource empty;
  // OpenCL refuses a source count of 0 with CL_INVALID_VALUE, which is the -30 expected below.
  empty.Record(s_context, 0, nullptr, nullptr, Recorded<cl_program>(0x5100));
  CCLCreateProgramWithBinary garbage;
  const std::vector<unsigned char> junk(64, 0x5a);
  const unsigned char* junkList[] = {junk.data()};
  const size_t junkSize = junk.size();
  garbage.Record(s_context, 1, &s_device, &junkSize, junkList, Recorded<cl_program>(0x5200));
  CCLCreateProgramWithSource broken;
  broken.m_context = ZQ::Recorded(s_context);
  broken.m_program = 0x5300;
  broken.m_kSources = {"__kernel void broken( {"};
  // Creating a program does not compile it, so the malformed source is accepted here and enters
  // 0x5300. The error only appears when brokenBuild runs.
  ASSERT_EQ(broken.Run(ZQ_PROGRAM_ANY, play.get()), 0u);
  CCLBuildProgram brokenBuild;
  brokenBuild.m_program = 0x5300;
  CCLCreateKernel undefined;
  undefined.Record(Recorded<cl_program>(0x5000), "no_such_kernel", Recorded<cl_kernel>(0x6100));
  CCLCreateKernelsInProgram tooFew;
  // kSource defines two kernels, fill and other, so room for one is refused with CL_INVALID_VALUE.
  cl_kernel one[] = {Recorded<cl_kernel>(0x6200)};
  tooFew.Record(Recorded<cl_program>(0x5000), 1, one);
  CCLSetKernelArg pastTheEnd;
  const int value = 1;
  // fill takes arguments 0 to 2, so index 9 is refused with CL_INVALID_ARG_INDEX, -49.
  pastTheEnd.Record(Recorded<cl_kernel>(0x6000), 9, sizeof(value), &value);

  struct Case {
    CCommand* command;
    // The recorded handle that must have no entry after the refusal; 0 for commands that create no
    // object.
    u32 unentered;
    const char* line;
  } cases[] = {
      {&empty, 0x5100, "CCLCreateProgramWithSource: clCreateProgramWithSource is fail(-30)"},
      {&garbage, 0x5200, "CCLCreateProgramWithBinary: clCreateProgramWithBinary is fail(-42)"},
      {&brokenBuild, 0, "CCLBuildProgram: clBuildProgram is failed(-11)"},
      {&undefined, 0x6100, "CCLCreateKernel: clCreateKernel is fail(-46)"},
      {&tooFew, 0x6200, "CCLCreateKernelsInProgram: clCreateKernelsInProgram is fail(-30)"},
      {&pastTheEnd, 0, "CCLSetKernelArg: clSetKernelArg is fail(-49)"},
  };
  for (const Case& c : cases) {
    LogCapture log;
    EXPECT_EQ(c.command->Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_CL_CALL) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    // The device versions are compared only when a build fails with CL_INVALID_BINARY. The -11 of
    // the broken build, and the -42 that comes from creating a program, must not lead there.
    EXPECT_FALSE(log.Contains("Device Version is different")) << c.line;
    if (c.unentered) {
      EXPECT_EQ(play->m_mapHandle.count(c.unentered), 0u) << c.line;
    }
  }
  LogCapture log;
  // Run once more to check the detail line. The value is a plain int, so the memory handle prints
  // as null while the buffer pointer is the command's own copy of the bytes.
  pastTheEnd.Run(ZQ_PROGRAM_ANY, play.get());
  EXPECT_TRUE(log.Contains(Format("CCLSetKernelArg: kernel(%p, %p), index(9), size(%d), m_clMem(%p), m_kBuffer(%p)",
                                  RecordedAsPointer(0x6000), static_cast<void*>(kernel),
                                  static_cast<int>(sizeof(value)), RecordedAsPointer(0),
                                  static_cast<const void*>(pastTheEnd.m_kBuffer.data()))));
  COpenCL::clReleaseProgram(ResolveHandle<cl_program>(play->m_mapHandle, 0x5300));
}

TEST_F(ProgramCommands, InvalidBinaryBuildComparesTheDeviceVersions) {
  CCLCreateProgramWithSource create;
  CCLBuildProgram build;
  cl_program program = LiveBuiltProgram(create, build);
  std::unique_ptr<CPlayContext> play = FreshPlay();
  // No creation command is replayed here, so the build's recorded program is entered by hand,
  // pointing at the live program itself.
  SetHandleEntry(play->m_mapHandle, build.m_program, program, 0);
  const std::vector<std::string> recorded = build.m_deviceCLVersion;
  ASSERT_EQ(recorded.size(), 1u);

  SlotOverride refuse(COpenCL::ERow::clBuildProgram, &InvalidBinaryBuild, &g_realBuild);
  {
    LogCapture log;
    // The recorded version was read from this same device, so the comparison finds no difference
    // and only the driver's error is left to report.
    EXPECT_EQ(build.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLBuildProgram: clBuildProgram is failed(-42)"));
    EXPECT_FALSE(log.Contains("Device Version is different"));
  }
  SlotOverride version(COpenCL::ERow::clGetDeviceInfo, &OtherVersion, &g_realDeviceInfo);
  {
    // The percent sign reaches the log unchanged: the text is data.
    g_version = "OpenCL 9.9 fake 100%d";
    LogCapture log;
    EXPECT_EQ(build.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_CL_CALL);
    // A differing version only adds to the log; the result is still that of the failed driver
    // call.
    EXPECT_TRUE(log.Contains(CCLBuildProgram::DescribeVersionDifference(recorded, {g_version})));
  }
  {
    g_version = nullptr;
    LogCapture log;
    // When the current version cannot be read at all, that failure replaces the driver's: 26 in
    // place of 25.
    EXPECT_EQ(build.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_DEVICE_MISMATCH);
    EXPECT_TRUE(log.Contains("CCLBuildProgram: GetDeviceCLVersion() is failed(26)"));
  }
  SlotOverride info(COpenCL::ERow::clGetProgramInfo, &FailingProgramInfo, &g_realProgramInfo);
  // g_version is still null, but the devices of the program are asked for before their versions.
  // The first failure decides, so the result is 24 and not 26.
  g_failingInfo = CL_PROGRAM_DEVICES;
  {
    LogCapture log;
    EXPECT_EQ(build.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_PROGRAM_QUERY);
    EXPECT_TRUE(log.Contains("CCLBuildProgram: clGetProgramInfo CL_PROGRAM_DEVICES is failed(-30)"));
    EXPECT_TRUE(log.Contains("CCLBuildProgram: GetDeviceCLVersion() is failed(24)"));
  }
  g_failingInfo = 0;
}

TEST_F(ProgramCommands, BuildRecordKeepsWhatTheDeviceQueriesGave) {
  CCLCreateProgramWithSource create;
  cl_program program = LiveProgram(create, kPlainSource);
  {
    SlotOverride version(COpenCL::ERow::clGetDeviceInfo, &OtherVersion, &g_realDeviceInfo);
    g_version = nullptr;
    CCLBuildProgram build;
    LogCapture log;
    // No devices are passed in, yet a version is looked up: Record takes the devices from the
    // program. A failed query leaves no half-filled version list behind.
    EXPECT_EQ(build.Record(program, 0, nullptr, nullptr), ZQ_ERR_DEVICE_MISMATCH);
    EXPECT_TRUE(log.Contains("CCLBuildProgram::Record: GetDeviceCLVersion() is failed(26)"));
    EXPECT_TRUE(build.m_deviceCLVersion.empty());
    EXPECT_FALSE(log.Contains("options("));
  }
  {
    // The text is read into 128 bytes: 127 characters fit, 128 do not.
    SlotOverride version(COpenCL::ERow::clGetDeviceInfo, &OtherVersion, &g_realDeviceInfo);
    for (size_t length : {size_t{127}, size_t{128}}) {
      // The prefix "OpenCL 2.0 " has 11 characters, so the whole text has exactly the wanted
      // length. With its zero byte that makes 128 bytes in the first round and 129 in the second.
      const std::string text = "OpenCL 2.0 " + std::string(length - 11, 'v');
      g_version = text.c_str();
      CCLBuildProgram build;
      const bool fits = length < 128;
      EXPECT_EQ(build.Record(program, 0, nullptr, nullptr), fits ? 0u : ZQ_ERR_DEVICE_MISMATCH) << length;
      EXPECT_EQ(build.m_deviceCLVersion, fits ? std::vector<std::string>{text} : std::vector<std::string>{})
          << length;
    }
    // The last text is gone with its loop iteration, so the pointer is cleared before anything
    // else can read through it.
    g_version = nullptr;
  }
  // Without options the driver gets NULL and the options entered are empty.
  CCLBuildProgram build;
  LogCapture log;
  EXPECT_EQ(build.Record(program, 0, nullptr, nullptr), 0u);
  EXPECT_TRUE(log.Contains("CCLBuildProgram: the CL Device Version is " + build.m_deviceCLVersion.at(0)));
  std::unique_ptr<CPlayContext> play = FreshPlay();
  SetHandleEntry(play->m_mapHandle, build.m_program, program, 0);
  // Entered first so that the check means something: a replayed build without options has to
  // overwrite the old text, not leave it.
  CContextGlobal::GetInstance().SetProgramOptions(program, "stale");
  EXPECT_EQ(build.Run(ZQ_PROGRAM_ANY, play.get()), 0u);
  EXPECT_STREQ(CContextGlobal::GetInstance().GetProgramOptions(program), "");
}

TEST_F(ProgramCommands, ARefusedBinaryStatusEntersNothing) {
  CCLCreateProgramWithSource source;
  CCLBuildProgram build;
  LiveBuiltProgram(source, build);
  CCLCreateProgramWithBinary binary;
  // Done while the creation slot still leads to the driver; only the replay below meets the
  // refusal.
  ASSERT_EQ(source.ToBinaryCommand(binary), 0u);
  std::unique_ptr<CPlayContext> play = FreshPlay();
  SlotOverride refuse(COpenCL::ERow::clCreateProgramWithBinary, &RefusedFirstBinary, &g_realCreateBinary);
  LogCapture log;
  EXPECT_EQ(binary.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLCreateProgramWithBinary: clCreateProgramWithBinary binary_status[0] is fail(-42)"));
  // Had the program been entered, later commands would resolve the handle of a program whose
  // creation is reported as failed.
  EXPECT_EQ(play->m_mapHandle.count(binary.m_program), 0u);
}

TEST_F(ProgramCommands, KernelsInProgramAreEnteredByPosition) {
  CCLCreateProgramWithSource create;
  CCLBuildProgram build;
  cl_program program = LiveBuiltProgram(create, build);
  cl_kernel recorded[2] = {};
  ASSERT_EQ(COpenCL::clCreateKernelsInProgram(program, 2, recorded, nullptr), CL_SUCCESS);
  // Hands both kernels to TearDown, since they were not made through LiveKernel.
  m_kernels.assign(recorded, recorded + 2);
  std::unique_ptr<CPlayContext> play = FreshPlay();
  SetHandleEntry(play->m_mapHandle, ZQ::Recorded(program), program, 0);

  // Asks the driver for the name, not the name tables kept by the code under test, so the
  // comparison is independent of them. One byte less than the array is offered, which leaves a
  // closing zero.
  auto nameOf = [](cl_kernel kernel) {
    char name[64] = {};
    COpenCL::clGetKernelInfo(kernel, CL_KERNEL_FUNCTION_NAME, sizeof(name) - 1, name, nullptr);
    return std::string(name);
  };
  CCLCreateKernelsInProgram all;
  all.Record(program, 2, recorded);
  ASSERT_EQ(all.Run(ZQ_PROGRAM_ANY, play.get()), 0u);
  for (cl_kernel kernel : recorded) {
    cl_kernel live = ResolveHandle<cl_kernel>(play->m_mapHandle, ZQ::Recorded(kernel));
    ASSERT_NE(live, nullptr);
    EXPECT_NE(live, kernel);
    // The recorded handles carry no names, so position is all that links them to the new kernels.
    // If the driver's order and the recorded order were mixed up, fill would be found under the
    // handle of other.
    EXPECT_EQ(nameOf(live), nameOf(kernel));
    COpenCL::clReleaseKernel(live);
  }

  // A count query creates nothing; a recorded 0 enters nothing in its place.
  CPlayContext fresh;
  SetHandleEntry(fresh.m_mapHandle, ZQ::Recorded(program), program, 0);
  CCLCreateKernelsInProgram count;
  // A null array asks only for the number of kernels, so the single entry left below is the
  // program.
  count.Record(program, 2, nullptr);
  EXPECT_EQ(count.Run(ZQ_PROGRAM_ANY, &fresh), 0u);
  EXPECT_EQ(fresh.m_mapHandle.size(), 1u);
  // The second handle is 0. The first must still be entered under its own value, giving 2 entries
  // together with the program.
  cl_kernel partly[2] = {recorded[0], nullptr};
  CCLCreateKernelsInProgram someZero;
  someZero.Record(program, 2, partly);
  EXPECT_EQ(someZero.Run(ZQ_PROGRAM_ANY, &fresh), 0u);
  EXPECT_EQ(fresh.m_mapHandle.size(), 2u);
  COpenCL::clReleaseKernel(ResolveHandle<cl_kernel>(fresh.m_mapHandle, ZQ::Recorded(recorded[0])));
}

TEST_F(ProgramCommands, CreateKernelNamesTheLiveKernelAlsoWithoutAHandle) {
  CCLCreateProgramWithSource create;
  CCLBuildProgram build;
  cl_program program = LiveBuiltProgram(create, build);
  std::unique_ptr<CPlayContext> play = FreshPlay();
  SetHandleEntry(play->m_mapHandle, 0x5000, program, 0);
  // Taken after the program is entered, so any growth would come from the kernel command. Its
  // recorded kernel is null, and an entry under 0 would make a null handle resolvable.
  const size_t entries = play->m_mapHandle.size();

  // The binding's trace hook sees the replayed creation too.
  COpenCL::SetTraceMarkerPathForTest("/dev/null");
  // The flags have to be set before InstallHooks, which acts on them. Both steps are repeated with
  // 0 after the run, so later tests find the slots without this hook.
  CConfig::GetInstance().m_controlFlags.store(2);
  COpenCL::GetInstance().InstallHooks();
  // Comes after InstallHooks, so that the replacement sits on top of the hooked slot and calls it
  // as the real function. The other way round, the order of the two would change.
  SlotOverride capture(COpenCL::ERow::clCreateKernel, &CapturedKernel, &g_realCreateKernel);
  CCLCreateKernel kernel;
  kernel.Record(Recorded<cl_program>(0x5000), "other", nullptr);
  EXPECT_EQ(kernel.Run(ZQ_PROGRAM_ANY, play.get()), 0u);
  CConfig::GetInstance().m_controlFlags.store(0);
  COpenCL::GetInstance().InstallHooks();
  COpenCL::SetTraceMarkerPathForTest(nullptr);

  ASSERT_NE(g_lastKernel, nullptr);
  // No entry leads to this kernel, so it is handed to TearDown here.
  m_kernels.push_back(g_lastKernel);
  EXPECT_EQ(play->m_mapHandle.size(), entries);
  // The name is kept in two places, by the play side in CContextGlobal and by the trace hook in
  // COpenCL; each must know the kernel although it has no recorded handle.
  EXPECT_STREQ(CContextGlobal::GetInstance().GetKernelName(g_lastKernel), "other");
  EXPECT_STREQ(COpenCL::GetKernelName(g_lastKernel), "other");
}

TEST_F(ProgramCommands, KernelArgumentsAtPlay) {
  CCLCreateProgramWithSource create;
  CCLBuildProgram build;
  cl_program program = LiveBuiltProgram(create, build);
  cl_kernel kernel = LiveKernel(program, "fill");
  cl_mem out = LiveBuffer();
  std::unique_ptr<CPlayContext> play = FreshPlay();
  SetHandleEntry(play->m_mapHandle, 0x6000, kernel, 0);
  SetHandleEntry(play->m_mapHandle, 0x7000, out, 0);

  auto memory = [](u32 size, u32 mem) {
    auto arg = std::make_unique<CCLSetKernelArg>();
    // The fields are set directly and not through Record, because Record in this process would
    // only give handles of the native size.
    arg->m_kernel = 0x6000;
    arg->m_size = size;
    arg->m_clMem = mem;
    return arg;
  };
  // A 32-bit recording gave its handles 4 bytes: the live one has its own width.
  auto narrow = memory(4, 0x7000);
  auto native = memory(sizeof(cl_mem), 0x7000);
  auto local = memory(kLocal * sizeof(int), 0);
  // Argument 2 is fill's __local parameter. With neither a memory handle nor bytes, the size of 16
  // is passed with a null value.
  local->m_index = 2;
  for (CCLSetKernelArg* arg : {narrow.get(), native.get(), local.get()}) {
    LogCapture log;
    EXPECT_EQ(arg->Run(ZQ_PROGRAM_ANY, play.get()), 0u) << arg->m_size << " " << arg->m_clMem;
    EXPECT_FALSE(log.Contains("is fail")) << arg->m_size << " " << arg->m_clMem;
  }
  // The command keeps the resolved buffer in m_playMem; for a failed lookup the same member must
  // be null.
  EXPECT_EQ(narrow->m_playMem, out);
  // Not created at play, or no memory object: never a NULL buffer, which
  // the kernel would write through.
  for (u32 mem : {0x7100u, 0x6000u}) {
    // 0x7100 has no entry at all, and 0x6000 has one, but of a kernel. The second case shows that
    // the kind of an entry counts and not just its presence.
    auto missing = memory(4, mem);
    LogCapture log;
    EXPECT_EQ(missing->Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_HANDLE_UNRESOLVED) << mem;
    EXPECT_TRUE(log.Contains("CCLSetKernelArg: clMem[0] is null")) << mem;
    EXPECT_EQ(missing->m_playMem, nullptr);
  }

  // The launch after the narrow record uses the live buffer.
  narrow->Run(ZQ_PROGRAM_ANY, play.get());
  CCLSetKernelArg bias;
  // The last of fill's arguments. The scratch memory set above still holds, since a kernel keeps
  // its arguments between calls, so the launch has all three.
  bias.Record(Recorded<cl_kernel>(0x6000), 1, sizeof(kBias), &kBias);
  ASSERT_EQ(bias.Run(ZQ_PROGRAM_ANY, play.get()), 0u);
  EXPECT_EQ(Launch(*play, 0x6000, s_queue, out), Expected());
}

// A raw value of a handle's size on a global or constant parameter would be
// taken for a memory object (PoCL crashes on one): where the driver reports
// the parameters' address qualifiers it answers 21 without a driver call.
// The driver is asked once per kernel argument, and once per kernel where it
// reports nothing (as drivers do for a build without -cl-kernel-arg-info;
// PoCL 3.1 reports the qualifiers of every kernel, so that driver is played
// by its query answering CL_KERNEL_ARG_INFO_NOT_AVAILABLE). A NULL buffer and
// scalars go through.
TEST_F(ProgramCommands, RawValuesOnMemoryParametersWhereTheDriverReportsThem) {
  static const char* const kArgsSource =
      "__kernel void args(__global int* out, __constant int* table, long wide, int narrow) {\n"
      "  if (out) out[0] = table[0] + (int)wide + narrow;\n"
      "}\n";
  // Eight bytes that look like a 64-bit pointer but belong to no object. The same value is refused
  // on a memory parameter and accepted on the long parameter, so neither size nor content may
  // decide, only the parameter itself.
  const u64 handleLike = 0x5566778899AAull;
  const u64 zero = 0;
  const int narrow = 5;
  struct Case {
    u32 index;
    const void* value;
    size_t size;
    // True where the command must refuse the value. The null buffer on argument 0 is marked false
    // although that parameter takes memory, since all-zero bytes are a valid argument there.
    bool memoryParameter;
  };
  const std::vector<Case> cases = {
      {0, &handleLike, sizeof(cl_mem), true},      {1, &handleLike, sizeof(cl_mem), true},
      {2, &handleLike, sizeof(handleLike), false}, {3, &narrow, sizeof(narrow), false},
      {0, &zero, sizeof(cl_mem), false},  // a NULL buffer
  };
  cl_int status = CL_SUCCESS;
  const char* source = kArgsSource;
  cl_program program = COpenCL::clCreateProgramWithSource(s_context, 1, &source, nullptr, &status);
  ASSERT_EQ(status, CL_SUCCESS);
  m_programs.push_back(program);
  ASSERT_EQ(COpenCL::clBuildProgram(program, 1, &s_device, "-cl-kernel-arg-info", nullptr, nullptr), CL_SUCCESS);
  for (bool argInfo : {true, false}) {
    SCOPED_TRACE(argInfo ? "with arg info" : "without arg info");
    g_argInfoAvailable = argInfo;
    // A new kernel for each setting, because the answers are remembered per kernel and those of
    // the first round would otherwise serve the second.
    cl_kernel kernel = LiveKernel(program, "args");
    std::unique_ptr<CPlayContext> play = FreshPlay();
    SetHandleEntry(play->m_mapHandle, 0x6000, kernel, 0);
    SlotOverride info(COpenCL::ERow::clGetKernelArgInfo, &CountedArgInfo, &g_realArgInfo);
    SlotOverride set(COpenCL::ERow::clSetKernelArg, &CountedSetArg, &g_realSetArg);
    g_argInfoQueries = 0;
    // The second pass repeats the same arguments and must manage without new queries.
    for (int pass = 0; pass < 2; ++pass) {
      for (const Case& c : cases) {
        // Without the driver's word such a value would reach PoCL.
        if (c.memoryParameter && !argInfo) continue;
        SCOPED_TRACE(c.index);
        // A new command for each case, so remembered answers cannot come from the command itself.
        CCLSetKernelArg arg;
        arg.m_kernel = 0x6000;
        arg.m_index = c.index;
        arg.m_size = static_cast<u32>(c.size);
        const u8* bytes = static_cast<const u8*>(c.value);
        arg.m_kBuffer.assign(bytes, bytes + c.size);
        g_setArgs = 0;
        LogCapture log;
        if (c.memoryParameter) {
          EXPECT_EQ(arg.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_ERR_HANDLE_UNRESOLVED);
          EXPECT_TRUE(log.Contains("CCLSetKernelArg: clMem[" + std::to_string(c.index) +
                                   "] is null: the value was recorded as " + std::to_string(c.size) + " bytes"));
          // Refused before the driver is reached; the error alone would not show that, since a
          // call could have been made first.
          EXPECT_EQ(g_setArgs, 0);
        } else {
          EXPECT_EQ(arg.Run(ZQ_PROGRAM_ANY, play.get()), ZQ_OK);
          EXPECT_EQ(g_setArgs, 1);
        }
      }
    }
    // Indices 0 to 3 once each; a kernel that reports nothing, once.
    EXPECT_EQ(g_argInfoQueries, argInfo ? 4 : 1);
  }
}

}  // namespace
