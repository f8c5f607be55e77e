// The transfer, map and shared-virtual-memory commands without a driver:
// their stream records and dumps, and every path of Run that stops before
// the driver call (lookups, pointer translation, memory imported from an fd,
// host ranges too small for the recorded size).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PlayContext.h"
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
#include "support/DumpText.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

template <class T = void*>
T At(u32 recorded) {
  return static_cast<T>(RecordedAsPointer(recorded));
}

const cl_event kWaitList[] = {At<cl_event>(0x3100), At<cl_event>(0x3200)};
const size_t kOrigin[3] = {1, 2, 0};
const size_t kRegion[3] = {4, 3, 1};

TRef<CCLCommand> Read() {
  auto* c = new CCLEnqueueReadBuffer;
  c->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_TRUE, 16, 64, At(0x40000), 2, kWaitList,
            At<cl_event>(0x3300));
  return c;
}
TRef<CCLCommand> Write() {
  auto* c = new CCLEnqueueWriteBuffer;
  c->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_FALSE, 8, 32, At(0x40000), 1, kWaitList,
            At<cl_event>(0x3300));
  return c;
}
TRef<CCLCommand> Copy() {
  auto* c = new CCLEnqueueCopyBufferToImage;
  c->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), At<cl_mem>(0x2200), 12, kOrigin, kRegion, 2, kWaitList,
            At<cl_event>(0x3300));
  return c;
}
TRef<CCLCommand> Map() {
  auto* c = new CCLEnqueueMapBuffer;
  c->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_TRUE, 0x500000002ULL, 16, 64, 2, kWaitList,
            At<cl_event>(0x3300), At(0x50000));
  return c;
}
TRef<CCLCommand> Unmap() {
  auto* c = new CCLEnqueueUnmapMemObject;
  c->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), At(0x50000), 1, kWaitList, At<cl_event>(0x3300));
  return c;
}
TRef<CCLCommand> SVMAlloc() {
  auto* c = new CCLSVMAlloc;
  c->Record(At<cl_context>(0x1000), 0x700000001ULL, 256, 64, At(0x60000));
  return c;
}
TRef<CCLCommand> SVMFree() {
  auto* c = new CCLSVMFree;
  c->Record(At<cl_context>(0x1000), At(0x60000));
  return c;
}
TRef<CCLCommand> SVMMap() {
  auto* c = new CCLEnqueueSVMMap;
  c->Record(At<cl_command_queue>(0x1100), CL_TRUE, 0x900000003ULL, At(0x60010), 128, 2, kWaitList,
            At<cl_event>(0x3300));
  return c;
}
TRef<CCLCommand> SVMUnmap() {
  auto* c = new CCLEnqueueSVMUnmap;
  c->Record(At<cl_command_queue>(0x1100), At(0x60010), 0, nullptr, At<cl_event>(0x3300));
  return c;
}

struct SStreamCase {
  const char* cls;
  std::function<TRef<CCLCommand>()> make;
  StreamBytes fields;
};

TEST(TransferCommands, StreamRecordsHoldTheFieldsInOrder) {
  const SStreamCase cases[] = {
      {"CCLEnqueueReadBuffer", Read,
       StreamBytes().U32(0x1100).U32(0x2100).U32(1).U32(16).U32(64).U32(0x40000).U32(2).U32(0x3100).U32(0x3200).U32(
           0x3300)},
      {"CCLEnqueueWriteBuffer", Write,
       StreamBytes().U32(0x1100).U32(0x2100).U32(0).U32(8).U32(32).U32(0x40000).U32(1).U32(0x3100).U32(0x3300)},
      {"CCLEnqueueCopyBufferToImage", Copy,
       StreamBytes()
           .U32(0x1100).U32(0x2100).U32(0x2200).U32(12)
           .U32(1).U32(2).U32(0).U32(4).U32(3).U32(1)
           .U32(2).U32(0x3100).U32(0x3200).U32(0x3300)},
      // Bit fields are 8 bytes, low word first.
      {"CCLEnqueueMapBuffer", Map,
       StreamBytes()
           .U32(0x1100).U32(0x2100).U32(1).U32(2).U32(5).U32(16).U32(64)
           .U32(2).U32(0x3100).U32(0x3200).U32(0x3300).U32(0x50000)},
      {"CCLEnqueueUnmapMemObject", Unmap,
       StreamBytes().U32(0x1100).U32(0x2100).U32(0x50000).U32(1).U32(0x3100).U32(0x3300)},
      {"CCLSVMAlloc", SVMAlloc, StreamBytes().U32(0x1000).U32(1).U32(7).U32(256).U32(64).U32(0x60000)},
      {"CCLSVMFree", SVMFree, StreamBytes().U32(0x1000).U32(0x60000)},
      {"CCLEnqueueSVMMap", SVMMap,
       StreamBytes().U32(0x1100).U32(1).U32(3).U32(9).U32(0x60010).U32(128).U32(2).U32(0x3100).U32(0x3200).U32(
           0x3300)},
      {"CCLEnqueueSVMUnmap", SVMUnmap, StreamBytes().U32(0x1100).U32(0x60010).U32(0).U32(0x3300)},
  };
  for (const SStreamCase& c : cases) {
    TRef<CCLCommand> command = c.make();
    StreamBytes want;
    want.Root().Head(c.cls, 1).Raw(c.fields.Get());
    const std::vector<uint8_t> bytes = SaveOne(command.get());
    EXPECT_EQ(bytes, want.Get()) << c.cls;
    const u32 common = 12 + static_cast<u32>(std::string(c.cls).size());
    EXPECT_EQ(command->DiskUsed(), common + c.fields.Get().size()) << c.cls;
    TRef<CCLCommand> loaded = LoadFirst<CCLCommand>(bytes);
    ASSERT_TRUE(loaded) << c.cls;
    EXPECT_EQ(SaveOne(loaded.get()), bytes) << c.cls;
  }
}

// The dump after its "DiskUsed" line.
std::string OwnDump(CObject* object) {
  const std::string dump = DumpOf(object);
  const size_t at = dump.find('\n', dump.find("\"DiskUsed\""));
  return dump.substr(at + 1);
}

TEST(TransferCommands, DumpKeysAndForms) {
  const std::pair<std::function<TRef<CCLCommand>()>, std::string> cases[] = {
      {Read,
       "\"m_cmdQueue      \" : \"0x1100\",\n\"m_clMem         \" : \"0x2100\",\n\"m_bBlockingRead \" : \"true\",\n"
       "\"m_offset        \" : \"16\",\n\"m_cb            \" : \"64\",\n\"m_ptr           \" : \"0x40000\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\",\n\"0x3200\"\n],\n\"m_event         \" : \"0x3300\"\n}"},
      {Write,
       "\"m_cmdQueue      \" : \"0x1100\",\n\"m_clMem         \" : \"0x2100\",\n\"m_bBlockingWrite\" : \"false\",\n"
       "\"m_offset        \" : \"8\",\n\"m_cb            \" : \"32\",\n\"m_ptr           \" : \"0x40000\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\"\n],\n\"m_event         \" : \"0x3300\"\n}"},
      {Copy,
       "\"m_command_queue \" : \"0x1100\",\n\"m_src_buffer    \" : \"0x2100\",\n\"m_dst_image     \" : \"0x2200\",\n"
       "\"m_src_offset    \" : \"12\",\n\"m_dst_origin    \" : \"1,2,0\",\n\"m_region        \" : \"4,3,1\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\",\n\"0x3200\"\n],\n\"m_event         \" : \"0x3300\"\n}"},
      // The flags show their low word only.
      {Map,
       "\"m_cmdQueue      \" : \"0x1100\",\n\"m_clMem         \" : \"0x2100\",\n\"m_bBlockingRead \" : \"true\",\n"
       "\"m_map_flags     \" : \"0x2\",\n\"m_offset        \" : \"16\",\n\"m_cb            \" : \"64\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\",\n\"0x3200\"\n],\n\"m_event         \" : \"0x3300\",\n"
       "\"m_ptr           \" : \"0x50000\"\n}"},
      {Unmap,
       "\"m_cmdQueue      \" : \"0x1100\",\n\"m_clMem         \" : \"0x2100\",\n\"m_ptr           \" : \"0x50000\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\"\n],\n\"m_event         \" : \"0x3300\"\n}"},
      {SVMAlloc,
       "\"m_context  \" : \"0x1000\",\n\"m_flags    \" : \"0x1\",\n\"m_size     \" : \"256\",\n"
       "\"m_alignment\" : \"64\",\n\"m_ptr      \" : \"0x60000\"\n}"},
      {SVMFree, "\"m_context\" : \"0x1000\",\n\"m_ptr    \" : \"0x60000\"\n}"},
      {SVMMap,
       "\"m_cmdQueue      \" : \"0x1100\",\n\"m_bBlockinMap   \" : \"true\",\n\"m_flags         \" : \"0x3\",\n"
       "\"m_svm_ptr       \" : \"0x60010\",\n\"m_size          \" : \"128\",\n"
       "\"m_kEventWaitList\" : \n[\n\"0x3100\",\n\"0x3200\"\n],\n\"m_event         \" : \"0x3300\"\n}"},
      // The one class whose keys are not padded.
      {SVMUnmap,
       "\"m_cmdQueue\" : \"0x1100\",\n\"m_svm_ptr\" : \"0x60010\",\n\"m_kEventWaitList\" : \n[\n],\n"
       "\"m_event\" : \"0x3300\"\n}"},
  };
  for (const auto& c : cases) {
    TRef<CCLCommand> command = c.first();
    EXPECT_EQ(OwnDump(command.get()), c.second) << command->GetClassName();
  }
}

struct SRunCase {
  const char* what;
  std::function<TRef<CCLCommand>()> make;
  u32 result;
  std::string line;
};

TEST(TransferCommands, RunWithoutPlayContext) {
  auto read0 = [] {
    TRef<CCLCommand> c = Read();
    static_cast<CCLEnqueueReadBuffer*>(c.get())->m_ptr = 0;
    return c;
  };
  auto write0 = [] {
    TRef<CCLCommand> c = Write();
    static_cast<CCLEnqueueWriteBuffer*>(c.get())->m_ptr = 0;
    return c;
  };
  const SRunCase cases[] = {
      {"read of 0", read0, ZQ_OK, "CCLEnqueueReadBuffer: key m_ptr is null but no error."},
      {"write of 0", write0, ZQ_OK, "CCLEnqueueWriteBuffer: key m_ptr is null but no error."},
      {"read", Read, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueReadBuffer: commandQueue is null"},
      {"write", Write, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueWriteBuffer: commandQueue is null"},
      {"copy", Copy, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueCopyBufferToImage: command_queue is null"},
      {"map", Map, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMapBuffer: commandQueue is null"},
      {"unmap", Unmap, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueUnmapMemObject: commandQueue is null"},
      {"svm alloc", SVMAlloc, ZQ_ERR_HANDLE_UNRESOLVED, "CCLSVMAlloc: context is null"},
      {"svm free", SVMFree, ZQ_ERR_POINTER_UNRESOLVED, "CCLSVMFree: ptr(" + P(0x60000) + ", nullptr) is null"},
      {"svm map", SVMMap, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueSVMMap: commandQueue is null"},
      {"svm unmap", SVMUnmap, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueSVMUnmap: commandQueue is null"},
  };
  for (const SRunCase& c : cases) {
    TRef<CCLCommand> command = c.make();
    LogCapture log;
    EXPECT_EQ(command->Run(), c.result) << c.what;
    EXPECT_TRUE(log.Contains(c.line)) << c.what;
  }
}

// Live handles that are never handed to a driver: every case below stops
// before the driver call.
class Unplayable : public ::testing::Test {
 protected:
  // The recorded values of these tests say what they name: 0x10xx a
  // context, 0x11xx a queue, 0x2xxx memory.
  static EHandleKind KindOf(u32 recorded) {
    if (recorded >= 0x2000) return EHandleKind::MemObject;
    return recorded >= 0x1100 ? EHandleKind::CommandQueue : EHandleKind::Context;
  }
  void Enter(u32 recorded, u32 tag = 0) {
    SetHandleEntry(m_play.m_mapHandle, recorded, At(0xdead0000 | recorded), tag, KindOf(recorded));
  }
  u32 Run(const TRef<CCLCommand>& command) { return command->Run(ZQ_PROGRAM_ANY, &m_play); }
  bool EventEnteredAsNull(u32 event) {
    const SHandleEntry* entry = FindHandleEntry(m_play.m_mapHandle, event, EHandleKind::Event);
    return entry && entry->value == nullptr && entry->refs == 1;
  }
  CPlayContext m_play;
};

TEST_F(Unplayable, LookupOrderOfTheReadAndTheWrite) {
  Enter(0x1100);
  // Neither pointer nor buffer resolves: the read tests its pointer first,
  // the write its buffer.
  {
    LogCapture log;
    EXPECT_EQ(Run(Read()), ZQ_ERR_POINTER_UNRESOLVED);
    EXPECT_TRUE(log.Contains("CCLEnqueueReadBuffer: ptr(" + P(0x40000) + ", nullptr) is null"));
  }
  {
    LogCapture log;
    EXPECT_EQ(Run(Write()), ZQ_ERR_HANDLE_UNRESOLVED);
    EXPECT_TRUE(log.Contains("CCLEnqueueWriteBuffer: clMem is null"));
  }
  // A bound range without live memory translates nothing.
  AddPointerRange(m_play.m_mapPointerRange, 0x40000, nullptr, 4096);
  {
    LogCapture log;
    EXPECT_EQ(Run(Read()), ZQ_ERR_POINTER_UNRESOLVED);
    EXPECT_TRUE(log.Contains("CCLEnqueueReadBuffer: ptr(" + P(0x40000) + ", nullptr) is null"));
  }
  u8 host[16];
  AddPointerRange(m_play.m_mapPointerRange, 0x40000, host, sizeof(host));
  LogCapture log;
  EXPECT_EQ(Run(Read()), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueReadBuffer: clMem is null"));
}

TEST_F(Unplayable, LookupsOfTheOtherCommands) {
  Enter(0x1100);
  const SRunCase cases[] = {
      {"copy source", Copy, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueCopyBufferToImage: src_buffer is null"},
      {"map buffer", Map, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueMapBuffer: clMem is null"},
      {"unmap memory", Unmap, ZQ_ERR_HANDLE_UNRESOLVED, "CCLEnqueueUnmapMemObject: clMem is null"},
      {"svm map address", SVMMap, ZQ_ERR_POINTER_UNRESOLVED,
       "CCLEnqueueSVMMap: svm_ptr(" + P(0x60010) + ", nullptr) is null"},
      {"svm unmap address", SVMUnmap, ZQ_ERR_POINTER_UNRESOLVED,
       "CCLEnqueueSVMUnmap: svm_ptr(" + P(0x60010) + ", nullptr) is null"},
      // The free tests its address before its context.
      {"svm free address", SVMFree, ZQ_ERR_POINTER_UNRESOLVED, "CCLSVMFree: ptr(" + P(0x60000) + ", nullptr) is null"},
  };
  for (const SRunCase& c : cases) {
    LogCapture log;
    EXPECT_EQ(Run(c.make()), c.result) << c.what;
    EXPECT_TRUE(log.Contains(c.line)) << c.what;
  }
  Enter(0x2100);
  LogCapture log;
  EXPECT_EQ(Run(Copy()), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueCopyBufferToImage: dst_image is null"));
}

TEST_F(Unplayable, UnmapOfAnAddressOutsideEveryRange) {
  Enter(0x1100);
  Enter(0x2100);
  for (u32 address : {0u, 0x50000u}) {
    TRef<CCLCommand> unmap = Unmap();
    static_cast<CCLEnqueueUnmapMemObject*>(unmap.get())->m_ptr = address;
    LogCapture log;
    EXPECT_EQ(Run(unmap), ZQ_ERR_POINTER_UNRESOLVED) << address;
    EXPECT_TRUE(log.Contains("CCLEnqueueUnmapMemObject: ptr(" + P(address) + ", nullptr) is null")) << address;
    EXPECT_EQ(m_play.m_mapHandle.count(0x3300), 0u);
  }
}

TEST_F(Unplayable, SVMAllocAndFreeWithoutTheirContext) {
  TRef<CCLCommand> alloc = SVMAlloc();
  static_cast<CCLSVMAlloc*>(alloc.get())->m_ptr = 0;
  {
    LogCapture log;
    EXPECT_EQ(Run(alloc), ZQ_OK);
    EXPECT_TRUE(log.Contains("CCLSVMAlloc: key m_ptr is null but no error."));
  }
  TRef<CCLCommand> free0 = SVMFree();
  static_cast<CCLSVMFree*>(free0.get())->m_ptr = 0;
  {
    LogCapture log;
    EXPECT_EQ(Run(free0), ZQ_OK);
    EXPECT_TRUE(log.Contains("CCLSVMFree: key m_ptr is null but no error."));
  }
  u8 live[256];
  AddPointerRange(m_play.m_mapPointerRange, 0x60000, live, sizeof(live), true);
  // The freed allocation still holds its keys: a free recorded now would
  // get keys of its own.
  TRef<CCLCommand> free1 = SVMFree();
  static_cast<CCLSVMFree*>(free1.get())->m_ptr = 0x60000;
  LogCapture log;
  EXPECT_EQ(Run(free1), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLSVMFree: context is null"));
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, 0x60000), live);
}

TEST_F(Unplayable, SVMFreeOfAnAddressInsideAnAllocation) {
  Enter(0x1000);
  u8 live[256];
  AddPointerRange(m_play.m_mapPointerRange, 0x60000, live, sizeof(live), true);
  auto* free = new CCLSVMFree;
  free->Record(At<cl_context>(0x1000), At(0x60010));
  LogCapture log;
  EXPECT_EQ(Run(free), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLSVMFree: ptr(" + P(0x60010) + ") is inside the range of " + P(0x60000)));
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, 0x60000), live);
}

// Memory imported from an fd (tag 1): no driver call, success, and the
// recorded event stands for no live event.
TEST_F(Unplayable, ExternalMemoryIsSkipped) {
  u8 host[128];
  AddPointerRange(m_play.m_mapPointerRange, 0x40000, host, sizeof(host));
  AddPointerRange(m_play.m_mapPointerRange, 0x50000, host, sizeof(host));
  struct SCase {
    const char* what;
    std::function<TRef<CCLCommand>()> make;
    u32 external;
    const char* line;
  } cases[] = {
      {"read", Read, 0x2100, "CCLEnqueueReadBuffer: clEnqueueReadBuffer can't be used with external memory"},
      {"write", Write, 0x2100, "CCLEnqueueWriteBuffer: clEnqueueWriteBuffer can't be used with external memory"},
      {"copy from", Copy, 0x2100,
       "CCLEnqueueCopyBufferToImage: clEnqueueCopyBufferToImage can't be used with external memory"},
      {"copy to", Copy, 0x2200,
       "CCLEnqueueCopyBufferToImage: clEnqueueCopyBufferToImage can't be used with external memory"},
      {"unmap", Unmap, 0x2100,
       "CCLEnqueueUnmapMemObject: clEnqueueUnmapMemObject can't be used with external memory"},
  };
  for (const SCase& c : cases) {
    m_play.m_mapHandle.clear();
    Enter(0x1100);
    Enter(0x2100);
    Enter(0x2200);
    Enter(c.external, 1);
    LogCapture log;
    EXPECT_EQ(Run(c.make()), ZQ_OK) << c.what;
    EXPECT_TRUE(log.Contains(c.line)) << c.what;
    EXPECT_TRUE(EventEnteredAsNull(0x3300)) << c.what;
  }
}

TEST_F(Unplayable, MapOfExternalMemoryEntersARangeWithoutMemory) {
  Enter(0x1100);
  Enter(0x2100, 1);
  u8 host[16];
  AddPointerRange(m_play.m_mapPointerRange, 0x50020, host, sizeof(host));
  LogCapture log;
  EXPECT_EQ(Run(Map()), ZQ_OK);
  EXPECT_TRUE(log.Contains("CCLEnqueueMapBuffer: clEnqueueMapBuffer can't be used with external memory"));
  EXPECT_TRUE(log.Contains("CCLEnqueueMapBuffer: clmem(" + P(0x2100) + ", " + P(0xdead2100) + "), tag(1)"));
  EXPECT_TRUE(EventEnteredAsNull(0x3300));
  // The mapped range [0x50000, 0x50040) replaced the range inside it and
  // resolves nothing, so a read into it fails.
  u32 start = 0;
  const SPointerRange* range = FindPointerRange(m_play.m_mapPointerRange, 0x50020, &start);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(start, 0x50000u);
  EXPECT_EQ(range->size, 64u);
  EXPECT_EQ(range->playPtr, nullptr);
  SetHandleEntry(m_play.m_mapHandle, 0x2100, At(0xdead2100), 0, EHandleKind::MemObject);
  auto* read = new CCLEnqueueReadBuffer;
  read->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_TRUE, 0, 4, At(0x50020), 0, nullptr, nullptr);
  EXPECT_EQ(Run(read), ZQ_ERR_POINTER_UNRESOLVED);
}

TEST_F(Unplayable, UnmapOfExternalMemoryGivesBackOneReference) {
  Enter(0x1100);
  Enter(0x2100, 1);
  u8 host[64];
  AddPointerRange(m_play.m_mapPointerRange, 0x50000, host, sizeof(host));
  AddPointerRange(m_play.m_mapPointerRange, 0x50000, host, sizeof(host));
  auto* unmap = new CCLEnqueueUnmapMemObject;
  unmap->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), At(0x50010), 0, nullptr, nullptr);
  TRef<CCLCommand> held(unmap);
  EXPECT_EQ(Run(held), ZQ_OK);
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, 0x50000), host);
  EXPECT_EQ(Run(held), ZQ_OK);
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, 0x50000), nullptr);
  // Not translated: an address outside every range passes too.
  unmap->m_ptr = 0x90000;
  EXPECT_EQ(Run(held), ZQ_OK);
}

// A recorded size that reaches past the bound memory its pointer lies in is
// refused before the driver could read or write past it.
TEST_F(Unplayable, TransferPastTheBoundMemory) {
  Enter(0x1100);
  Enter(0x2100);
  u8 host[64];
  AddPointerRange(m_play.m_mapPointerRange, 0x40000, host, sizeof(host));
  struct SCase {
    u32 ptr;
    u32 size;
  } cases[] = {{0x40000, 65}, {0x40010, 49}, {0x4003f, 2}, {0x40000, 0xFFFFFFFFu}};
  for (const SCase& c : cases) {
    auto* read = new CCLEnqueueReadBuffer;
    read->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_TRUE, 0, c.size, At(c.ptr), 0, nullptr,
                 At<cl_event>(0x3300));
    auto* write = new CCLEnqueueWriteBuffer;
    write->Record(At<cl_command_queue>(0x1100), At<cl_mem>(0x2100), CL_TRUE, 0, c.size, At(c.ptr), 0, nullptr,
                  At<cl_event>(0x3300));
    const std::string where = "ptr(" + P(c.ptr) + "), size(" + std::to_string(c.size) + ") leaves the bound memory";
    LogCapture log;
    EXPECT_EQ(Run(read), ZQ_ERR_POINTER_UNRESOLVED) << c.ptr << " " << c.size;
    EXPECT_EQ(Run(write), ZQ_ERR_POINTER_UNRESOLVED) << c.ptr << " " << c.size;
    EXPECT_TRUE(log.Contains("CCLEnqueueReadBuffer: " + where)) << where;
    EXPECT_TRUE(log.Contains("CCLEnqueueWriteBuffer: " + where)) << where;
    EXPECT_EQ(m_play.m_mapHandle.count(0x3300), 0u);
  }
}

// The same for a shared-virtual-memory map: the driver must not reach past
// the allocation the recorded address lies in.
TEST_F(Unplayable, SVMMapPastTheAllocation) {
  Enter(0x1100);
  u8 live[128];
  AddPointerRange(m_play.m_mapPointerRange, 0x60000, live, sizeof(live), true);
  // SVMMap() maps 128 bytes from 0x60010, 16 past the end.
  LogCapture log;
  EXPECT_EQ(Run(SVMMap()), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueSVMMap: svm_ptr(" + P(0x60010) + "), size(128) leaves the bound memory"));
  EXPECT_EQ(m_play.m_mapHandle.count(0x3300), 0u);
}

// A damaged stream naming host memory (a bound tensor) as shared virtual
// memory: the driver is never asked to map, unmap or free it.
TEST_F(Unplayable, SVMCommandsOnMemoryNoAllocationMade) {
  Enter(0x1000);
  Enter(0x1100);
  u8 live[512];
  AddPointerRange(m_play.m_mapPointerRange, 0x60000, live, sizeof(live));
  auto* free = new CCLSVMFree;
  free->Record(At<cl_context>(0x1000), At(0x60000));
  const struct {
    TRef<CCLCommand> command;
    const char* line;
  } cases[] = {
      {free, "CCLSVMFree: ptr("},
      {SVMMap(), "CCLEnqueueSVMMap: svm_ptr("},
      {SVMUnmap(), "CCLEnqueueSVMUnmap: svm_ptr("},
  };
  for (const auto& c : cases) {
    LogCapture log;
    EXPECT_EQ(Run(c.command), ZQ_ERR_POINTER_UNRESOLVED) << c.line;
    EXPECT_EQ(log.Count(") is no shared virtual memory"), 1u) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
  EXPECT_EQ(FindPlayPointer(m_play.m_mapPointerRange, 0x60000), live);
}

TEST(ProfileJobs, LineForm) {
  // Queue time in whole milliseconds, duration with two decimals in at
  // least five characters.
  const std::string line = CCLProfileJob::Line(2500000000ULL, 1000000, 1523000, nullptr, nullptr,
                                               "clEnqueueMapBuffer", "None");
  const std::string none = Format("%p", static_cast<void*>(nullptr));
  EXPECT_EQ(line, "queued=2500, time= 0.52, program=" + none + ", kernel=" + none +
                      ", name=clEnqueueMapBuffer, option=None\n");
  EXPECT_EQ(CCLProfileJob::Line(1999999, 0, 12345678, At(0x7000), At(0x8000), "k", "-DX"),
            "queued=1, time=12.35, program=" + P(0x7000) + ", kernel=" + P(0x8000) + ", name=k, option=-DX\n");
  // An end read as 0 after a start that is not wraps to a huge duration.
  EXPECT_NE(CCLProfileJob::Line(0, 1000000, 0, nullptr, nullptr, "x", "None").find("time=18446744073708.55"),
            std::string::npos);
}

}  // namespace
