#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "Data.h"
#include "Log.h"
#include "PlayContext.h"
#include "Program.h"
#include "Stream.h"
#include "Tensors.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {


std::string DumpText(CObject* object) {
  CJsonLog json;
  object->Dump(json);
  return json.Log().Text();
}


TEST(DynamicData, StreamHoldsFourWordsAndLoadsUnbound) {
  TRef<CDynamicData> data(new CDynamicData);
  EXPECT_EQ(data->Record(3, RecordedAsPointer(0x1000), 4096, RecordedAsPointer(0x2000)), 0u);
  data->SetHostPtr(&data);
  data->SetFd(7, true);
  EXPECT_EQ(data->DiskUsed(), 40u);

  StreamBytes want;
  want.Root().Head("CDynamicData", 1).U32(3).U32(0x1000).U32(0x2000).U32(4096);
  std::vector<uint8_t> bytes = SaveOne(data.get());
  EXPECT_EQ(bytes, want.Get());

  TRef<CDynamicData> loaded = LoadFirst<CDynamicData>(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_id, 3);
  EXPECT_EQ(loaded->m_ptr, 0x1000u);
  EXPECT_EQ(loaded->m_fd_ptr, 0x2000u);
  EXPECT_EQ(loaded->m_size, 4096u);
  EXPECT_EQ(loaded->m_pHostPtr, nullptr);
  EXPECT_EQ(loaded->m_fd, -1);
  EXPECT_EQ(loaded->m_bProtected, 0);
}

TEST(StaticData, StreamHoldsTheBytes) {
  const u8 source[5] = {1, 2, 3, 4, 5};
  TRef<CStaticData> data(new CStaticData);
  EXPECT_EQ(data->Record(source, 5), 0u);
  const u32 recorded = RecordedAddress(source);
  EXPECT_EQ(data->m_ptr, recorded);
  EXPECT_EQ(data->DiskUsed(), 12u + 11 + 12 + 5);

  StreamBytes want;
  want.Root().Head("CStaticData", 1).U32(recorded).U32(5).U32(5).Raw({1, 2, 3, 4, 5});
  std::vector<uint8_t> bytes = SaveOne(data.get());
  EXPECT_EQ(bytes, want.Get());
  TRef<CStaticData> loaded = LoadFirst<CStaticData>(bytes);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_ptr, recorded);
  EXPECT_EQ(loaded->m_size, 5u);
  EXPECT_EQ(loaded->m_kBuffer, (ByteVector{1, 2, 3, 4, 5}));

  TRef<CStaticData> empty(new CStaticData);
  empty->Record(source, 0);
  StreamBytes wantEmpty;
  wantEmpty.Root().Head("CStaticData", 1).U32(recorded).U32(0).U32(0);
  EXPECT_EQ(SaveOne(empty.get()), wantEmpty.Get());

  // A byte count beyond the record fails the load.
  StreamBytes cut;
  cut.Root().Head("CStaticData", 1).U32(recorded).U32(5).U32(6).Raw({1, 2, 3, 4, 5});
  EXPECT_FALSE(LoadFirst<CStaticData>(cut.Get()));
}

TEST(StaticData, ResizeKeepsTheHeadAndZeroFills) {
  const u8 source[3] = {9, 8, 7};
  CStaticData data;
  data.Record(source, 3);
  EXPECT_EQ(data.Resize(5), 0u);
  EXPECT_EQ(data.m_kBuffer, (ByteVector{9, 8, 7, 0, 0}));
  data.Resize(1);
  EXPECT_EQ(data.m_kBuffer, (ByteVector{9}));
  EXPECT_EQ(data.m_size, 3u);
}

TEST(DynamicData, RunEntersTheBinding) {
  CPlayContext context;
  std::vector<u8> host(64), other(64);
  TRef<CDynamicData> data(new CDynamicData);
  data->Record(0, RecordedAsPointer(0x1000), 64, RecordedAsPointer(0x77));
  data->SetHostPtr(host.data());
  data->SetFd(5, true);

  EXPECT_EQ(data->Run(ZQ_PROGRAM_ANY, &context), 0u);
  EXPECT_EQ(data->Run(ZQ_PROGRAM_ANY, &context), 0u);
  ASSERT_EQ(context.m_mapPointerRange.size(), 1u);
  EXPECT_EQ(context.m_mapPointerRange.Find(0x1000)->refs, 2);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x1010), host.data() + 0x10);

  // The fd entry points at the object's fd, so a later SetFd shows at once.
  const SHandleEntry* fd = FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd);
  ASSERT_NE(fd, nullptr);
  EXPECT_EQ(fd->value, &data->m_fd);
  EXPECT_EQ(fd->tag, 1u);
  data->SetFd(9, false);
  EXPECT_EQ(*static_cast<int*>(fd->value), 9);

  data->SetHostPtr(other.data());
  data->Run(ZQ_PROGRAM_ANY, &context);
  ASSERT_EQ(context.m_mapPointerRange.size(), 1u);
  EXPECT_EQ(context.m_mapPointerRange.Find(0x1000)->refs, 1);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x1000), other.data());
  EXPECT_EQ(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd)->tag, 0u);
}

TEST(DynamicData, UnboundOrWithoutFdKeyEntersOnlyTheRange) {
  CPlayContext context;
  CDynamicData data;
  data.Record(1, RecordedAsPointer(0x3000), 16, nullptr);
  data.Run(ZQ_PROGRAM_ANY, &context);
  EXPECT_TRUE(context.m_mapHandle.empty());
  ASSERT_EQ(context.m_mapPointerRange.count(0x3000), 1u);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x3000), nullptr);

  CDynamicData noRange;
  noRange.Record(2, nullptr, 16, nullptr);
  noRange.Run(ZQ_PROGRAM_ANY, &context);
  EXPECT_EQ(context.m_mapPointerRange.size(), 1u);
}

TEST(StaticData, RunTranslatesTheWholeRangeToTheCopy) {
  std::vector<u8> source(32, 0xAB);
  CPlayContext context;
  CStaticData data;
  data.Record(source.data(), 32);
  data.m_ptr = 0x5000;  // a recorded address unlike the live one
  EXPECT_EQ(data.Run(ZQ_PROGRAM_ANY, &context), 0u);
  for (u32 offset = 0; offset < 32; ++offset)
    EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5000 + offset), data.m_kBuffer.data() + offset);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5000 + 32), nullptr);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5000 - 1), nullptr);

  // A buffer shorter than the recorded size bounds the range.
  data.Resize(8);
  data.Run(ZQ_PROGRAM_ANY, &context);
  EXPECT_EQ(context.m_mapPointerRange.Find(0x5000)->size, 8u);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5000 + 8), nullptr);
}

// What a data command entered goes with it, unless a later command has
// entered its own in its place; and a context may go first.
TEST(Data, EntriesGoWithTheCommandThatEnteredThem) {
  CPlayContext context;
  const u8 bytes[16] = {1, 2, 3};
  TRef<CStaticData> first(new CStaticData), second(new CStaticData);
  first->Record(bytes, 16);
  second->Record(bytes, 16);
  first->m_ptr = second->m_ptr = 0x5000;
  TRef<CDynamicData> tensor(new CDynamicData), again(new CDynamicData);
  std::vector<u8> host(64);
  tensor->Record(0, RecordedAsPointer(0x1000), 64, RecordedAsPointer(0x77));
  tensor->SetHostPtr(host.data());
  again->Record(0, nullptr, 64, RecordedAsPointer(0x77));

  for (CCommand* command : {static_cast<CCommand*>(first.get()), static_cast<CCommand*>(second.get()),
                            static_cast<CCommand*>(tensor.get()), static_cast<CCommand*>(again.get())})
    ASSERT_EQ(command->Run(ZQ_PROGRAM_ANY, &context), 0u);
  // The later commands' entries are theirs and stay.
  first.reset();
  tensor.reset();
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5004), second->m_kBuffer.data() + 4);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x1000), nullptr);
  ASSERT_NE(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd), nullptr);
  EXPECT_EQ(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd)->value, &again->m_fd);
  second.reset();
  again.reset();
  EXPECT_TRUE(context.m_mapPointerRange.empty());
  EXPECT_TRUE(context.m_mapHandle.empty());

  // A context that goes first is forgotten: the command's end touches nothing.
  TRef<CStaticData> copy(new CStaticData);
  copy->Record(bytes, 16);
  auto shortLived = std::make_unique<CPlayContext>();
  copy->Run(ZQ_PROGRAM_ANY, shortLived.get());
  copy->Run(ZQ_PROGRAM_ANY, &context);
  shortLived.reset();
  copy.reset();
  EXPECT_TRUE(context.m_mapPointerRange.empty());
}

// Taken out of its program while the caller still holds it, a command
// leaves the play contexts it entered: the tree it left no longer sees its
// memory. The commands still in the program keep theirs.
TEST(Data, ADetachedCommandTakesItsEntriesWhileItLives) {
  CPlayContext context;
  std::vector<u8> host(64);
  const u8 bytes[16] = {1, 2, 3};
  TRef<CInputTensors> inputs(new CInputTensors);
  inputs->Record(0, RecordedAsPointer(0x1000), 64, RecordedAsPointer(0x77));
  inputs->GetDynamicData(0)->SetHostPtr(host.data());
  inputs->GetDynamicData(0)->SetFd(5, false);
  TRef<CStaticData> fixed(new CStaticData), kept(new CStaticData);
  fixed->Record(bytes, 16);
  kept->Record(bytes, 16);
  fixed->m_ptr = 0x5000;
  kept->m_ptr = 0x6000;
  TRef<CProgram> program(new CProgram(ZQ_PROGRAM_ANY));
  for (CCommand* command : {static_cast<CCommand*>(inputs.get()), static_cast<CCommand*>(fixed.get()),
                            static_cast<CCommand*>(kept.get())})
    ASSERT_EQ(program->AttachCommand(command), 0u);
  ASSERT_EQ(program->Run(ZQ_PROGRAM_ANY, &context), 0u);
  ASSERT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x1000), host.data());
  ASSERT_NE(FindHandleEntry(context.m_mapHandle, 0x77, EHandleKind::Fd), nullptr);
  ASSERT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x5000), fixed->m_kBuffer.data());

  EXPECT_EQ(program->DetachCommand(inputs.get()), 0u);
  EXPECT_EQ(program->DetachCommand(fixed.get()), 0u);
  EXPECT_EQ(context.m_mapPointerRange.count(0x1000), 0u);
  EXPECT_EQ(context.m_mapHandle.Find(0x77), nullptr);
  EXPECT_EQ(context.m_mapPointerRange.count(0x5000), 0u);
  EXPECT_EQ(FindPlayPointer(context.m_mapPointerRange, 0x6004), kept->m_kBuffer.data() + 4);
  EXPECT_EQ(context.m_mapPointerRange.size(), 1u);
}

TEST(Data, RunWithoutPlayContextLogsAndDoesNothing) {
  CDynamicData dynamic;
  dynamic.Record(4, RecordedAsPointer(0x1000), 64, RecordedAsPointer(0x20));
  CStaticData fixed;
  const u8 byte = 1;
  fixed.Record(&byte, 1);

  LogCapture log;
  EXPECT_EQ(dynamic.Run(), 0u);
  EXPECT_EQ(fixed.Run(), 0u);
  EXPECT_TRUE(log.Contains("CDynamicData: ptr(" + P(0x1000) + ", " + P(nullptr) + "), size(64)"));
  EXPECT_TRUE(log.Contains("CDynamicData: fd (" + P(0x20) + ", -1, " + P(&dynamic.m_fd) + "), bProtected(0)"));
  EXPECT_TRUE(log.Contains("StaticData: ptr(" + P(RecordedAddress(&byte)) + ", " + P(fixed.m_kBuffer.data()) + "), size(1)"));
  EXPECT_EQ(log.Count("[Run]"), 2u);
}

TEST(Data, DumpKeysArePaddedPerClass) {
  TRef<CDynamicData> dynamic(new CDynamicData);
  dynamic->Record(-2, RecordedAsPointer(0x1234), 8, nullptr);
  EXPECT_EQ(DumpText(dynamic.get()), "{\n\"Object  \" : \"" + P(dynamic.get()) +
                                         "\",\n\"RTTI    \" : \"CDynamicData\",\n\"Name    \" : \"none\",\n"
                                         "\"DiskUsed\" : \"40\",\n\"m_id    \" : \"-2\",\n\"m_ptr   \" : \"" +
                                         P(0x1234) + "\",\n\"m_fd_ptr\" : \"" + P(nullptr) +
                                         "\",\n\"m_size  \" : \"8\"\n}");

  TRef<CStaticData> fixed(new CStaticData);
  const u8 bytes[2] = {1, 2};
  fixed->Record(bytes, 2);
  fixed->SetName("golden");
  EXPECT_EQ(DumpText(fixed.get()), "{\n\"Object  \" : \"" + P(fixed.get()) +
                                       "\",\n\"RTTI    \" : \"CStaticData\",\n\"Name    \" : \"golden\",\n"
                                       "\"DiskUsed\" : \"43\",\n\"m_ptr    \" : \"" +
                                       P(RecordedAddress(bytes)) + "\",\n\"m_size   \" : \"2\",\n\"m_kBuffer\" : \"" +
                                       P(fixed->m_kBuffer.data()) + "\"\n}");
}

}  // namespace
