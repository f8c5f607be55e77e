// The kernel launch command without a driver: stream bytes with golden
// copies, their link and collection, the dump, runs that stop before the
// driver, and the profiled time of an operation whose launches have none.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Condition.h"
#include "Config.h"
#include "Log.h"
#include "Program.h"
#include "cl/CLEnqueueNDRangeKernel.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

using CLaunch = CCLEnqueueNDRangeKernel;

TRef<CStaticData> Golden(std::vector<u8> bytes) {
  TRef<CStaticData> data(new CStaticData);
  data->m_kBuffer.assign(bytes.begin(), bytes.end());
  return data;
}

TRef<CLaunch> Populated() {
  TRef<CLaunch> c(new CLaunch);
  c->m_cmdQueue = 0x40;
  c->m_program = 0x50;
  c->m_kernel = 0x60;
  c->m_uiWorkDim = 2;
  c->m_kGlobalWorkOffset = {1, 2};
  c->m_kGlobalWorkSize = {64, 32};
  c->m_kLocalWorkSize = {};
  c->m_kEventWaitList = {0x70};
  c->m_event = 0x80;
  c->m_kGoldenList.push_back({0x90, Golden({1, 2, 3, 4})});
  c->m_kGoldenList.push_back({0xA0, Golden({5, 6, 7, 8, 9, 10, 11, 12})});
  return c;
}

// The command's record as the stream writes it, golden ids given.
StreamBytes& LaunchRecord(StreamBytes& b, u32 id, const std::vector<std::pair<u32, u32>>& golden) {
  b.Head("CCLEnqueueNDRangeKernel", id).U32(0x40).U32(0x50).U32(0x60).U32(2);
  b.U32(2).U32(1).U32(2).U32(2).U32(64).U32(32).U32(0).U32(1).U32(0x70).U32(0x80);
  b.U32(static_cast<u32>(golden.size()));
  for (const auto& pair : golden) b.U32(pair.first).U32(pair.second);
  return b;
}

StreamBytes& DataRecord(StreamBytes& b, u32 id, const std::vector<u8>& bytes) {
  b.Head("CStaticData", id).U32(0).U32(0).U32(static_cast<u32>(bytes.size()));
  for (u8 v : bytes) b.U8(v);
  return b;
}

TEST(LaunchStream, BytesWithTheGoldenCopiesAfterTheCommand) {
  TRef<CLaunch> c = Populated();
  EXPECT_EQ(c->DiskUsed(), 12 + 23 + 40 + 4 * (2 + 2 + 0 + 1) + 8 * 2u);
  StreamBytes expected;
  LaunchRecord(expected.Root(), 1, {{0x90, 2}, {0xA0, 3}});
  DataRecord(expected, 2, {1, 2, 3, 4});
  DataRecord(expected, 3, {5, 6, 7, 8, 9, 10, 11, 12});
  EXPECT_EQ(SaveOne(c.get()), expected.Get());
}

TEST(LaunchStream, LoadGivesBackFieldsAndPairs) {
  TRef<CLaunch> loaded = LoadFirst<CLaunch>(SaveOne(Populated().get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_cmdQueue, 0x40u);
  EXPECT_EQ(loaded->m_program, 0x50u);
  EXPECT_EQ(loaded->m_kernel, 0x60u);
  EXPECT_EQ(loaded->m_uiWorkDim, 2u);
  EXPECT_EQ(loaded->m_kGlobalWorkOffset, (std::vector<u32>{1, 2}));
  EXPECT_EQ(loaded->m_kGlobalWorkSize, (std::vector<u32>{64, 32}));
  EXPECT_TRUE(loaded->m_kLocalWorkSize.empty());
  EXPECT_EQ(loaded->m_kEventWaitList, std::vector<u32>{0x70});
  EXPECT_EQ(loaded->m_event, 0x80u);
  EXPECT_EQ(loaded->m_playEvent, nullptr);
  ASSERT_EQ(loaded->m_kGoldenList.size(), 2u);
  EXPECT_EQ(loaded->m_kGoldenList[0].m_mem, 0x90u);
  EXPECT_EQ(loaded->m_kGoldenList[1].m_mem, 0xA0u);
  for (const CLaunch::SGoldenCopy& golden : loaded->m_kGoldenList) {
    ASSERT_TRUE(golden.m_data);
    EXPECT_EQ(golden.m_data->RefCount(), 1u);  // the pair's own, once the stream is gone
  }
  EXPECT_EQ(loaded->m_kGoldenList[1].m_data->m_kBuffer, (ByteVector{5, 6, 7, 8, 9, 10, 11, 12}));
}

TEST(LaunchStream, PairsWhoseIdNamesNoCopyStayWithoutObject) {
  // Ids: none, unknown, a condition, a program, then a real copy.
  StreamBytes b;
  LaunchRecord(b.Root(), 1, {{0x91, 0}, {0x92, 77}, {0x93, 2}, {0x94, 3}, {0x95, 4}});
  b.Head("CBool", 2).U8(1);
  b.Head("CProgram", 3).U32(ZQ_PROGRAM_ANY).U32(0).U8(0).U32(0);
  DataRecord(b, 4, {9, 9, 9, 9});
  TRef<CLaunch> loaded = LoadFirst<CLaunch>(b.Get());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->m_kGoldenList.size(), 5u);
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(loaded->m_kGoldenList[i].m_mem, 0x91u + i);
    EXPECT_FALSE(loaded->m_kGoldenList[i].m_data) << i;
  }
  ASSERT_TRUE(loaded->m_kGoldenList[4].m_data);
  EXPECT_EQ(loaded->m_kGoldenList[4].m_data->m_kBuffer, (ByteVector{9, 9, 9, 9}));
  // A re-save writes 0 for the empty pairs.
  StreamBytes resaved;
  LaunchRecord(resaved.Root(), 1, {{0x91, 0}, {0x92, 0}, {0x93, 0}, {0x94, 0}, {0x95, 2}});
  DataRecord(resaved, 2, {9, 9, 9, 9});
  EXPECT_EQ(SaveOne(loaded.get()), resaved.Get());
}

TEST(LaunchStream, ACopyNamedTwiceDoesNotHideTheCopiesAfterIt) {
  TRef<CLaunch> c = Populated();
  TRef<CStaticData> shared = c->m_kGoldenList[0].m_data;
  c->m_kGoldenList.insert(c->m_kGoldenList.begin() + 1, {0x95, shared});
  StreamBytes expected;
  LaunchRecord(expected.Root(), 1, {{0x90, 2}, {0x95, 2}, {0xA0, 3}});
  DataRecord(expected, 2, {1, 2, 3, 4});
  DataRecord(expected, 3, {5, 6, 7, 8, 9, 10, 11, 12});
  ASSERT_EQ(SaveOne(c.get()), expected.Get());

  TRef<CLaunch> loaded = LoadFirst<CLaunch>(expected.Get());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->m_kGoldenList.size(), 3u);
  EXPECT_EQ(loaded->m_kGoldenList[0].m_data.get(), loaded->m_kGoldenList[1].m_data.get());
  EXPECT_EQ(loaded->m_kGoldenList[0].m_data->RefCount(), 2u);
  EXPECT_TRUE(loaded->m_kGoldenList[2].m_data);
}

TEST(LaunchStream, TwoLaunchesSharingACommandSaveItOnce) {
  // The same launch in two slots: it and its golden copies are written once.
  TRef<CProgram> program(new CProgram);
  TRef<CLaunch> a = Populated();
  program->AttachCommand(a.get());
  program->AttachCommand(a.get());
  const std::vector<uint8_t> bytes = SaveOne(program.get());
  TRef<CProgram> loaded = LoadFirst<CProgram>(bytes);
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->GetCommandCount(), 2u);
  EXPECT_EQ(loaded->m_kCommands[0].get(), loaded->m_kCommands[1].get());
  EXPECT_EQ(SaveOne(loaded.get()), bytes);
}

TEST(LaunchStream, DamagedGoldenListsFailTheLoad) {
  StreamBytes huge;
  huge.Root().Head("CCLEnqueueNDRangeKernel", 1).U32(0x40).U32(0x50).U32(0x60).U32(1);
  huge.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0x40000000).U32(0x90).U32(2);
  CStream stream;
  EXPECT_FALSE(stream.LoadByBuffer(huge.Data(), huge.Size(), 0));

  // Every cut of a good stream fails, or loads only the records it holds
  // whole: the launch with its fields, each golden copy whole or missing.
  const TRef<CLaunch> original = Populated();
  const std::vector<uint8_t> good = SaveOne(original.get());
  size_t loads = 0;
  for (size_t n = 0; n < good.size(); ++n) {
    CStream cut;
    if (!cut.LoadByBuffer(good.data(), static_cast<i32>(n), 0)) continue;
    ++loads;
    if (cut.GetObjectCount() == 0) {
      EXPECT_EQ(n, 0u);
      continue;
    }
    ASSERT_EQ(cut.GetObjectCount(), 1) << "cut at " << n;
    auto* launch = CObject::Cast<CLaunch>(cut.GetObject(0));
    ASSERT_TRUE(launch) << "cut at " << n;
    EXPECT_EQ(launch->m_kernel, original->m_kernel) << "cut at " << n;
    EXPECT_EQ(launch->m_kGlobalWorkSize, original->m_kGlobalWorkSize) << "cut at " << n;
    ASSERT_EQ(launch->m_kGoldenList.size(), original->m_kGoldenList.size()) << "cut at " << n;
    for (size_t i = 0; i < launch->m_kGoldenList.size(); ++i) {
      if (const CStaticData* copy = launch->m_kGoldenList[i].m_data.get()) {
        EXPECT_EQ(copy->m_kBuffer, original->m_kGoldenList[i].m_data->m_kBuffer) << "cut at " << n;
      }
    }
  }
  // Nothing, the launch alone, the launch and its first golden copy.
  EXPECT_EQ(loads, 3u);
}

TEST(LaunchStream, DumpKeysArePaddedToNineteen) {
  TRef<CLaunch> c = Populated();
  CJsonLog json;
  c->Dump(json);
  const std::string text = json.Log().Text();
  const size_t members = text.find("\"DiskUsed\"");
  ASSERT_NE(members, std::string::npos);
  EXPECT_EQ(text.substr(members),
            "\"DiskUsed\" : \"111\",\n"
            "\"m_cmdQueue         \" : \"0x40\",\n"
            "\"m_program          \" : \"0x50\",\n"
            "\"m_kernel           \" : \"0x60\",\n"
            "\"m_uiWorkDim        \" : \"2\",\n"
            "\"m_kGlobalWorkOffset\" : \n[\n\"1\",\n\"2\"\n],\n"
            "\"m_kGlobalWorkSize  \" : \n[\n\"64\",\n\"32\"\n],\n"
            "\"m_kLocalWorkSize   \" : \n[\n],\n"
            "\"m_kEventWaitList   \" : \n[\n\"0x70\"\n],\n"
            "\"m_event            \" : \"0x80\"\n"
            "}");
}

class LaunchWithoutDriver : public ::testing::Test {
 protected:
  void TearDown() override {
    CConfig::GetInstance().m_bProfileCL.store(0);
    CConfig::GetInstance().m_bDebugBitTrue.store(0);
  }
};

TEST_F(LaunchWithoutDriver, UnresolvedHandlesStopTheRun) {
  TRef<CLaunch> c = Populated();
  CPlayContext play;
  LogCapture log;
  EXPECT_EQ(c->Run(), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: commandQueue is null"));
  // A fake live value: nothing may reach the driver with it.
  SetHandleEntry(play.m_mapHandle, 0x40, RecordedAsPointer(0x4000), 0, EHandleKind::CommandQueue);
  log.Clear();
  EXPECT_EQ(c->Run(ZQ_PROGRAM_ANY, &play), ZQ_ERR_HANDLE_UNRESOLVED);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: kernel is null"));
  EXPECT_EQ(c->m_playEvent, nullptr);
}

TEST_F(LaunchWithoutDriver, SizeListsShorterThanWorkDimNeverReachTheDriver) {
  // Fake live handles: a call into the driver with them would crash.
  CPlayContext play;
  SetHandleEntry(play.m_mapHandle, 0x40, RecordedAsPointer(0x4000), 0, EHandleKind::CommandQueue);
  SetHandleEntry(play.m_mapHandle, 0x60, RecordedAsPointer(0x6000), 0, EHandleKind::Kernel);
  for (int list = 0; list < 3; ++list) {
    TRef<CLaunch> c = Populated();
    c->m_uiWorkDim = 3;
    c->m_kGlobalWorkOffset = {0, 0, 0};
    c->m_kGlobalWorkSize = {8, 8, 8};
    c->m_kLocalWorkSize = {1, 1, 1};
    CSmallWords* lists[] = {&c->m_kGlobalWorkOffset, &c->m_kGlobalWorkSize, &c->m_kLocalWorkSize};
    lists[list]->pop_back();
    LogCapture log;
    EXPECT_EQ(c->Run(ZQ_PROGRAM_ANY, &play), ZQ_ERR_CL_CALL) << list;
    EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: work size list shorter than work_dim(3)")) << list;
  }
}

TEST_F(LaunchWithoutDriver, ProfiledTimeWithoutSwitchOrEvent) {
  TRef<CLaunch> c = Populated();
  LogCapture log;
  EXPECT_EQ(c->GetProfiledTime(), -1.0);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: Flag for cl profiling is false"));
  EXPECT_EQ(log.Lines().back().prio, ANDROID_LOG_ERROR);
  CConfig::GetInstance().m_bProfileCL.store(1);
  log.Clear();
  EXPECT_EQ(c->GetProfiledTime(), -1.0);
  EXPECT_TRUE(log.Contains("CCLEnqueueNDRangeKernel: event for cl profiling is null"));
}

TEST_F(LaunchWithoutDriver, OperationTimeWithoutLaunchesOrWithAnInvalidOne) {
  TRef<COp> op(new COp(ZQ_PROGRAM_ANY, "conv"));
  op->AttachCommand(TRef<CDummyCommand>(new CDummyCommand).get());
  EXPECT_EQ(op->GetProfiledTime(), 0.0);

  // Launches nested below a child program are found; the first without a
  // time ends the sum, naming a kernel that never ran as "None".
  TRef<CProgram> child(new CProgram);
  op->AttachCommand(child.get());
  child->AttachCommand(Populated().get());
  child->AttachCommand(Populated().get());
  LogCapture log;
  EXPECT_EQ(op->GetProfiledTime(), -1.0);
  EXPECT_EQ(log.Count("CCLEnqueueNDRangeKernel: Flag for cl profiling is false"), 1u);
  EXPECT_EQ(log.Count("The profile result of kernel(None) is invalid"), 1u);
  EXPECT_EQ(log.Lines().back().prio, ANDROID_LOG_ERROR);
}

}  // namespace
