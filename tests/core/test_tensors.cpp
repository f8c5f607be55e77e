/*
 * Checks how COutputTensors and CInputTensors record, dump, save, load and run their data
 * commands. Record files a CDynamicData under an index; the tests then compare the saved bytes
 * with a stream spelled out by StreamBytes, load such a stream with LoadFirst, and run the result
 * against a CPlayContext to see which memory a recorded address resolves to. Input tensors can
 * also carry copies of the recorded bytes, kept in a list of their own. Whether copies are made
 * and used depends on a switch in the process-wide configuration, read both while recording and
 * while running, so the fixture turns it off after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "Config.h"
#include "Data.h"
#include "Log.h"
#include "PlayContext.h"
#include "Stream.h"
#include "Tensors.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {



void* At(u32 recorded) { return RecordedAsPointer(recorded); }

// Leaves the bit-true switch off for the next test.
class Tensors : public ::testing::Test {
 protected:
  void SetBitTrue(bool on) { CConfig::GetInstance().m_bDebugBitTrue.store(on ? 1 : 0); }
  void TearDown() override { SetBitTrue(false); }
};

TEST_F(Tensors, DumpOfTheWorkedExample) {
  TRef<COutputTensors> outputs(new COutputTensors);
  EXPECT_EQ(outputs->Record(0, At(0x4000), 4096, At(0x99)), 0u);
  CDynamicData* data = outputs->GetDynamicData(0);
  ASSERT_NE(data, nullptr);

  CJsonLog json;
  outputs->Dump(json);
  // DiskUsed 38 is 12 bytes of record head, 14 of the class name, 4 for the count and 8 for the
  // one pair of index and object id. The 40 of the data is 12 of head, 12 of name and four fields
  // of 4 bytes.
  const std::string want = "{\n"
                           "\"Object  \" : \"" + P(outputs.get()) + "\",\n"
                           "\"RTTI    \" : \"COutputTensors\",\n"
                           "\"Name    \" : \"none\",\n"
                           "\"DiskUsed\" : \"38\",\n"
                           "\"DynamicData\" : \n"
                           "[\n"
                           "{\n"
                           "\"Object  \" : \"" + P(data) + "\",\n"
                           "\"RTTI    \" : \"CDynamicData\",\n"
                           "\"Name    \" : \"none\",\n"
                           "\"DiskUsed\" : \"40\",\n"
                           "\"m_id    \" : \"0\",\n"
                           "\"m_ptr   \" : \"" + P(0x4000) + "\",\n"
                           "\"m_fd_ptr\" : \"" + P(0x99) + "\",\n"
                           "\"m_size  \" : \"4096\"\n"
                           "}\n"
                           "]\n"
                           "}";
  EXPECT_EQ(json.Log().Text(), want);
}

TEST_F(Tensors, IndicesSaveAndRunInAscendingOrder) {
  TRef<COutputTensors> outputs(new COutputTensors);
  outputs->Record(2, At(0x3000), 12, nullptr);
  outputs->Record(0, At(0x1000), 10, nullptr);
  outputs->Record(1, At(0x2000), 11, At(0x50));

  StreamBytes want;
  // After the count of 3 come pairs of index and object id: (0, 2), (1, 3), (2, 4). The ids follow
  // the indices and not the order of recording, which was 2, 0, 1.
  want.Root().Head("COutputTensors", 1).U32(3).U32(0).U32(2).U32(1).U32(3).U32(2).U32(4);
  want.Head("CDynamicData", 2).U32(0).U32(0x1000).U32(0).U32(10);
  want.Head("CDynamicData", 3).U32(1).U32(0x2000).U32(0x50).U32(11);
  want.Head("CDynamicData", 4).U32(2).U32(0x3000).U32(0).U32(12);
  EXPECT_EQ(SaveOne(outputs.get()), want.Get());

  CPlayContext context;
  LogCapture log(ZQ_LOG_INFO);
  EXPECT_EQ(outputs->Run(ZQ_PROGRAM_ANY, &context), 0u);
  std::vector<std::string> sizes;
  for (const LogLine& line : log.Lines()) {
    // Eight characters are taken from here, which fits "size(10)" because the sizes recorded above
    // have two digits.
    size_t at = line.text.find("size(");
    if (at != std::string::npos) sizes.push_back(line.text.substr(at, 8));
  }
  EXPECT_EQ(sizes, (std::vector<std::string>{"size(10)", "size(11)", "size(12)"}));
  EXPECT_EQ(context.m_mapPointerRange.size(), 3u);
  // Just index 1 was recorded with a second address, 0x50, hence one handle against three ranges.
  EXPECT_EQ(context.m_mapHandle.size(), 1u);

  // A load finds every data command under its index again.
  TRef<COutputTensors> loaded = LoadFirst<COutputTensors>(want.Get());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->m_kDynamicData.size(), 3u);
  for (i32 index = 0; index < 3; ++index) {
    ASSERT_NE(loaded->GetDynamicData(index), nullptr);
    EXPECT_EQ(loaded->GetDynamicData(index)->m_id, index);
    // One reference: the map owns the data and the loader keeps none.
    EXPECT_EQ(loaded->GetDynamicData(index)->RefCount(), 1u);
  }
  EXPECT_EQ(loaded->GetDynamicData(3), nullptr);
  EXPECT_EQ(loaded->m_kDynamicData.size(), 3u);  // the lookup added nothing
}

TEST_F(Tensors, EmptyOutputsSaveACountOfZero) {
  TRef<COutputTensors> outputs(new COutputTensors);
  StreamBytes want;
  want.Root().Head("COutputTensors", 1).U32(0);
  EXPECT_EQ(SaveOne(outputs.get()), want.Get());
  CPlayContext context;
  EXPECT_EQ(outputs->Run(ZQ_PROGRAM_ANY, &context), 0u);

  TRef<CInputTensors> inputs(new CInputTensors);
  inputs->Record(0, At(0x1000), 4, nullptr);
  StreamBytes wantInputs;
  // The pair (0, 2), then a count of 0 for the list of copies, which is written even when it is
  // empty.
  wantInputs.Root().Head("CInputTensors", 1).U32(1).U32(0).U32(2).U32(0);
  wantInputs.Head("CDynamicData", 2).U32(0).U32(0x1000).U32(0).U32(4);
  EXPECT_EQ(SaveOne(inputs.get()), wantInputs.Get());
  EXPECT_TRUE(inputs->m_kInputsForBitTrue.empty());
  // 12 bytes of head, 13 letters of the class name, two counts of 4 bytes and one pair of 8.
  EXPECT_EQ(inputs->DiskUsed(), 12u + 13 + 8 + 8);
}

TEST_F(Tensors, RecordingAnIndexAgainReplacesAndReleases) {
  ByteVector first(8, 1), second(8, 2);
  SetBitTrue(true);
  TRef<CInputTensors> inputs(new CInputTensors);
  inputs->Record(0, first.data(), 8, nullptr);
  // This reference and the one to the copy keep the replaced objects alive, so their counts can
  // still be read after the second Record: 2 now, 1 once the tensors have let go.
  TRef<CDynamicData> oldData(inputs->GetDynamicData(0));
  ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), 1u);
  TRef<CStaticData> oldCopy(inputs->m_kInputsForBitTrue[0].data);
  EXPECT_EQ(oldData->RefCount(), 2u);

  inputs->Record(0, second.data(), 8, nullptr);
  EXPECT_EQ(oldData->RefCount(), 1u);
  EXPECT_EQ(oldCopy->RefCount(), 1u);
  ASSERT_EQ(inputs->m_kDynamicData.size(), 1u);
  EXPECT_EQ(inputs->GetDynamicData(0)->m_ptr, RecordedAddress(second.data()));
  ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), 1u);
  EXPECT_EQ(inputs->m_kInputsForBitTrue[0].data->m_kBuffer, second);

  // Copies stay in the order of first recording.
  inputs->Record(5, first.data(), 8, nullptr);
  // Index 0 is recorded again after 5 and must keep its place at the front instead of moving to
  // the end.
  inputs->Record(0, first.data(), 8, nullptr);
  ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), 2u);
  EXPECT_EQ(inputs->m_kInputsForBitTrue[0].index, 0);
  EXPECT_EQ(inputs->m_kInputsForBitTrue[1].index, 5);
}

TEST_F(Tensors, BitTrueCopiesReplaceTheInputsWhileTheModeIsOn) {
  std::vector<u8> recorded(16, 0x11);
  std::vector<u8> bound(16, 0x22);
  SetBitTrue(true);
  TRef<CInputTensors> inputs(new CInputTensors);
  inputs->Record(0, recorded.data(), 16, nullptr);
  // The same length fits the vector's storage, so the address taken below is still the recorded
  // one. From here 0x11 marks the copy, 0x33 the live memory and 0x22 the memory bound at play.
  recorded.assign(16, 0x33);  // later changes are not in the copy
  const u32 start = RecordedAddress(recorded.data());

  // The copies survive a save and load.
  StreamBytes want;
  want.Root().Head("CInputTensors", 1).U32(1).U32(0).U32(2).U32(1).U32(0).U32(3);
  want.Head("CDynamicData", 2).U32(0).U32(start).U32(0).U32(16);
  want.Head("CStaticData", 3).U32(start).U32(16).U32(16).Raw(std::vector<u8>(16, 0x11));
  EXPECT_EQ(SaveOne(inputs.get()), want.Get());
  TRef<CInputTensors> loaded = LoadFirst<CInputTensors>(want.Get());
  ASSERT_TRUE(loaded);
  ASSERT_EQ(loaded->m_kInputsForBitTrue.size(), 1u);
  // Binds play memory to input 0; with the mode on, the copy must still win for the same recorded
  // address.
  loaded->GetDynamicData(0)->SetHostPtr(bound.data());

  CPlayContext on;
  EXPECT_EQ(loaded->Run(ZQ_PROGRAM_ANY, &on), 0u);
  // An address 3 bytes into the recorded range must come out 3 bytes into whatever memory stands
  // for it.
  u8* live = static_cast<u8*>(FindPlayPointer(on.m_mapPointerRange, start + 3));
  ASSERT_NE(live, nullptr);
  EXPECT_EQ(live, loaded->m_kInputsForBitTrue[0].data->m_kBuffer.data() + 3);
  EXPECT_EQ(*live, 0x11);

  // The switch is read when the tensors run, so the same loaded object now passes over its copies.
  SetBitTrue(false);
  CPlayContext off;
  loaded->Run(ZQ_PROGRAM_ANY, &off);
  EXPECT_EQ(FindPlayPointer(off.m_mapPointerRange, start + 3), bound.data() + 3);
  // Switched off at play, a context that saw the copy gets the input back.
  loaded->Run(ZQ_PROGRAM_ANY, &on);
  EXPECT_EQ(FindPlayPointer(on.m_mapPointerRange, start), bound.data());

  // Recorded with the mode off: no copy, whatever the mode at play.
  TRef<CInputTensors> plain(new CInputTensors);
  plain->Record(0, recorded.data(), 16, nullptr);
  EXPECT_TRUE(plain->m_kInputsForBitTrue.empty());
}

TEST_F(Tensors, RunWithoutPlayContextReturnsZero) {
  TRef<CInputTensors> inputs(new CInputTensors);
  TRef<COutputTensors> outputs(new COutputTensors);
  std::vector<u8> bytes(4);
  SetBitTrue(true);
  inputs->Record(0, bytes.data(), 4, At(0x10));
  outputs->Record(0, bytes.data(), 4, At(0x10));
  LogCapture log;
  EXPECT_EQ(inputs->Run(), 0u);
  EXPECT_EQ(outputs->Run(), 0u);
  EXPECT_EQ(log.Count("[Tree]"), 2u);
  EXPECT_EQ(log.Count("CDynamicData: ptr("), 2u);
  EXPECT_EQ(log.Count("StaticData: ptr("), 1u);  // the copy
}

// A data command or copy that fails, to see the run stop.
struct FailingData : CDynamicData {
  using CCommand::Run;
  // The using declaration above keeps the other Run overloads visible, which this override would
  // hide.
  u32 Run(u32, CPlayContext*) override { return ZQ_ERR_POINTER_UNRESOLVED; }
};
struct FailingCopy : CStaticData {
  using CCommand::Run;
  u32 Run(u32, CPlayContext*) override { return ZQ_ERR_POINTER_UNRESOLVED; }
};

TEST_F(Tensors, RunStopsAtTheFirstFailureAndNamesItsIndex) {
  CPlayContext context;
  TRef<COutputTensors> outputs(new COutputTensors);
  outputs->Record(0, At(0x1000), 4, nullptr);
  // Put straight into the map between two good entries: 0 runs, 1 fails, and 2 must not be
  // reached, which the missing range at 0x2000 proves below.
  outputs->m_kDynamicData[1] = new FailingData;
  outputs->Record(2, At(0x2000), 4, nullptr);
  LogCapture log(ZQ_LOG_ERROR);
  EXPECT_EQ(outputs->Run(ZQ_PROGRAM_ANY, &context), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("OutputTensors: DynamicData[1] is fail"));
  EXPECT_EQ(context.m_mapPointerRange.count(0x2000), 0u);

  TRef<CInputTensors> inputs(new CInputTensors);
  // A lone entry under key 3 shows that the message names the index and not the position, which is
  // 0.
  inputs->m_kDynamicData[3] = new FailingData;
  EXPECT_EQ(inputs->Run(ZQ_PROGRAM_ANY, &context), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("InputTensors: DynamicData[3] is fail"));

  SetBitTrue(true);
  // With the failing data gone, the run gets as far as the copies.
  inputs->m_kDynamicData.clear();
  inputs->m_kInputsForBitTrue.push_back({7, new FailingCopy});
  EXPECT_EQ(inputs->Run(ZQ_PROGRAM_ANY, &context), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(log.Contains("InputTensors: InputsForBitTrue[7] is fail"));
  // With the switch off the failing copy is not run, so the same object returns 0.
  SetBitTrue(false);
  EXPECT_EQ(inputs->Run(ZQ_PROGRAM_ANY, &context), 0u);
}

TEST_F(Tensors, DamagedReferencesAreDropped) {
  // Index 0 names nothing, 1 a static data, 2 data saved as index 9, 3 is
  // good, and 4 appears twice (the first stays). The copy list names a data
  // command (wrong class) and then a good copy.
  StreamBytes b;
  b.Root().Head("CInputTensors", 1);
  // Six pairs of index and object id: (0, 77), (1, 2), (2, 3), (3, 4), (4, 5), (4, 6). The records
  // below have the ids 2 to 6.
  b.U32(6).U32(0).U32(77).U32(1).U32(2).U32(2).U32(3).U32(3).U32(4).U32(4).U32(5).U32(4).U32(6);
  // Two copies: (0, 4) names a CDynamicData and is dropped, (2, 2) names the CStaticData and
  // stays.
  b.U32(2).U32(0).U32(4).U32(2).U32(2);
  b.Head("CStaticData", 2).U32(0x100).U32(1).U32(1).U8(0xEE);
  b.Head("CDynamicData", 3).U32(9).U32(0x1000).U32(0).U32(4);
  b.Head("CDynamicData", 4).U32(3).U32(0x2000).U32(0).U32(4);
  b.Head("CDynamicData", 5, "early").U32(4).U32(0x3000).U32(0).U32(4);
  b.Head("CDynamicData", 6, "late").U32(4).U32(0x3000).U32(0).U32(4);

  TRef<CInputTensors> inputs = LoadFirst<CInputTensors>(b.Get());
  ASSERT_TRUE(inputs);
  ASSERT_EQ(inputs->m_kDynamicData.size(), 2u);
  ASSERT_NE(inputs->GetDynamicData(3), nullptr);
  ASSERT_NE(inputs->GetDynamicData(4), nullptr);
  EXPECT_EQ(inputs->GetDynamicData(4)->GetName(), "early");
  ASSERT_EQ(inputs->m_kInputsForBitTrue.size(), 1u);
  // The copy stays under index 2 although the data of index 2 was dropped: the two lists are
  // judged apart.
  EXPECT_EQ(inputs->m_kInputsForBitTrue[0].index, 2);
  EXPECT_EQ(inputs->m_kInputsForBitTrue[0].data->m_kBuffer, ByteVector{0xEE});

  SetBitTrue(true);
  CPlayContext context;
  EXPECT_EQ(inputs->Run(ZQ_PROGRAM_ANY, &context), 0u);
  StreamBytes resaved;
  // What is left is numbered afresh: data 3 and 4 become objects 2 and 3, the copy becomes object
  // 4.
  resaved.Root().Head("CInputTensors", 1).U32(2).U32(3).U32(2).U32(4).U32(3).U32(1).U32(2).U32(4);
  resaved.Head("CDynamicData", 2).U32(3).U32(0x2000).U32(0).U32(4);
  resaved.Head("CDynamicData", 3, "early").U32(4).U32(0x3000).U32(0).U32(4);
  resaved.Head("CStaticData", 4).U32(0x100).U32(1).U32(1).U8(0xEE);
  EXPECT_EQ(SaveOne(inputs.get()), resaved.Get());
}

TEST_F(Tensors, CountsBeyondTheRecordFailTheLoad) {
  // A pair takes 8 bytes. A count of 1 already asks for more than is there; 0x20000000 * 8 is
  // 2^32, which a 32-bit product would wrap to 0; the last value is the largest count. In the
  // input record the one U32 behind n is half a pair.
  for (u32 n : {1u, 0x20000000u, 0xFFFFFFFFu}) {
    StreamBytes b;
    b.Root().Head("COutputTensors", 1).U32(n);
    EXPECT_FALSE(LoadFirst<COutputTensors>(b.Get())) << n;
    StreamBytes c;
    c.Root().Head("CInputTensors", 1).U32(0).U32(n).U32(0);
    EXPECT_FALSE(LoadFirst<CInputTensors>(c.Get())) << n;
  }
}

}  // namespace
