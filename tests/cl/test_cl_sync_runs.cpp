// The runs of the synchronisation, retain and release, and memory-copy
// kernel commands against fake entry points put into the driver binding:
// each fake notes what it received and answers as the test asks, so the
// failures that a real driver seldom gives are reached. No driver needed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Config.h"
#include "SysTrace.h"
#include "cl/CLCreateKernel.h"
#include "cl/CLEnqueueMarker.h"
#include "cl/CLEnqueueMarkerWithWaitList.h"
#include "cl/CLEnqueueMemoryCopy.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "cl/CLFinish.h"
#include "cl/CLFlush.h"
#include "cl/CLPrepareMemoryCopy.h"
#include "cl/CLRetainRelease.h"
#include "cl/CLSetKernelArg.h"
#include "cl/CLWaitForEvents.h"
#include "cl/OpenCL.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"

using namespace ZQ;
using ERow = COpenCL::ERow;

namespace {

// A live handle of the fake driver: wider than 32 bits where pointers are,
// so that nothing may cut it to its recorded width.
template <class T = void*>
T Live(u32 n) {
  // Puts n into both halves of the pointer: with 64-bit pointers 0x40 becomes 0x0000004000000040.
  // A value cut to 32 bits would be 0x40 again and fail the comparison.
  return reinterpret_cast<T>((uintptr_t{n} << (sizeof(uintptr_t) * 4)) | n);
}


// What the fakes received, one line per call: the entry point's name and
// its arguments.
struct SCall {
  std::string name;
  // Handles, counts and flags are all widened to one type, so a whole call can be compared with a
  // plain list of numbers.
  std::vector<uintptr_t> args;
  bool operator==(const SCall& o) const { return name == o.name && args == o.args; }
};
// Lets GoogleTest print the calls in readable form when two lists differ.
std::ostream& operator<<(std::ostream& os, const SCall& call) {
  os << call.name << "(";
  for (uintptr_t a : call.args) os << std::hex << "0x" << a << " ";
  return os << ")";
}

// The fakes are plain functions behind C function pointers and carry no state of their own, so
// what they note and what they answer lives in globals. SetUp clears the ones that would carry
// over into the next test's checks.
std::vector<SCall> g_calls;
// The key is the name passed to Answer. For clCreateKernel that name includes the kernel's, so a
// failure can be set for one kernel.
std::map<std::string, cl_int> g_status;  // answer per entry point, 0 when absent
// A live handle without an entry here reports size 0.
std::map<uintptr_t, size_t> g_memSize;   // CL_MEM_SIZE per live memory object
i32 g_failArgIndex = -1;                 // clSetKernelArg fails at this index
std::string g_buildLog;
const cl_event kMarkerEvent = Live<cl_event>(0xE1);
const cl_program kProgram = Live<cl_program>(0xB1);
// Every successful clCreateKernel gives this same handle, so two kernels made in one test share an
// address.
const cl_kernel kBuiltKernel = Live<cl_kernel>(0xB2);
std::string g_source;
std::string g_options;

// The branch is chosen at compile time because neither cast compiles for the other sort of
// argument. A comparison such as event != nullptr becomes 1 or 0.
template <class T>
uintptr_t U(T value) {
  if constexpr (std::is_pointer<T>::value) {
    return reinterpret_cast<uintptr_t>(value);
  } else {
    return static_cast<uintptr_t>(value);
  }
}

// Notes the call before the status is looked up, so calls that fail appear in g_calls as well.
cl_int Answer(const char* name, std::vector<uintptr_t> args) {
  g_calls.push_back({name, std::move(args)});
  auto it = g_status.find(name);
  return it == g_status.end() ? CL_SUCCESS : it->second;
}

// The row is a template argument, so each retain and release entry point gets a function of its
// own that knows its name. The name comes from the binding's table, and so the tests also check
// that row and name belong together.
template <ERow kRow, class H>
cl_int CL_API_CALL FakeRef(H handle) {
  return Answer(COpenCL::GetEntryPointName(kRow), {U(handle)});
}
cl_int CL_API_CALL FakeFlush(cl_command_queue q) { return Answer("clFlush", {U(q)}); }
cl_int CL_API_CALL FakeFinish(cl_command_queue q) { return Answer("clFinish", {U(q)}); }
cl_int CL_API_CALL FakeMarker(cl_command_queue q, cl_event* event) {
  // Notes whether an event pointer was passed, not its address, which a test could not foretell.
  cl_int status = Answer("clEnqueueMarker", {U(q), U(event != nullptr)});
  // A failed call leaves the caller's event untouched, so a command that entered it anyway would
  // be found out by the missing-entry checks.
  if (status == CL_SUCCESS && event) *event = kMarkerEvent;
  return status;
}
std::vector<uintptr_t> EventArgs(cl_uint n, const cl_event* list) {
  // The count and a flag for the list come first, then the handles. A list of a null and a live
  // 0x21 gives 2, 1, 0, Live(0x21); a null list of count 0 gives 0, 0.
  std::vector<uintptr_t> args = {n, U(list != nullptr)};
  for (cl_uint i = 0; list && i < n; ++i) args.push_back(U(list[i]));
  return args;
}
cl_int CL_API_CALL FakeMarkerWithWaitList(cl_command_queue q, cl_uint n, const cl_event* list, cl_event* event) {
  std::vector<uintptr_t> args = EventArgs(n, list);
  // The queue goes in front and the event flag behind, which restores the order of the real
  // parameters around the list.
  args.insert(args.begin(), U(q));
  args.push_back(U(event != nullptr));
  cl_int status = Answer("clEnqueueMarkerWithWaitList", args);
  if (status == CL_SUCCESS && event) *event = kMarkerEvent;
  return status;
}
cl_int CL_API_CALL FakeWaitForEvents(cl_uint n, const cl_event* list) {
  return Answer("clWaitForEvents", EventArgs(n, list));
}
cl_int CL_API_CALL FakeGetMemObjectInfo(cl_mem mem, cl_mem_info param, size_t size, void* value, size_t* ret) {
  cl_int status = Answer("clGetMemObjectInfo", {U(mem), param, size});
  // Only a size query with room for exactly one size_t gets a value; for other queries the
  // caller's buffer is left alone.
  if (status == CL_SUCCESS && param == CL_MEM_SIZE && size == sizeof(size_t)) {
    const size_t memSize = g_memSize[U(mem)];
    std::memcpy(value, &memSize, sizeof(memSize));
  }
  if (ret) *ret = sizeof(size_t);
  return status;
}
// The value's words: a memory object as its live handle, a uint as
// itself, a uint4 as its four words.
cl_int CL_API_CALL FakeSetKernelArg(cl_kernel kernel, cl_uint index, size_t size, const void* value) {
  std::vector<uintptr_t> args = {U(kernel), index, size};
  // The index is needed besides the size: where pointers have 4 bytes, a memory handle is as large
  // as the copy length at index 2. Index 0 and 1 are the destination and the source.
  if (size == sizeof(cl_mem) && index < 2) {
    cl_mem mem;
    std::memcpy(&mem, value, sizeof(mem));
    args.push_back(U(mem));
  } else {
    // Splits the value into 32-bit words: a uint of size 4 gives one, a uint4 of size 16 gives
    // four.
    for (size_t i = 0; i < size / 4; ++i) args.push_back(static_cast<const u32*>(value)[i]);
  }
  cl_int status = Answer("clSetKernelArg", args);
  // The call is already noted when the chosen index fails, so a failure at index 2 leaves three
  // calls in g_calls.
  return static_cast<i32>(index) == g_failArgIndex ? CL_INVALID_ARG_VALUE : status;
}
cl_int CL_API_CALL FakeNDRange(cl_command_queue q, cl_kernel kernel, cl_uint dim, const size_t* offset,
                               const size_t* global, const size_t* local, cl_uint n, const cl_event* list,
                               cl_event* event) {
  // Offset, local size, list and event are noted as raw pointers, since the tests expect them to
  // be null. The global sizes follow by value, one per dimension.
  std::vector<uintptr_t> args = {U(q), U(kernel), dim, U(offset), U(local), n, U(list), U(event)};
  for (cl_uint i = 0; global && i < dim; ++i) args.push_back(global[i]);
  return Answer("clEnqueueNDRangeKernel", args);
}
cl_program CL_API_CALL FakeCreateProgram(cl_context context, cl_uint count, const char** strings, const size_t* lengths,
                                         cl_int* errcode) {
  // Keeps the source only when it came as a single string; otherwise the checks on its text fail.
  // The error pointer is written without a test, so a caller has to pass one.
  g_source = count == 1 && strings && strings[0] ? strings[0] : "";
  *errcode = Answer("clCreateProgramWithSource", {U(context), count, U(lengths)});
  return *errcode == CL_SUCCESS ? kProgram : nullptr;
}
cl_int CL_API_CALL FakeBuild(cl_program program, cl_uint n, const cl_device_id* devices, const char* options,
                             void(CL_CALLBACK*)(cl_program, void*), void* user) {
  // A missing option string becomes a text of its own, which keeps it apart from an empty one.
  g_options = options ? options : "(null)";
  std::vector<uintptr_t> args = {U(program), n};
  for (cl_uint i = 0; devices && i < n; ++i) args.push_back(U(devices[i]));
  args.push_back(U(user));
  return Answer("clBuildProgram", args);
}
cl_int CL_API_CALL FakeBuildInfo(cl_program program, cl_device_id device, cl_program_build_info param, size_t size,
                                 void* value, size_t* ret) {
  // Noted for the order of calls only; the status that Answer gives is not used, and the query
  // succeeds.
  Answer("clGetProgramBuildInfo", {U(program), U(device), param, size});
  // The size includes the terminating zero, so "error: no vload4" with its 16 characters reports
  // 17. A first call with size 0 learns this, and a second one with a buffer that large gets the
  // text.
  if (ret) *ret = g_buildLog.size() + 1;
  if (value && size >= g_buildLog.size() + 1) std::memcpy(value, g_buildLog.c_str(), g_buildLog.size() + 1);
  return CL_SUCCESS;
}
// Joins the kernel's name to the entry point's, so the call appears as "clCreateKernel
// memory_stride_copy". The joined string is a temporary, which is enough because Answer copies the
// name before it returns.
cl_kernel CL_API_CALL FakeCreateKernel(cl_program program, const char* name, cl_int* errcode) {
  *errcode = Answer(std::string("clCreateKernel ").append(name).c_str(), {U(program)});
  return *errcode == CL_SUCCESS ? kBuiltKernel : nullptr;
}
// Every parameter is private: a raw value goes on to clSetKernelArg.
cl_int CL_API_CALL FakeArgInfoPrivate(cl_kernel, cl_uint, cl_kernel_arg_info param, size_t size, void* value,
                                      size_t* ret) {
  const cl_kernel_arg_address_qualifier qualifier = CL_KERNEL_ARG_ADDRESS_PRIVATE;
  // Refuses every query but the address qualifier, and a buffer too small for it. These queries
  // are not noted in g_calls.
  if (param != CL_KERNEL_ARG_ADDRESS_QUALIFIER || size < sizeof(qualifier)) return CL_INVALID_VALUE;
  std::memcpy(value, &qualifier, sizeof(qualifier));
  if (ret) *ret = sizeof(qualifier);
  return CL_SUCCESS;
}

// A function of the test's own in place of one entry point, for the life
// of the object. The binding makes its one load attempt first, so that the
// attempt cannot overwrite the fake later.
class FakeEntryPoint {
 public:
  // A template because each entry point has its own signature; the binding stores them all as one
  // function pointer type.
  template <class Fn>
  FakeEntryPoint(ERow row, Fn fn) : m_index(static_cast<size_t>(row)) {
    COpenCL& cl = COpenCL::GetInstance();
    cl.Load();
    // Read after the load attempt, so the destructor puts back what the binding had found and not
    // an empty slot from before.
    m_saved = cl.m_kEntryPoints[m_index];
    cl.m_kEntryPoints[m_index] = reinterpret_cast<COpenCL::EntryPoint>(fn);
  }
  ~FakeEntryPoint() { COpenCL::GetInstance().m_kEntryPoints[m_index] = m_saved; }
  // A copy would write the saved pointer back a second time, possibly over a fake still in use.
  FakeEntryPoint(const FakeEntryPoint&) = delete;
  FakeEntryPoint& operator=(const FakeEntryPoint&) = delete;

 private:
  size_t m_index;
  COpenCL::EntryPoint m_saved;
};

// Fixture that puts a fake behind the entry points the commands call and gives them a play context
// to resolve handles in. A test fills the context, runs a command and then compares g_calls, the
// log and the entries. Derived fixtures add the handles of one command.
class FakeDriver : public ::testing::Test {
 protected:
  // Recorded handles of the play context.
  static constexpr u32 kQueue = 0x40;
  // These are recorded values. A command finds the live handle for them through the play context,
  // so a driver call that shows 0x77 instead of Live(0x77) has skipped the lookup.
  static constexpr u32 kKernelKey = 0x77;
  static constexpr u32 kDst = 0x81;
  static constexpr u32 kSrc = 0x82;

  void SetUp() override {
    // The globals still hold what the previous test left, so they are reset before any fake can be
    // called.
    g_calls.clear();
    g_status.clear();
    g_memSize.clear();
    g_failArgIndex = -1;
    g_buildLog.clear();
    Fake(ERow::clFlush, &FakeFlush);
    Fake(ERow::clFinish, &FakeFinish);
    Fake(ERow::clEnqueueMarker, &FakeMarker);
    Fake(ERow::clEnqueueMarkerWithWaitList, &FakeMarkerWithWaitList);
    Fake(ERow::clWaitForEvents, &FakeWaitForEvents);
    Fake(ERow::clGetMemObjectInfo, &FakeGetMemObjectInfo);
    Fake(ERow::clSetKernelArg, &FakeSetKernelArg);
    Fake(ERow::clEnqueueNDRangeKernel, &FakeNDRange);
    Fake(ERow::clCreateProgramWithSource, &FakeCreateProgram);
    Fake(ERow::clBuildProgram, &FakeBuild);
    Fake(ERow::clGetProgramBuildInfo, &FakeBuildInfo);
    Fake(ERow::clCreateKernel, &FakeCreateKernel);
    Fake(ERow::clRetainContext, &FakeRef<ERow::clRetainContext, cl_context>);
    Fake(ERow::clReleaseContext, &FakeRef<ERow::clReleaseContext, cl_context>);
    Fake(ERow::clRetainCommandQueue, &FakeRef<ERow::clRetainCommandQueue, cl_command_queue>);
    Fake(ERow::clReleaseCommandQueue, &FakeRef<ERow::clReleaseCommandQueue, cl_command_queue>);
    Fake(ERow::clRetainMemObject, &FakeRef<ERow::clRetainMemObject, cl_mem>);
    Fake(ERow::clReleaseMemObject, &FakeRef<ERow::clReleaseMemObject, cl_mem>);
    Fake(ERow::clRetainProgram, &FakeRef<ERow::clRetainProgram, cl_program>);
    Fake(ERow::clReleaseProgram, &FakeRef<ERow::clReleaseProgram, cl_program>);
    Fake(ERow::clRetainKernel, &FakeRef<ERow::clRetainKernel, cl_kernel>);
    Fake(ERow::clReleaseKernel, &FakeRef<ERow::clReleaseKernel, cl_kernel>);
    Fake(ERow::clRetainEvent, &FakeRef<ERow::clRetainEvent, cl_event>);
    Fake(ERow::clReleaseEvent, &FakeRef<ERow::clReleaseEvent, cl_event>);
    // Gives each test one live queue; other handles have to be entered where they are needed.
    SetHandleEntry(m_play.m_mapHandle, kQueue, Live(kQueue), 0, EHandleKind::CommandQueue);
  }
  void TearDown() override {
    // The flags are cleared before the hooks are installed again, because the hooks follow the
    // flags. In the other order the finish after a flush would stay on for later tests.
    CConfig::GetInstance().m_controlFlags = 0;
    COpenCL::GetInstance().InstallHooks();
    CConfig::GetInstance().m_bSysTrace = 0;
  }
  template <class Fn>
  void Fake(ERow row, Fn fn) {
    // Held by pointer because a FakeEntryPoint can be neither copied nor moved, which a growing
    // vector would require.
    m_fakes.push_back(std::make_unique<FakeEntryPoint>(row, fn));
  }
  // The entry under a recorded value, whatever it holds.
  const SHandleEntry* Entry(u32 recorded) const {
    return m_play.m_mapHandle.Find(recorded);
  }
  // The names alone, for checks where the order of the calls matters and their arguments do not.
  static std::vector<std::string> CallNames() {
    std::vector<std::string> names;
    for (const SCall& call : g_calls) names.push_back(call.name);
    return names;
  }

  // Members are destroyed in reverse order, so m_play goes first while the fakes still stand. That
  // matters because a play context may give back a kernel reference when it is destroyed, and this
  // call must reach a fake.
  std::vector<std::unique_ptr<FakeEntryPoint>> m_fakes;
  CPlayContext m_play;
};

// ---- retain and release ----

struct RefCase {
  // Makes a command for the given recorded handle; the caller takes over the pointer.
  std::function<CCommand*(u32 recorded)> make;
  // Serves as the key into g_status, as the expected name in g_calls and as part of the expected
  // log line.
  const char* call;
  // Tells which outcome a successful run must have: a retain raises the count to 2, a release of
  // the last reference removes the entry.
  bool retain;
  std::string nullLine;  // "%p" stands for the recorded handle
  EHandleKind kind;      // what the command's handle names
};

template <class T, class H>
std::function<CCommand*(u32)> Maker() {
  return [](u32 recorded) {
    auto* c = new T;
    // Goes through Record because the handle field has a different name from class to class, such
    // as m_mem or m_event, which a template could not address.
    c->Record(static_cast<H>(RecordedAsPointer(recorded)));
    return c;
  };
}

// The texts are not uniform and have to be kept as they are: the release of a queue says
// commandQueue where its retain says cmdQueue, and the release of a memory object prints the
// handle.
std::vector<RefCase> RefCases() {
  return {
      {Maker<CCLRetainContext, cl_context>(), "clRetainContext", true, "CCLRetainContext: context is null",
       EHandleKind::Context},
      {Maker<CCLReleaseContext, cl_context>(), "clReleaseContext", false, "CCLReleaseContext: context is null",
       EHandleKind::Context},
      {Maker<CCLReleaseCommandQueue, cl_command_queue>(), "clReleaseCommandQueue", false,
       "CCLReleaseCommandQueue: commandQueue is null", EHandleKind::CommandQueue},
      {Maker<CCLRetainCommandQueue, cl_command_queue>(), "clRetainCommandQueue", true,
       "CCLRetainCommandQueue: cmdQueue is null", EHandleKind::CommandQueue},
      {Maker<CCLRetainMemObject, cl_mem>(), "clRetainMemObject", true, "CCLRetainMemObject: mem is null",
       EHandleKind::MemObject},
      {Maker<CCLReleaseMemObject, cl_mem>(), "clReleaseMemObject", false, "CCLReleaseMemObject: clMem(%p, 0x0) is null",
       EHandleKind::MemObject},
      {Maker<CCLRetainProgram, cl_program>(), "clRetainProgram", true, "CCLRetainProgram: program is null",
       EHandleKind::Program},
      {Maker<CCLReleaseProgram, cl_program>(), "clReleaseProgram", false, "CCLReleaseProgram: program is null",
       EHandleKind::Program},
      {Maker<CCLRetainKernel, cl_kernel>(), "clRetainKernel", true, "CCLRetainKernel: kernel is null",
       EHandleKind::Kernel},
      {Maker<CCLReleaseKernel, cl_kernel>(), "clReleaseKernel", false, "CCLReleaseKernel: kernel is null",
       EHandleKind::Kernel},
      {Maker<CCLRetainEvent, cl_event>(), "clRetainEvent", true, "CCLRetainEvent: event is null", EHandleKind::Event},
      {Maker<CCLReleaseEvent, cl_event>(), "clReleaseEvent", false, "CCLReleaseEvent: event is null",
       EHandleKind::Event},
  };
}

std::string NullLine(const RefCase& c, u32 recorded) {
  std::string line = c.nullLine;
  const size_t at = line.find("%p");
  // Most lines have no "%p" and are returned unchanged; only the first one found is replaced.
  if (at != std::string::npos) line.replace(at, 2, P(recorded));
  return line;
}

// Runs each command three ways on a live handle: with a failing driver, with a working one, and,
// for a release, once more after the entry is gone.
TEST_F(FakeDriver, RetainAndReleaseKeepTheEntryInStep) {
  constexpr u32 kHandle = 0x66;
  for (const RefCase& c : RefCases()) {
    TRef<CCommand> command(c.make(kHandle));
    const std::string name = command->GetRtti()->m_szClassName;
    // A new entry starts with one reference, which is why a single release is enough to remove it.
    SetHandleEntry(m_play.m_mapHandle, kHandle, Live(kHandle), 0, c.kind);
    g_calls.clear();

    // A failing driver call leaves the entry as it was.
    g_status[c.call] = CL_INVALID_VALUE;
    {
      // The failure is set for the command's own call alone. For the release of a queue, clFinish
      // therefore succeeds and clReleaseCommandQueue is the call that fails.
      LogCapture log;
      EXPECT_EQ(command->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL) << name;
      EXPECT_TRUE(log.Contains(name + ": " + c.call + " is fail(-30)")) << name;
    }
    ASSERT_NE(Entry(kHandle), nullptr) << name;
    EXPECT_EQ(Entry(kHandle)->refs, 1) << name;
    g_status.clear();

    EXPECT_EQ(command->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK) << name;
    // A queue's release first waits for the work still queued on it.
    std::vector<SCall> expected;
    // Two rounds, since the failed run reached the driver as well as the successful one. The
    // release of a queue gives four calls: finish, release, finish, release.
    for (int run = 0; run < 2; ++run) {
      if (c.call == std::string("clReleaseCommandQueue")) expected.push_back({"clFinish", {U(Live(kHandle))}});
      expected.push_back({c.call, {U(Live(kHandle))}});
    }
    EXPECT_EQ(g_calls, expected) << name;
    if (c.retain) {
      ASSERT_NE(Entry(kHandle), nullptr) << name;
      EXPECT_EQ(Entry(kHandle)->refs, 2) << name;
      EXPECT_EQ(Entry(kHandle)->value, Live(kHandle)) << name;
    } else {
      // The last reference is gone: the handle no longer resolves.
      EXPECT_EQ(Entry(kHandle), nullptr) << name;
      LogCapture log;
      EXPECT_EQ(command->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED) << name;
      EXPECT_TRUE(log.Contains(NullLine(c, kHandle))) << name;
      // The lookup fails before the driver is asked, so the third run adds no call.
      EXPECT_EQ(g_calls.size(), expected.size()) << name;
    }
    // After a retain the entry is still there with two references; it must go so that the next
    // command starts from a fresh one.
    m_play.m_mapHandle.erase(kHandle);
  }
}

TEST_F(FakeDriver, RetainAndReleaseOfUnresolvedHandles) {
  // The address of this variable serves as the live value of the fd entries, so it has to outlive
  // the runs below.
  int fd = 3;
  for (const RefCase& c : RefCases()) {
    // An entry exists here but holds no live object, which must count as unresolved just like a
    // missing entry.
    SetHandleEntry(m_play.m_mapHandle, 0x99, nullptr, 0, c.kind);
    // A live object of another kind, and a bound fd, under the recorded
    // handle: a memory object is no kernel, an fd no object at all.
    const EHandleKind other = c.kind == EHandleKind::MemObject ? EHandleKind::Kernel : EHandleKind::MemObject;
    SetHandleEntry(m_play.m_mapHandle, 0x9A, Live(0x9A), 0, other);
    SetHandleEntry(m_play.m_mapHandle, 0x9B, &fd, 1, EHandleKind::Fd);
    // Recorded 0, never entered, entered with live value 0, of another
    // kind; and no play context.
    for (u32 handle : {0u, 0x77u, 0x99u, 0x9Au, 0x9Bu}) {
      TRef<CCommand> command(c.make(handle));
      LogCapture log;
      EXPECT_EQ(command->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED) << c.call << handle;
      EXPECT_TRUE(log.Contains(NullLine(c, handle))) << c.call << " " << handle;
    }
    // The queue would resolve in m_play; without a play context there is nothing to look it up in,
    // whatever the handle's kind.
    TRef<CCommand> command(c.make(kQueue));
    EXPECT_EQ(command->Run(), ZQ_ERR_HANDLE_UNRESOLVED) << c.call;
  }
  // None of the failed lookups may get as far as the driver, where a null or foreign handle would
  // be passed on.
  EXPECT_TRUE(g_calls.empty());
  // A refused command must leave the entry's count at 1 and must not remove the entry, not even
  // the one without a live value.
  for (u32 handle : {0x99u, 0x9Au, 0x9Bu}) {
    ASSERT_NE(Entry(handle), nullptr) << handle;
    EXPECT_EQ(Entry(handle)->refs, 1) << handle;
  }
}

TEST_F(FakeDriver, RetainThenReleaseTwice) {
  SetHandleEntry(m_play.m_mapHandle, 0x55, Live(0x55), 0, EHandleKind::MemObject);
  CCLRetainMemObject retain;
  CCLReleaseMemObject release;
  // Sets the recorded field directly, so the run is tested without Record and without its effect
  // on the registry.
  retain.m_mem = release.m_mem = 0x55;
  // The count goes from 1 to 2 with the retain, back to 1 with the first release, and the second
  // release removes the entry.
  EXPECT_EQ(retain.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  ASSERT_NE(Entry(0x55), nullptr);
  EXPECT_EQ(Entry(0x55)->refs, 1);
  EXPECT_EQ(Entry(0x55)->value, Live(0x55));
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(Entry(0x55), nullptr);
}

// The fake driver makes every kernel at one address, as a driver that
// reuses a released kernel's memory would: the new kernel has only its own
// memory arguments, and a launch still sees one of them released.
TEST_F(FakeDriver, ANewKernelAtAnEarlierKernelsAddressKeepsOnlyItsOwnArguments) {
  Fake(ERow::clCreateKernel, &FakeCreateKernel);
  // Not part of the fixture. It is needed here because a raw value as large as a handle makes the
  // command ask what the parameter is.
  Fake(ERow::clGetKernelArgInfo, &FakeArgInfoPrivate);
  constexpr u32 kProgramKey = 0x50, kOld = 0x60, kNew = 0x61, kOther = 0x62;
  SetHandleEntry(m_play.m_mapHandle, kProgramKey, kProgram, 0, EHandleKind::Program);
  SetHandleEntry(m_play.m_mapHandle, kOther, Live(kOther), 0, EHandleKind::Kernel);
  for (u32 mem : {0x71u, 0x72u, 0x73u}) SetHandleEntry(m_play.m_mapHandle, mem, Live(mem), 0, EHandleKind::MemObject);
  // Each call makes a kernel under its own recorded key, but the fake returns the same live handle
  // for all of them.
  auto create = [&](u32 key) {
    CCLCreateKernel c;
    c.m_program = kProgramKey;
    c.m_szKernelName = "scale";
    c.m_kernel = key;
    return c.Run(ZQ_PROGRAM_ANY, &m_play);
  };
  auto set = [&](u32 kernel, u32 index, u32 mem) {
    CCLSetKernelArg c;
    c.m_kernel = kernel;
    c.m_index = index;
    c.m_size = sizeof(cl_mem);
    c.m_clMem = mem;
    return c.Run(ZQ_PROGRAM_ANY, &m_play);
  };
  // A raw value of a handle's size: its parameter is asked about.
  auto setRaw = [&](u32 kernel, u32 index) {
    // Fills m_kBuffer and leaves m_clMem alone, which makes this a plain value that happens to
    // have a handle's size.
    CCLSetKernelArg c;
    c.m_kernel = kernel;
    c.m_index = index;
    c.m_size = sizeof(cl_mem);
    const u8 bytes[sizeof(cl_mem)] = {1, 2, 3, 4};
    c.m_kBuffer.assign(bytes, bytes + sizeof(bytes));
    return c.Run(ZQ_PROGRAM_ANY, &m_play);
  };
  auto release = [&](u32 mem) {
    CCLReleaseMemObject c;
    c.m_mem = mem;
    return c.Run(ZQ_PROGRAM_ANY, &m_play);
  };
  CCLEnqueueNDRangeKernel launch;
  launch.m_cmdQueue = kQueue;
  // The launch uses the second kernel, so only memory set on that one may decide whether it runs.
  launch.m_kernel = kNew;
  launch.m_uiWorkDim = 1;
  launch.m_kGlobalWorkSize = {64};

  // Leaves the first kernel with a memory argument at index 0 and with looked-up argument
  // information, both filed under the address that the second kernel is about to get.
  ASSERT_EQ(create(kOld), ZQ_OK);
  ASSERT_EQ(set(kOld, 0, 0x71), ZQ_OK);
  ASSERT_EQ(setRaw(kOld, 2), ZQ_OK);
  ASSERT_EQ(create(kNew), ZQ_OK);
  // The list of the kernel last asked for is one the play context still has.
  const auto& lists = m_play.m_mapKernelMemArgs;
  const auto cached = lists.find(m_play.m_pArgsKernel);
  // The play context keeps a pointer to the list it used last. That pointer is valid only while it
  // names an entry of the map, so making a kernel at a known address has to reset it along with
  // the old list. Having no cached list at all is fine too.
  ASSERT_TRUE(!m_play.m_pArgs || (cached != lists.end() && &cached->second == m_play.m_pArgs))
      << "the argument cache still names the list of the kernel made there before";
  // So is the argument information of the kernel last asked about.
  const auto& infos = m_play.m_mapKernelArgInfo;
  const auto cachedInfo = infos.find(m_play.m_pArgInfoKernel);
  // The same rule for the cached argument information. The test stops on a breach, because the
  // calls below would go through the stale pointer.
  ASSERT_TRUE(!m_play.m_pArgInfo || (cachedInfo != infos.end() && &cachedInfo->second == m_play.m_pArgInfo))
      << "the argument information cache still names that of the kernel made there before";
  ASSERT_EQ(set(kNew, 1, 0x72), ZQ_OK);
  // Another kernel's argument in between.
  ASSERT_EQ(set(kOther, 0, 0x73), ZQ_OK);
  // The old kernel's argument is not the new one's.
  ASSERT_EQ(release(0x71), ZQ_OK);
  // Memory 0x71 is gone by now, but it was set on the first kernel. If its list had survived, this
  // launch would be refused for clMem[0].
  EXPECT_EQ(launch.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // This one was set on the second kernel at index 1, so the next launch has to fail and name
  // clMem[1].
  ASSERT_EQ(release(0x72), ZQ_OK);
  g_calls.clear();
  LogCapture log;
  EXPECT_EQ(launch.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: clMem[1] is null"));
  // The released argument is noticed before anything is enqueued: the list was cleared just before
  // the launch and stays empty.
  EXPECT_TRUE(g_calls.empty());
}

TEST_F(FakeDriver, ReleaseOfImportedMemoryWithoutItsFd) {
  CCLReleaseMemObject release;
  release.m_mem = 0x56;
  // Tag 1 with live value 0: play had no fd to import; nothing to release.
  SetHandleEntry(m_play.m_mapHandle, 0x56, nullptr, 1, EHandleKind::MemObject);
  {
    LogCapture log(ZQ_LOG_WARN);
    // The run counts as a success and leaves a warning, so playback can go on without the imported
    // memory.
    EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
    EXPECT_TRUE(log.Contains("CCLReleaseMemObject: external clMem(" + P(0x56) + ", 0x0) is null"));
  }
  // The entry is kept, and with it the tag that tells later commands why the live value is
  // missing.
  ASSERT_NE(Entry(0x56), nullptr);
  EXPECT_EQ(Entry(0x56)->tag, 1u);
  // Any other tag is an object that does not resolve.
  SetHandleEntry(m_play.m_mapHandle, 0x56, nullptr, 2, EHandleKind::MemObject);
  {
    LogCapture log(ZQ_LOG_ERROR);
    EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
    EXPECT_TRUE(log.Contains("CCLReleaseMemObject: clMem(" + P(0x56) + ", 0x0) is null"));
  }
  EXPECT_TRUE(g_calls.empty());
  // Imported memory that has its live object is released like any other.
  SetHandleEntry(m_play.m_mapHandle, 0x56, Live(0x56), 1, EHandleKind::MemObject);
  {
    LogCapture log(ZQ_LOG_INFO);
    EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
    EXPECT_TRUE(log.Contains("CCLReleaseMemObject: clmem(" + P(0x56) + ", " + P(Live(0x56)) + ")"));
  }
  // With a live value the tag makes no difference: the only reference is given back and the entry
  // goes.
  EXPECT_EQ(Entry(0x56), nullptr);
}

// ---- systrace sections ----

std::vector<std::string> g_sections;
void BeginSection(const char* name) { g_sections.push_back(name); }
void EndSection() { g_sections.push_back("end"); }
bool IsEnabled() { return true; }

TEST_F(FakeDriver, SystraceSectionsOfTheirOwn) {
  ASSERT_NE(g_pSysTrace, nullptr);
  // The tracer is shared by the whole process; the three functions are kept here and put back at
  // the end of the test.
  auto* begin = g_pSysTrace->m_pfnBeginSection;
  auto* end = g_pSysTrace->m_pfnEndSection;
  auto* enabled = g_pSysTrace->m_pfnIsEnabled;
  g_pSysTrace->m_pfnBeginSection = &BeginSection;
  g_pSysTrace->m_pfnEndSection = &EndSection;
  g_pSysTrace->m_pfnIsEnabled = &IsEnabled;

  std::vector<TRef<CCommand>> commands;
  // Nothing is entered under 0x66, so each of these commands leaves through its failed lookup.
  for (const RefCase& c : RefCases()) commands.emplace_back(c.make(0x66));
  commands.emplace_back(new CCLFlush);
  commands.emplace_back(new CCLWaitForEvents);
  commands.emplace_back(new CCLFinish);
  commands.emplace_back(new CCLEnqueueMarker);
  commands.emplace_back(new CCLEnqueueMarkerWithWaitList);
  // Failed lookups (and the wait's empty list) return early; the section
  // closes all the same.
  CConfig::GetInstance().m_bSysTrace = 1;
  g_sections.clear();
  for (auto& command : commands) command->Run(ZQ_PROGRAM_ANY, &m_play);
  // Four of the seventeen commands open a section of their own: two of the releases, the flush and
  // the wait. The order is that in which the commands were added.
  EXPECT_EQ(g_sections, (std::vector<std::string>{"CCLReleaseMemObject", "end", "CCLReleaseEvent", "end", "CCLFlush",
                                                  "end", "CCLWaitForEvents", "end"}));
  CConfig::GetInstance().m_bSysTrace = 0;
  g_sections.clear();
  // The same commands with the switch off, while IsEnabled still says yes: the configuration alone
  // is enough to keep sections from opening.
  for (auto& command : commands) command->Run(ZQ_PROGRAM_ANY, &m_play);
  EXPECT_TRUE(g_sections.empty());

  g_pSysTrace->m_pfnBeginSection = begin;
  g_pSysTrace->m_pfnEndSection = end;
  g_pSysTrace->m_pfnIsEnabled = enabled;
}

// ---- markers, waits, flush, finish ----

TEST_F(FakeDriver, MarkerEntersItsEvent) {
  CCLEnqueueMarker marker;
  marker.m_cmdQueue = kQueue;
  marker.m_event = 0x24;
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // The 1 is the flag for an event pointer that was passed.
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clEnqueueMarker", {U(Live(kQueue)), 1}}}));
  ASSERT_NE(Entry(0x24), nullptr);
  EXPECT_EQ(Entry(0x24)->value, kMarkerEvent);
  EXPECT_EQ(Entry(0x24)->refs, 1);

  // Recorded without an event: the driver's event is given back at once.
  g_calls.clear();
  marker.m_event = 0;
  // Counted so that an event entered under 0 would be noticed.
  const size_t entries = m_play.m_mapHandle.size();
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // The command asks the driver for an event even when none was recorded, so it holds a reference
  // that nothing else would give back.
  EXPECT_EQ(g_calls,
            (std::vector<SCall>{{"clEnqueueMarker", {U(Live(kQueue)), 1}}, {"clReleaseEvent", {U(kMarkerEvent)}}}));
  EXPECT_EQ(m_play.m_mapHandle.size(), entries);

  g_status["clEnqueueMarker"] = CL_OUT_OF_HOST_MEMORY;
  // A key not used before, so an entry under it could only come from the failed call.
  marker.m_event = 0x25;
  LogCapture log;
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLEnqueueMarker: clEnqueueMarker is fail(-6)"));
  EXPECT_EQ(Entry(0x25), nullptr);
}

TEST_F(FakeDriver, MarkerWithWaitListTranslatesItsEvents) {
  SetHandleEntry(m_play.m_mapHandle, 0x21, Live(0x21), 0, EHandleKind::Event);
  // A live object under the second handle's neighbour, but a memory object: the lookup has to
  // check the kind and not just find an entry.
  SetHandleEntry(m_play.m_mapHandle, 0x23, Live(0x23), 0, EHandleKind::MemObject);
  CCLEnqueueMarkerWithWaitList marker;
  marker.m_cmdQueue = kQueue;
  // Entered, never entered, 0, a buffer, a queue: only the first is a live
  // event. The driver would wait on the others as events.
  marker.m_kEventWaitList = {0x21, 0x22, 0, 0x23, kQueue};
  marker.m_event = 0x26;
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // Events that do not resolve stay in the list as null and the count stays 5. After the queue
  // come 5, the list flag 1, Live(0x21), four zeros and the event flag 1.
  EXPECT_EQ(
      g_calls,
      (std::vector<SCall>{{"clEnqueueMarkerWithWaitList", {U(Live(kQueue)), 5, 1, U(Live(0x21)), 0, 0, 0, 0, 1}}}));
  ASSERT_NE(Entry(0x26), nullptr);
  EXPECT_EQ(Entry(0x26)->value, kMarkerEvent);

  // No event asked for: a null out-parameter. An empty list: 0 and NULL.
  g_calls.clear();
  marker.m_kEventWaitList.clear();
  marker.m_event = 0;
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // Unlike the plain marker, this command passes no event pointer when none was recorded, so there
  // is no event to release either.
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clEnqueueMarkerWithWaitList", {U(Live(kQueue)), 0, 0, 0}}}));

  g_status["clEnqueueMarkerWithWaitList"] = CL_INVALID_EVENT_WAIT_LIST;
  marker.m_event = 0x27;
  {
    LogCapture log;
    EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLEnqueueMarkerWithWaitList: clEnqueueMarkerWithWaitList is fail(-57)"));
  }
  EXPECT_EQ(Entry(0x27), nullptr);
  // Never entered, so the command stops at the queue; the driver's failure set above does not come
  // into play.
  marker.m_cmdQueue = 0x41;
  LogCapture log;
  EXPECT_EQ(marker.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueMarkerWithWaitList: commandQueue is null"));
}

TEST_F(FakeDriver, WaitForEventsLetsTheDriverDecide) {
  SetHandleEntry(m_play.m_mapHandle, 0x21, Live(0x21), 0, EHandleKind::Event);
  CCLWaitForEvents wait;
  // The handle that was not entered comes first, so the result shows a null keeping its place in
  // front of the live event.
  wait.m_kEventWaitList = {0x22, 0x21};
  EXPECT_EQ(wait.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // Without a play context no event resolves, and it still is no lookup failure.
  EXPECT_EQ(wait.Run(), ZQ_OK);
  // Both calls have the count 2 and a list. In the second even 0x21 is null, for want of a play
  // context.
  EXPECT_EQ(g_calls,
            (std::vector<SCall>{{"clWaitForEvents", {2, 1, 0, U(Live(0x21))}}, {"clWaitForEvents", {2, 1, 0, 0}}}));

  g_calls.clear();
  g_status["clWaitForEvents"] = CL_INVALID_VALUE;
  wait.m_kEventWaitList.clear();
  LogCapture log;
  // An empty list is passed on as count 0 and a null list. The command does not refuse it itself;
  // the error is the status the driver returned.
  EXPECT_EQ(wait.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLWaitForEvents: clWaitForEvents is fail(-30)"));
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clWaitForEvents", {0, 0}}}));
}

TEST_F(FakeDriver, FlushAndFinishMode) {
  CCLFlush flush;
  flush.m_cmdQueue = kQueue;
  struct Case {
    // The value 4 makes a flush also finish the queue; 0 leaves the flush alone.
    u32 flags;
    cl_int flushStatus, finishStatus;
    u32 result;
    // Null where the run succeeds and no line is looked for.
    const char* line;
    std::vector<std::string> calls;
  };
  const std::vector<Case> cases = {
      {0, CL_SUCCESS, CL_SUCCESS, ZQ_OK, nullptr, {"clFlush"}},
      {0, CL_OUT_OF_RESOURCES, CL_SUCCESS, ZQ_ERR_CL_CALL, "CCLFlush: clFlush is fail(-5)", {"clFlush"}},
      // Finish after flush: the finish's status is the flush's.
      {4, CL_OUT_OF_RESOURCES, CL_SUCCESS, ZQ_OK, nullptr, {"clFlush", "clFinish"}},
      {4,
       CL_SUCCESS,
       CL_INVALID_COMMAND_QUEUE,
       ZQ_ERR_CL_CALL,
       "CCLFlush: clFlush is fail(-36)",
       {"clFlush", "clFinish"}},
  };
  for (const Case& c : cases) {
    CConfig::GetInstance().m_controlFlags = c.flags;
    // The flags take effect when the hooks are installed, so this has to follow each change of
    // them.
    COpenCL::GetInstance().InstallHooks();
    g_calls.clear();
    // Replaces the whole map, so no status from the case before is left.
    g_status = {{"clFlush", c.flushStatus}, {"clFinish", c.finishStatus}};
    LogCapture log;
    // With flag 4 the second status decides: a flush that fails with -5 followed by a good finish
    // gives ZQ_OK, while a good flush followed by a finish with -36 fails. The line still names
    // clFlush.
    EXPECT_EQ(flush.Run(ZQ_PROGRAM_ANY, &m_play), c.result) << c.flags << " " << c.flushStatus;
    if (c.line) {
      EXPECT_TRUE(log.Contains(c.line)) << c.line;
    }
    EXPECT_EQ(CallNames(), c.calls) << c.flags << " " << c.flushStatus;
  }
}

TEST_F(FakeDriver, FlushAndFinishWithoutTheirQueue) {
  // With the finish mode on, a flush that ran in spite of the missing queue would show up as two
  // calls.
  CConfig::GetInstance().m_controlFlags = 4;
  COpenCL::GetInstance().InstallHooks();
  // Never entered; a tensor's fd under the recorded queue's value, whose
  // address is no queue.
  int fd = 3;
  // The entry does have a live value, the address of fd. Passing that on as a queue is what the
  // check of the kind prevents.
  SetHandleEntry(m_play.m_mapHandle, 0x42, &fd, 0, EHandleKind::Fd);
  CCLFlush flush;
  flush.m_cmdQueue = 0x41;
  CCLFinish finish;
  finish.m_cmdQueue = 0x42;
  LogCapture log;
  EXPECT_EQ(flush.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLFlush: commandQueue is null"));
  EXPECT_TRUE(log.Contains("CCLFinish: commandQueue is null"));
  EXPECT_TRUE(g_calls.empty());

  // A queue that resolves, so this time the driver is reached and its status is what the run
  // reports.
  finish.m_cmdQueue = kQueue;
  g_status["clFinish"] = CL_OUT_OF_RESOURCES;
  EXPECT_EQ(finish.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLFinish: clFinish is fail(-5)"));
}

// ---- the memory-copy kernel ----

class FakeMemoryCopy : public FakeDriver {
 protected:
  void SetUp() override {
    // Has to come first, since it clears g_memSize and puts the fakes in place; the sizes below
    // would be lost otherwise.
    FakeDriver::SetUp();
    SetHandleEntry(m_play.m_mapHandle, kKernelKey, Live(kKernelKey), 0, EHandleKind::Kernel);
    SetHandleEntry(m_play.m_mapHandle, kDst, Live(kDst), 0, EHandleKind::MemObject);
    SetHandleEntry(m_play.m_mapHandle, kSrc, Live(kSrc), 0, EHandleKind::MemObject);
    // More than the copy below reaches: 1200 bytes in the destination and 1438 in the source.
    g_memSize[U(Live(kDst))] = 4096;
    g_memSize[U(Live(kSrc))] = 4096;
    m_copy.m_cmdQueue = kQueue;
    m_copy.m_kernel = kKernelKey;
    m_copy.m_bBlocking = 1;
    m_copy.m_dstMem = kDst;
    m_copy.m_srcMem = kSrc;
    m_copy.m_copyLength = 10;
    Set(m_copy.m_dstStride, {10, 20, 60, 300});
    Set(m_copy.m_srcStride, {12, 24, 72, 360});
    Set(m_copy.m_dimension, {2, 3, 5, 4});
  }
  // Copies as many words as it is given and checks nothing, so a list must not have more than the
  // array's four elements.
  static void Set(u32 (&to)[4], const std::vector<u32>& words) { std::copy(words.begin(), words.end(), to); }
  // Picks out the calls of one entry point in their order, so a test can leave aside the size
  // queries and the finish around them.
  std::vector<SCall> Calls(const char* name) const {
    std::vector<SCall> calls;
    for (const SCall& call : g_calls)
      if (call.name == name) calls.push_back(call);
    return calls;
  }

  CCLEnqueueMemoryCopy m_copy;
};

TEST_F(FakeMemoryCopy, ArgumentsAndLaunch) {
  EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  const uintptr_t kernel = U(Live(kKernelKey));
  // Each argument is the kernel, the index, the size and the value. The length takes 4 bytes and
  // one word, the strides and the dimension 16 bytes and four words.
  EXPECT_EQ(Calls("clSetKernelArg"), (std::vector<SCall>{
                                         {"clSetKernelArg", {kernel, 0, sizeof(cl_mem), U(Live(kDst))}},
                                         {"clSetKernelArg", {kernel, 1, sizeof(cl_mem), U(Live(kSrc))}},
                                         {"clSetKernelArg", {kernel, 2, 4, 10}},
                                         {"clSetKernelArg", {kernel, 3, 16, 10, 20, 60, 300}},
                                         {"clSetKernelArg", {kernel, 4, 16, 12, 24, 72, 360}},
                                         {"clSetKernelArg", {kernel, 5, 16, 2, 3, 5, 4}},
                                     }));
  // Three dimensions of x, y, z; no offset, local size, wait list or event.
  EXPECT_EQ(Calls("clEnqueueNDRangeKernel"),
            (std::vector<SCall>{{"clEnqueueNDRangeKernel", {U(Live(kQueue)), kernel, 3, 0, 0, 0, 0, 0, 2, 3, 5}}}));
  // Being the last call, the finish comes after the launch; before it, it would not wait for the
  // copy.
  EXPECT_EQ(CallNames().back(), "clFinish");

  g_calls.clear();
  m_copy.m_bBlocking = 0;
  EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(CallNames().back(), "clEnqueueNDRangeKernel");
}

TEST_F(FakeMemoryCopy, QueueKernelAndMemoryLookups) {
  struct Case {
    u32 queue, kernel, dst, src;
    u32 result;
    std::string line;
  };
  // Entered without a live value; for a memory object this has the same outcome as a handle that
  // was not entered.
  SetHandleEntry(m_play.m_mapHandle, 0x83, nullptr, 0, EHandleKind::MemObject);
  const std::vector<Case> cases = {
      {0x41, kKernelKey, kDst, kSrc, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMemoryCopy: commandQueue is null"},
      {kQueue, 0, kDst, kSrc, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMemoryCopy: kernel is null"},
      // Objects of another kind are none: a buffer is no queue nor kernel,
      // a queue no memory.
      {kDst, kKernelKey, kDst, kSrc, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMemoryCopy: commandQueue is null"},
      {kQueue, kSrc, kDst, kSrc, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMemoryCopy: kernel is null"},
      {kQueue, kKernelKey, kDst, kQueue, ZQ_OK,
       "CCLEnqueueMemoryCopy: dstMem(" + P(Live(kDst)) + ") or srcMem(" + P(nullptr) + ") is null"},
      // An unbound memory object skips the copy.
      {kQueue, kKernelKey, 0x84, kSrc, ZQ_OK,
       "CCLEnqueueMemoryCopy: dstMem(" + P(nullptr) + ") or srcMem(" + P(Live(kSrc)) + ") is null"},
      {kQueue, kKernelKey, kDst, 0x83, ZQ_OK,
       "CCLEnqueueMemoryCopy: dstMem(" + P(Live(kDst)) + ") or srcMem(" + P(nullptr) + ") is null"},
  };
  for (const Case& c : cases) {
    m_copy.m_cmdQueue = c.queue;
    m_copy.m_kernel = c.kernel;
    m_copy.m_dstMem = c.dst;
    m_copy.m_srcMem = c.src;
    LogCapture log;
    // A missing queue or kernel is an error, a missing memory object is not: the copy is left out,
    // a line is logged and the run returns ZQ_OK.
    EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), c.result) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  // A copy left out for its memory does not even finish the queue, although the command is a
  // blocking one.
  EXPECT_TRUE(g_calls.empty());
  // Still fails without a play context, whatever the handles are.
  EXPECT_EQ(m_copy.Run(), ZQ_ERR_HANDLE_UNRESOLVED);
}

// The strides and counts come from the stream: a copy that reaches past
// either memory object is refused before any argument is set.
TEST_F(FakeMemoryCopy, CopiesThatLeaveTheirMemoryAreRefused) {
  // One copy with the sizes its two memory objects report, and the result expected for it.
  struct Case {
    const char* what;
    u32 length;
    std::vector<u32> dstStride, srcStride, dimension;
    // In the exact fit the destination reaches 10 + 1*10 + 2*20 + 4*60 + 3*300 = 1200 bytes and
    // the source 1438. One byte less on either side, 1199 or 1437, must be refused.
    size_t dstSize, srcSize;
    u32 result;
  };
  // As stride and count together it gives products just below 2^64, and four of them add up to
  // more. A sum that wrapped round could look small enough to fit.
  constexpr u32 kMax = 0xFFFFFFFFu;
  // 3 GiB is more than 2^31 bytes, so in the cases about reach the memory is large enough and the
  // 2^31 limit alone decides. One run of length 1 at each of 2^31 places reaches 2^31 and passes;
  // length 2 reaches one byte more and is refused.
  constexpr size_t kHuge = size_t{3} << 30;
  // Reach of one side: length + sum of (count - 1) * stride.
  const std::vector<Case> cases = {
      {"exact fit",
       10,
       {10, 20, 60, 300},
       {12, 24, 72, 360},
       {2, 3, 5, 4},
       10 + 10 + 40 + 240 + 900,
       10 + 12 + 48 + 288 + 1080,
       ZQ_OK},
      {"destination one byte short",
       10,
       {10, 20, 60, 300},
       {12, 24, 72, 360},
       {2, 3, 5, 4},
       1199,
       4096,
       ZQ_ERR_INVALID_PARAMETER},
      {"source one byte short",
       10,
       {10, 20, 60, 300},
       {12, 24, 72, 360},
       {2, 3, 5, 4},
       4096,
       1437,
       ZQ_ERR_INVALID_PARAMETER},
      {"runs overlap", 8, {4, 0, 0, 0}, {4, 0, 0, 0}, {2, 1, 1, 1}, 16, 16, ZQ_OK},
      {"overlapping runs write more than the destination's size",
       8,
       {4, 0, 0, 0},
       {4, 0, 0, 0},
       {3, 1, 1, 1},
       16,
       16,
       ZQ_OK},
      // Each run fits, but together they move more than 16 times what the
      // destination holds: the work is bounded by the memory written, not by
      // the counts.
      {"runs move 16 times the destination's size", 8, {0, 0, 0, 0}, {0, 0, 0, 0}, {32, 1, 1, 1}, 16, 16, ZQ_OK},
      {"runs move past 16 times the destination's size",
       8,
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {33, 1, 1, 1},
       16,
       16,
       ZQ_ERR_INVALID_PARAMETER},
      {"zero strides, huge counts",
       1,
       {0, 0, 0, 0},
       {0, 0, 0, 0},
       {kMax, kMax, 1, 1},
       4096,
       4096,
       ZQ_ERR_INVALID_PARAMETER},
      {"length alone too long", 17, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, 16, 4096, ZQ_ERR_INVALID_PARAMETER},
      {"products past 2^64",
       1,
       {kMax, kMax, kMax, kMax},
       {1, 1, 1, 1},
       {kMax, kMax, kMax, kMax},
       kHuge,
       kHuge,
       ZQ_ERR_INVALID_PARAMETER},
      // The kernel's offsets are signed 32-bit: 2^31 bytes are all it reaches.
      {"reach of 2^31", 1, {1, 0, 0, 0}, {1, 0, 0, 0}, {0x80000000u, 1, 1, 1}, kHuge, kHuge, ZQ_OK},
      {"reach past 2^31",
       2,
       {1, 0, 0, 0},
       {1, 0, 0, 0},
       {0x80000000u, 1, 1, 1},
       kHuge,
       kHuge,
       ZQ_ERR_INVALID_PARAMETER},
      {"nothing copied", 0, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}, {9, 9, 9, 9}, 1, 1, ZQ_OK},
      {"no runs", 10, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}, {9, 9, 9, 0}, 1, 1, ZQ_OK},
  };
  for (const Case& c : cases) {
    // The same command is used for all cases, so length, strides, counts and sizes are set anew
    // for each of them.
    m_copy.m_copyLength = c.length;
    Set(m_copy.m_dstStride, c.dstStride);
    Set(m_copy.m_srcStride, c.srcStride);
    Set(m_copy.m_dimension, c.dimension);
    g_memSize[U(Live(kDst))] = c.dstSize;
    g_memSize[U(Live(kSrc))] = c.srcSize;
    // Cleared per case, so the checks after the loop see the calls of the last case alone.
    g_calls.clear();
    LogCapture log(ZQ_LOG_ERROR);
    EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), c.result) << c.what;
    // A copy that writes nothing launches nothing.
    const bool writes = c.length != 0 && std::count(c.dimension.begin(), c.dimension.end(), 0u) == 0;
    EXPECT_EQ(Calls("clEnqueueNDRangeKernel").size(), c.result == ZQ_OK && writes ? 1u : 0u) << c.what;
    // A blocking copy waits for its queue, also when it writes nothing.
    EXPECT_EQ(Calls("clFinish").size(), c.result == ZQ_OK ? 1u : 0u) << c.what;
    if (c.result != ZQ_OK) {
      // The check comes before the first argument, so a refused copy leaves the kernel's arguments
      // as they were.
      EXPECT_TRUE(Calls("clSetKernelArg").empty()) << c.what;
      // The two counts are added because either limit may refuse the copy. With 8 bytes a run and
      // 16 bytes of destination, 32 runs move 256 bytes, which is allowed, and 33 move 264, which
      // is not. The sum of 1 also rules out both lines at once.
      EXPECT_EQ(log.Count("CCLEnqueueMemoryCopy: copy leaves clMem(") +
                    log.Count("CCLEnqueueMemoryCopy: copy moves more than 16 times clMem("),
                1u)
          << c.what;
    }
  }
  // Nothing is asked of the driver for a copy that touches nothing.
  EXPECT_TRUE(Calls("clGetMemObjectInfo").empty());
  // Nor is a queue finished for one that does not block.
  g_calls.clear();
  // The command still holds the last case, with a count of 0, so without the blocking flag no
  // driver call is left at all.
  m_copy.m_bBlocking = 0;
  EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_TRUE(g_calls.empty());
  m_copy.m_bBlocking = 1;

  g_calls.clear();
  g_status["clGetMemObjectInfo"] = CL_INVALID_MEM_OBJECT;
  // One run of 10 bytes: the huge strides no longer matter, since each is multiplied by a count
  // less one, that is 0. The copy now touches memory, so the size has to be asked for.
  Set(m_copy.m_dimension, {1, 1, 1, 1});
  LogCapture log;
  EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  // The destination is asked first, and an unknown size ends the run instead of letting the copy
  // through.
  EXPECT_TRUE(log.Contains("CCLEnqueueMemoryCopy: clGetMemObjectInfo (" + P(Live(kDst)) + ") is fail(-38)"));
  EXPECT_TRUE(Calls("clSetKernelArg").empty());
}

TEST_F(FakeMemoryCopy, DriverFailures) {
  const std::vector<std::string> argLines = {
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 0, dstMem " + P(Live(kDst)) + ") is fail(-50)",
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 1, srcMem " + P(Live(kSrc)) + ") is fail(-50)",
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 2, m_copyLength 10) is fail(-50)",
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 3, m_dstStride) is fail(-50)",
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 4, m_srcStride) is fail(-50)",
      "CCLEnqueueMemoryCopy: clSetKernelArg (idx 5, m_dimension) is fail(-50)",
  };
  for (size_t index = 0; index < argLines.size(); ++index) {
    g_calls.clear();
    // Fails one argument after the other, which reaches each of the six error lines.
    g_failArgIndex = static_cast<i32>(index);
    LogCapture log;
    EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL) << index;
    EXPECT_TRUE(log.Contains(argLines[index])) << argLines[index];
    // The first failure ends the run: with index 2 there are three calls, and the later arguments
    // are not tried.
    EXPECT_EQ(Calls("clSetKernelArg").size(), index + 1);
    EXPECT_TRUE(Calls("clEnqueueNDRangeKernel").empty());
  }
  g_failArgIndex = -1;
  // The finish counts as part of a blocking copy, so its failure is the command's failure even
  // though the launch went well.
  for (const char* call : {"clEnqueueNDRangeKernel", "clFinish"}) {
    g_status = {{call, CL_OUT_OF_RESOURCES}};
    LogCapture log;
    EXPECT_EQ(m_copy.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL) << call;
    EXPECT_TRUE(log.Contains(std::string("CCLEnqueueMemoryCopy: ") + call + " is fail(-5)")) << call;
  }
}

class FakePrepare : public FakeDriver {
 protected:
  static constexpr u32 kContext = 0x30;
  void SetUp() override {
    // Run first because it resets the globals and installs the fakes.
    FakeDriver::SetUp();
    SetHandleEntry(m_play.m_mapHandle, kContext, Live(kContext), 0, EHandleKind::Context);
    SetHandleEntry(m_play.m_mapHandle, 0x31, Live(0x31), 0, EHandleKind::Device);
    SetHandleEntry(m_play.m_mapHandle, 0x32, Live(0x32), 0, EHandleKind::Device);
  }
  // The count and the list are given separately so that a test can make them disagree. The command
  // is returned in a unique_ptr, so a test can destroy it at a chosen point and look at the
  // releases this causes.
  std::unique_ptr<CCLPrepareMemoryCopy> Prepare(u32 key, u32 count, std::vector<u32> devices) {
    auto prepare = std::make_unique<CCLPrepareMemoryCopy>();
    prepare->m_context = kContext;
    prepare->m_num_devices = count;
    prepare->m_devices = std::move(devices);
    prepare->m_kernel = key;
    return prepare;
  }
};

TEST_F(FakePrepare, BuildsOnceAndEntersTheKernel) {
  // The command, its play context entry and a second play context each hold the kernel in this
  // test, and the checks follow the driver calls by which each holder takes and gives back its
  // reference.
  auto prepare = Prepare(kKernelKey, 2, {0x31, 0x32});
  {
    LogCapture log(ZQ_LOG_INFO);
    EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
    EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: clBuildProgram compile options(-DVEC_SIZE=4)"));
  }
  // The entry takes a reference of its own on the command's kernel.
  EXPECT_EQ(g_calls, (std::vector<SCall>{
                         {"clCreateProgramWithSource", {U(Live(kContext)), 1, 0}},
                         {"clBuildProgram", {U(kProgram), 2, U(Live(0x31)), U(Live(0x32)), 0}},
                         {"clCreateKernel memory_stride_copy", {U(kProgram)}},
                         {"clRetainKernel", {U(kBuiltKernel)}},
                     }));
  EXPECT_EQ(g_options, "-DVEC_SIZE=4");
  // Found at position 0, so the source has to begin with this line and not merely contain it.
  EXPECT_EQ(g_source.find("#pragma OPENCL EXTENSION cl_arm_printf : enable"), 0u);
  EXPECT_NE(g_source.find("__kernel void memory_stride_copy(__global char *Dst"), std::string::npos);
  ASSERT_NE(Entry(kKernelKey), nullptr);
  EXPECT_EQ(Entry(kKernelKey)->value, kBuiltKernel);

  // Later runs, also with another play context, make no driver call for
  // an entry that holds the kernel: it keeps its reference and its count
  // (here that of a recorded retain of the key); a new entry takes one.
  g_calls.clear();
  // Raises the count in the entry to 2 and makes no driver call, as the empty g_calls below shows.
  // A run that entered the kernel afresh would set the count back to 1.
  RetainHandleEntry(m_play.m_mapHandle, kKernelKey, EHandleKind::Kernel);
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(Entry(kKernelKey)->refs, 2);
  EXPECT_TRUE(g_calls.empty());
  {
    CPlayContext other;
    // The kernel is already built, so the new context costs one retain and no second build.
    EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &other), ZQ_OK);
    EXPECT_EQ(ResolveHandle<cl_kernel>(other.m_mapHandle, kKernelKey), kBuiltKernel);
    EXPECT_EQ(g_calls, (std::vector<SCall>{{"clRetainKernel", {U(kBuiltKernel)}}}));
    // Cleared just before the block ends, so what follows in g_calls comes from the destruction of
    // the other context.
    g_calls.clear();
  }
  // The entry's reference is the library's own, not the recording's: the
  // play context gives it back when it goes, without a recorded release.
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clReleaseKernel", {U(kBuiltKernel)}}}));
  // A key that names something else is entered anew, with its reference;
  // the entry that held the kernel gave its reference back when replaced.
  g_calls.clear();
  SetHandleEntry(m_play.m_mapHandle, kKernelKey, Live(kKernelKey), 0, EHandleKind::MemObject);
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(ResolveHandle<cl_kernel>(m_play.m_mapHandle, kKernelKey), kBuiltKernel);
  // The release comes from the entry being replaced and the retain from the run that follows. The
  // count of 2 from before still gave back one driver reference.
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clReleaseKernel", {U(kBuiltKernel)}}, {"clRetainKernel", {U(kBuiltKernel)}}}));

  // A recorded release of the key gives back the entry's reference, once;
  // destroying the command gives back its own, then the program.
  g_calls.clear();
  // The entry was made anew and has a count of 1, so the first run removes it and the second finds
  // nothing and makes no call.
  CCLReleaseKernel release;
  release.m_kernel = kKernelKey;
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  EXPECT_EQ(release.Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED);
  prepare.reset();
  // The first kernel release is the recorded one; the second, and the program's, come from
  // destroying the command. With the entry's reference and the command's kept apart, neither gives
  // back the other's.
  EXPECT_EQ(g_calls, (std::vector<SCall>{{"clReleaseKernel", {U(kBuiltKernel)}},
                                         {"clReleaseKernel", {U(kBuiltKernel)}},
                                         {"clReleaseProgram", {U(kProgram)}}}));
}

TEST_F(FakePrepare, AKernelWithoutItsOwnReferenceIsNotEntered) {
  auto prepare = Prepare(kKernelKey, 1, {0x31});
  // The build succeeds and only the reference for the entry fails.
  g_status["clRetainKernel"] = CL_OUT_OF_RESOURCES;
  LogCapture log;
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
  EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: clRetainKernel is fail(-5)"));
  // An entry without a reference would give back one it had not taken when it is removed, so none
  // may be left.
  EXPECT_EQ(Entry(kKernelKey), nullptr);
  // The kernel stays built: the next run only retries the entry.
  g_status.clear();
  g_calls.clear();
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // No program or kernel is made a second time; the retain is the one step still to be done.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"clRetainKernel"}));
  EXPECT_EQ(ResolveHandle<cl_kernel>(m_play.m_mapHandle, kKernelKey), kBuiltKernel);
}

TEST_F(FakePrepare, KeyZeroEntersNothing) {
  auto prepare = Prepare(0, 1, {0x31});
  const size_t entries = m_play.m_mapHandle.size();
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // The build does not depend on the key: the command has its kernel, there is just no recorded
  // value to file it under.
  EXPECT_EQ(prepare->m_playKernel, kBuiltKernel);
  EXPECT_EQ(m_play.m_mapHandle.size(), entries);
}

TEST_F(FakePrepare, ContextAndDeviceLookups) {
  struct Case {
    // The count is set apart from the list, which is what makes the mismatched cases possible.
    u32 context, count;
    std::vector<u32> devices;
    const char* line;
  };
  const std::vector<Case> cases = {
      {0x3f, 1, {0x31}, "CCLPrepareMemoryCopy: context is null"},
      // Device 0 is needed even when none was recorded.
      {kContext, 0, {}, "CCLPrepareMemoryCopy: deviceIDs[0] is null"},
      {kContext, 2, {0x31, 0x3f}, "CCLPrepareMemoryCopy: deviceIDs[1] is null"},
      {kContext, 2, {0x31, 0}, "CCLPrepareMemoryCopy: deviceIDs[1] is null"},
      // A count beyond the list, as a damaged stream may give.
      {kContext, 0xFFFFFFFFu, {0x31, 0x32}, "CCLPrepareMemoryCopy: deviceIDs[2] is null"},
  };
  for (const Case& c : cases) {
    auto prepare = Prepare(kKernelKey, c.count, c.devices);
    prepare->m_context = c.context;
    LogCapture log;
    // The lookups go on up to the recorded count but stay within the list: with 0xFFFFFFFF and two
    // devices, index 2 is the first without an entry and ends the run.
    EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_HANDLE_UNRESOLVED) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_EQ(Prepare(kKernelKey, 1, {0x31})->Run(), ZQ_ERR_HANDLE_UNRESOLVED);
  // Context and devices are all resolved before the program is made, so a failed lookup leaves
  // nothing to give back.
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(Entry(kKernelKey), nullptr);
}

TEST_F(FakePrepare, FailedBuildsAreTriedAgain) {
  auto prepare = Prepare(kKernelKey, 1, {0x31});
  g_status["clBuildProgram"] = CL_BUILD_PROGRAM_FAILURE;
  g_buildLog = "error: no vload4";
  {
    LogCapture log;
    // The driver's status decides the result; the build log is added as a second line.
    EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL);
    EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: clBuildProgram is fail(-11)"));
    EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: CL_PROGRAM_BUILD_LOG is error: no vload4"));
  }
  // Without a kernel the command still counts as not built, which is what makes the next run try
  // again.
  EXPECT_EQ(prepare->m_playKernel, nullptr);
  EXPECT_EQ(Entry(kKernelKey), nullptr);
  // The build log is read for the first device, its size first.
  EXPECT_EQ(g_calls[2], (SCall{"clGetProgramBuildInfo", {U(kProgram), U(Live(0x31)), CL_PROGRAM_BUILD_LOG, 0}}));

  // The next run gives back the failed program before it makes another.
  g_calls.clear();
  g_status.clear();
  EXPECT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // The release comes first. The failed program was kept until now, and overwriting it without
  // this call would lose it.
  EXPECT_EQ(CallNames(), (std::vector<std::string>{"clReleaseProgram", "clCreateProgramWithSource", "clBuildProgram",
                                                   "clCreateKernel memory_stride_copy", "clRetainKernel"}));
  EXPECT_EQ(ResolveHandle<cl_kernel>(m_play.m_mapHandle, kKernelKey), kBuiltKernel);

  struct Case {
    const char* call;
    const char* line;
  };
  for (const Case& c :
       {Case{"clCreateProgramWithSource", "CCLPrepareMemoryCopy: clCreateProgramWithSource is fail(-6)"},
        Case{"clCreateKernel memory_stride_copy", "CCLPrepareMemoryCopy: clCreateKernel is fail(-6)"}}) {
    // A new command, so it has to build for itself although the entry under its key already holds
    // a kernel from the run above.
    auto failing = Prepare(kKernelKey, 1, {0x31});
    // The second case is found only under the joined name that FakeCreateKernel passes to Answer.
    g_status = {{c.call, CL_OUT_OF_HOST_MEMORY}};
    LogCapture log;
    EXPECT_EQ(failing->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_ERR_CL_CALL) << c.call;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
    EXPECT_EQ(failing->m_playKernel, nullptr);
  }
}

TEST_F(FakePrepare, ReleaseFailuresAreOnlyLogged) {
  auto prepare = Prepare(kKernelKey, 1, {0x31});
  ASSERT_EQ(prepare->Run(ZQ_PROGRAM_ANY, &m_play), ZQ_OK);
  // Set after the successful run, so only the releases fail.
  g_status = {{"clReleaseKernel", CL_INVALID_KERNEL}, {"clReleaseProgram", CL_INVALID_PROGRAM}};
  LogCapture log;
  // A destructor has no result to return, so the log is where a failure shows. Both lines are
  // expected: a failed kernel release must not keep the program from being given back.
  prepare.reset();
  EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: clReleaseKernel is fail(-48)"));
  EXPECT_TRUE(log.Contains("CCLPrepareMemoryCopy: clReleaseProgram is fail(-44)"));
}

}  // namespace
