// The context, queue, buffer, image and import commands without a driver:
// what Record keeps, the stream bytes, the dumps, runs without a play context.
#include <CL/cl_ext.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Log.h"
#include "cl/CLCreateBuffer.h"
#include "cl/CLCreateCommandQueue.h"
#include "cl/CLCreateContext.h"
#include "cl/CLCreateImage.h"
#include "cl/CLImportMemory.h"
#include "cl/ContextGlobal.h"
#include "support/DumpText.h"
#include "support/LogCapture.h"
#include "support/Recorded.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

// Stream words are 32 bits wide, so a 64-bit value goes out as two words, low half first:
// 0x200000008 becomes 8, then 2. The builder is returned so that further words can be chained on.
StreamBytes& U64(StreamBytes& bytes, u64 v) { return bytes.U32(static_cast<u32>(v)).U32(static_cast<u32>(v >> 32)); }

TEST(PropertyLists, RecordStopsAtTheFirstKeyThatIsZeroOrNegative) {
  // Values keep their low 32 bits; keys are compared at native width.
  const intptr_t wide = static_cast<intptr_t>(sizeof(intptr_t) > 4 ? 0x1234567800000099ull : 0x99u);
  // Only positions 0, 2 and 4 hold keys. The -1 at position 3 is the value of 0x1085 and does not
  // end the list; the 0 at position 4 does. That closing key is kept, 0x55 and 0x66 behind it are
  // not, and wide loses its upper half and becomes 0x99.
  const intptr_t ended[] = {0x1084, wide, 0x1085, -1, 0, 0x55, 0x66};
  EXPECT_EQ(RecordPropertyList(ended), (std::vector<u32>{0x1084, 0x99, 0x1085, 0xFFFFFFFFu, 0}));
  // Here -7 stands where a key is due, so it ends the list and is kept as 0xFFFFFFF9; 0x55 is
  // dropped.
  const intptr_t negative[] = {0x1084, 1, -7, 0x55};
  EXPECT_EQ(RecordPropertyList(negative), (std::vector<u32>{0x1084, 1, static_cast<u32>(-7)}));
  // A null list is told apart from an empty one: it records no words at all, not even a
  // terminator.
  EXPECT_TRUE(RecordPropertyList<intptr_t>(nullptr).empty());
}

// PairWords gives the number of words in whole key and value pairs before the end, and ListEnd the
// key that closes the list, or 0 where the words run out first. In {0x1084, 5, 0x1085} the last
// key has no value, so only 2 words count and the end is 0.
TEST(PropertyLists, ReplayedListsAlwaysEnd) {
  struct Case {
    std::vector<u32> words;
    size_t pairWords;
    intptr_t end;
  } cases[] = {
      {{0x1084, 5, 0}, 2, 0},
      {{0x1084, 5, static_cast<u32>(-7)}, 2, -7},
      // A stream may hold a list without its terminator, or a key without its value.
      {{0x1084, 5}, 2, 0},
      {{0x1084}, 0, 0},
      {{0x1084, 5, 0x1085}, 2, 0},
      {{}, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PairWords(c.words), c.pairWords) << c.words.size();
    // The closing key must come back sign-extended: the stored word 0xFFFFFFF9 has to read as -7
    // at native width, not as a large positive key.
    EXPECT_EQ(ListEnd<intptr_t>(c.words), c.end) << c.words.size();
  }
}

// The list is walked in pairs, so a zero closes it only in a key's place. In {0x1084, 5, 0x1085,
// 0} the last 0 is a value and one more 0 is added. A list closed by -7 gets two: the first
// becomes the value of -7, the second the zero key. In {0x1084, 0, 0} the first 0 is a value and
// the second already closes the list.
TEST(PropertyLists, ReplayedListsEndWithAZeroKey) {
  struct Case {
    std::vector<intptr_t> list;
    std::vector<intptr_t> closed;
  } cases[] = {
      {{0x1084, 5, 0}, {0x1084, 5, 0}},
      {{0x1084, 5, 0x1085, 0}, {0x1084, 5, 0x1085, 0, 0}},
      {{0x1084, 5, -7}, {0x1084, 5, -7, 0, 0}},
      {{0x1084, 0, 0}, {0x1084, 0, 0}},
      {{0}, {0}},
  };
  for (Case& c : cases) {
    // EndWithZeroKey changes its argument in place, so it works on a copy and c.list keeps the
    // size that a failure message prints.
    std::vector<intptr_t> list = c.list;
    EndWithZeroKey(list);
    EXPECT_EQ(list, c.closed) << c.list.size();
  }
}

TEST(ContextCommand, StreamHoldsTheDevicesByNameWithAnEmptyMissingVersion) {
  TRef<CCLCreateContext> context(new CCLCreateContext);
  const cl_context_properties properties[] = {CL_CONTEXT_PLATFORM, 0x2200, 0};
  EXPECT_EQ(context->Record(properties, 0, nullptr, Fake<cl_context>(0x2230)), 0u);
  EXPECT_EQ(context->m_properties, (std::vector<u32>{CL_CONTEXT_PLATFORM, 0x2200, 0}));
  EXPECT_EQ(context->m_context, 0x2230u);
  // As a recording whose version query failed for "b" would leave it.
  context->m_deviceIds = {{"b", 0x20}, {"a", 0x10}};
  // Only "a" has a version, so the stream must fill the gap for "b", since the versions are
  // written once per device.
  context->m_deviceVersions = {{"a", "v1"}};

  StreamBytes want;
  want.U32(3).U32(CL_CONTEXT_PLATFORM).U32(0x2200).U32(0);
  // The devices were entered as "b", "a" but are expected sorted by name, which keeps the bytes
  // independent of the order of entry.
  want.U32(2).Str("a").U32(0x10).Str("b").U32(0x20);
  // The versions carry no count of their own: a reader has to take as many pairs as the device
  // count, 2, announced. Leaving out the missing version of "b" would shift m_context, which
  // follows directly.
  want.Str("a").Str("v1").Str("b").Str("");
  want.U32(0x2230);
  EXPECT_EQ(OwnBytes(context.get()), want.Get());
  EXPECT_EQ(context->DiskUsed(), 12 + std::string("CCLCreateContext").size() + want.Get().size());

  TRef<CCLCreateContext> loaded = LoadFirst<CCLCreateContext>(SaveOne(context.get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_properties, context->m_properties);
  EXPECT_EQ(loaded->m_deviceIds, context->m_deviceIds);
  // Loading does not restore the gap: "b" comes back with an empty version where the recorded
  // command had no entry. The two maps therefore differ after a round trip, while the device ids
  // are equal.
  EXPECT_EQ(loaded->m_deviceVersions, (CCLCreateContext::DeviceVersions{{"a", "v1"}, {"b", ""}}));
  EXPECT_EQ(loaded->m_context, 0x2230u);

  // The dump is taken from the recorded command, so "b" has no version line here, unlike in the
  // stream. The properties do not appear in the dump either.
  EXPECT_EQ(MemberLines(context.get()),
            (std::vector<std::string>{"\"m_context\" : \"" + P(0x2230) + "\"", "\"m_deviceIds\" : ", "[", "\"a\"",
                                      "\"" + P(0x10) + "\"", "\"b\"", "\"" + P(0x20) + "\"", "]",
                                      "\"m_deviceVersions\" : ", "[", "\"a\"", "\"v1\"", "]"}));
}

TEST(ContextCommand, ALoadedCountBeyondTheBytesFailsTheLoad) {
  StreamBytes bytes;
  // No properties, then a device count of 1000 with the bytes of a single device behind it. The
  // load has to notice the end of the buffer and report failure instead of trusting the count.
  bytes.Root().Head("CCLCreateContext", 0x100).U32(0).U32(1000).Str("a").U32(0x10);
  CStream stream;
  EXPECT_FALSE(stream.LoadByBuffer(bytes.Data(), bytes.Size(), 0));
}

TEST(QueueCommand, StreamPutsThePropertiesBeforeTheDevice) {
  TRef<CCLCreateCommandQueue> queue(new CCLCreateCommandQueue);
  // Bit 40 lies in the upper word, so a stream that kept only 32 bits of the properties would fail
  // both the byte comparison and the reload.
  const u64 properties = CL_QUEUE_PROFILING_ENABLE | (u64{1} << 40);
  queue->Record(Fake<cl_context>(0x30), Fake<cl_device_id>(0x20), properties, Fake<cl_command_queue>(0x40));
  StreamBytes want;
  want.U32(0x30);
  U64(want, properties).U32(0x20).U32(0x40);
  EXPECT_EQ(OwnBytes(queue.get()), want.Get());
  // One word for the context, two for the properties, one each for the device and the queue: 5
  // words of 4 bytes.
  EXPECT_EQ(want.Get().size(), 20u);

  TRef<CCLCreateCommandQueue> loaded = LoadFirst<CCLCreateCommandQueue>(SaveOne(queue.get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_context, 0x30u);
  EXPECT_EQ(loaded->m_deviceId, 0x20u);
  EXPECT_EQ(loaded->m_properties, properties);
  EXPECT_EQ(loaded->m_cmdQueue, 0x40u);

  // The properties as "%p" of their low half; the device is not dumped.
  EXPECT_EQ(
      MemberLines(queue.get()),
      (std::vector<std::string>{"\"m_context   \" : \"" + P(0x30) + "\"", "\"m_cmdQueue  \" : \"" + P(0x40) + "\"",
                                "\"m_properties\" : \"" + P(CL_QUEUE_PROFILING_ENABLE) + "\""}));
}

TEST(BufferCommand, RecordStreamAndDump) {
  TRef<CCLCreateBuffer> buffer(new CCLCreateBuffer);
  // Gives 0x200000008. The buffer's dump prints all 64 bits of its flags, unlike the queue's dump
  // of its properties, so the high bit must show up there as well.
  const u64 flags = CL_MEM_USE_HOST_PTR | (u64{1} << 33);
  EXPECT_EQ(buffer->Record(Fake<cl_context>(0x30), flags, 4096, Fake(0x5000), Fake<cl_mem>(0x2250)), 0u);
  // Record also enters the new buffer in the process-wide CContextGlobal, where FindMemObject
  // finds it by its pointer value.
  EXPECT_EQ(CContextGlobal::GetInstance().FindMemObject(Fake(0x2250)), Fake<cl_mem>(0x2250));

  StreamBytes want;
  want.U32(0x30);
  U64(want, flags).U32(4096).U32(0x5000).U32(0x2250);
  EXPECT_EQ(OwnBytes(buffer.get()), want.Get());
  // The flags take 8 bytes; context, size, host pointer and buffer take 4 each.
  EXPECT_EQ(want.Get().size(), 24u);
  EXPECT_EQ(MemberLines(buffer.get()),
            (std::vector<std::string>{"\"m_context\" : \"" + P(0x30) + "\"", "\"m_flags  \" : \"0x200000008\"",
                                      "\"m_size   \" : \"4096\"", "\"m_ptr    \" : \"" + P(0x5000) + "\"",
                                      "\"m_clMem  \" : \"" + P(0x2250) + "\""}));
}

TEST(ImageCommand, SixtyEightBytesAndKeysOfThirtyEightCharacters) {
  cl_image_format format = {CL_RGBA, CL_FLOAT};
  cl_image_desc desc = {};
  desc.image_type = CL_MEM_OBJECT_IMAGE2D;
  desc.image_width = 16;
  desc.image_height = 8;
  desc.image_depth = 1;
  desc.image_array_size = 1;
  desc.image_row_pitch = 256;
  desc.image_slice_pitch = 2048;
  // Levels and samples are given values a real 2D image would hardly have. No driver sees them,
  // and distinct numbers reveal two words written in the wrong order.
  desc.num_mip_levels = 2;
  desc.num_samples = 3;
  desc.buffer = Fake<cl_mem>(0x2250);
  TRef<CCLCreateImage> image(new CCLCreateImage);
  image->Record(Fake<cl_context>(0x30), CL_MEM_READ_ONLY, &format, &desc, Fake(0x6000), Fake<cl_mem>(0x2260));
  EXPECT_EQ(CContextGlobal::GetInstance().FindMemObject(Fake(0x2260)), Fake<cl_mem>(0x2260));

  StreamBytes want;
  want.U32(0x30);
  U64(want, CL_MEM_READ_ONLY).U32(CL_RGBA).U32(CL_FLOAT);
  // The ten words of the description in stream order: type, width, height, depth, array size, row
  // pitch, slice pitch, levels, samples, buffer.
  for (u32 word : {u32{CL_MEM_OBJECT_IMAGE2D}, 16u, 8u, 1u, 1u, 256u, 2048u, 2u, 3u, 0x2250u}) want.U32(word);
  want.U32(0x6000).U32(0x2260);
  EXPECT_EQ(OwnBytes(image.get()), want.Get());
  // 4 for the context, 8 for the flags, 8 for the format, 40 for the description, and 4 each for
  // host pointer and image.
  EXPECT_EQ(want.Get().size(), 68u);

  TRef<CCLCreateImage> loaded = LoadFirst<CCLCreateImage>(SaveOne(image.get()));
  ASSERT_TRUE(loaded);
  // Comparing a second save with the first covers every streamed field at once: one lost or
  // swapped in loading would change the bytes.
  EXPECT_EQ(SaveOne(loaded.get()), SaveOne(image.get()));

  // Names are padded to the longest one, m_image_format.image_channel_data_type, which has exactly
  // 38 characters. A longer name would make the unsigned subtraction wrap round, so a longer field
  // needs a larger width here.
  auto key = [](const std::string& name) { return "\"" + name + std::string(38 - name.size(), ' ') + "\" : "; };
  auto dec = [](u32 v) { return "\"" + std::to_string(v) + "\""; };
  EXPECT_EQ(MemberLines(image.get()), (std::vector<std::string>{
                                          key("m_context") + "\"" + P(0x30) + "\"",
                                          key("m_flags") + "\"0x4\"",
                                          key("m_image_format.image_channel_order") + dec(CL_RGBA),
                                          key("m_image_format.image_channel_data_type") + dec(CL_FLOAT),
                                          key("m_image_desc.image_type") + dec(CL_MEM_OBJECT_IMAGE2D),
                                          key("m_image_desc.image_width") + dec(16),
                                          key("m_image_desc.image_height") + dec(8),
                                          key("m_image_desc.image_depth") + dec(1),
                                          key("m_image_desc.image_array_size") + dec(1),
                                          key("m_image_desc.image_row_pitch") + dec(256),
                                          key("m_image_desc.image_slice_pitch") + dec(2048),
                                          key("m_image_desc.num_mip_levels") + dec(2),
                                          key("m_image_desc.num_samples") + dec(3),
                                          key("m_image_desc.buffer") + "\"" + P(0x2250) + "\"",
                                          key("m_host_ptr") + "\"" + P(0x6000) + "\"",
                                          key("m_clMem") + "\"" + P(0x2260) + "\"",
                                      }));

  // Without format and description their words stay zero.
  CCLCreateImage bare;
  // Both pointers may be null, and Record must not read through them.
  bare.Record(Fake<cl_context>(0x30), 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(bare.m_image_format.image_channel_order, 0u);
  EXPECT_EQ(bare.m_image_desc.image_width, 0u);
  EXPECT_EQ(bare.m_image_desc.buffer, 0u);
}

TEST(ImportCommand, RecordStreamAndDump) {
  // The 0x77 behind the zero key must not be recorded: the list ends at its terminator, not at the
  // end of the array.
  const cl_import_properties_arm properties[] = {CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0, 0x77};
  TRef<CCLImportMemory> import(new CCLImportMemory);
  import->Record(Fake<cl_context>(0x30), CL_MEM_READ_WRITE, properties, Fake(0x7000), 8192, Fake<cl_mem>(0x2270));
  EXPECT_EQ(import->m_kProperties, (std::vector<u32>{CL_IMPORT_TYPE_ARM, CL_IMPORT_TYPE_DMA_BUF_ARM, 0}));
  EXPECT_EQ(CContextGlobal::GetInstance().FindMemObject(Fake(0x2270)), Fake<cl_mem>(0x2270));

  StreamBytes want;
  want.U32(0x30);
  // The count of 3 includes the terminating zero, which is stored like any other word.
  U64(want, CL_MEM_READ_WRITE).U32(3).U32(CL_IMPORT_TYPE_ARM).U32(CL_IMPORT_TYPE_DMA_BUF_ARM).U32(0);
  want.U32(0x7000).U32(8192).U32(0x2270);
  EXPECT_EQ(OwnBytes(import.get()), want.Get());
  // 28 bytes are fixed, the count word among them; each word of the property list adds 4, so 40
  // here.
  EXPECT_EQ(want.Get().size(), 28u + 4 * 3);
  TRef<CCLImportMemory> loaded = LoadFirst<CCLImportMemory>(SaveOne(import.get()));
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->m_kProperties, import->m_kProperties);

  // The property list is streamed but has no line in the dump.
  EXPECT_EQ(MemberLines(import.get()),
            (std::vector<std::string>{"\"m_context\" : \"" + P(0x30) + "\"", "\"m_flags  \" : \"0x1\"",
                                      "\"m_memory \" : \"" + P(0x7000) + "\"", "\"m_size   \" : \"8192\"",
                                      "\"m_clMem  \" : \"" + P(0x2270) + "\""}));
}

TEST(MemoryCommands, RunWithoutPlayContextResolvesNothing) {
  CCLCreateContext context;
  CCLCreateCommandQueue queue;
  // The recorded handles are not zero, so the failures below come from having nothing to resolve
  // them with. For the queue, the line names the device although the context cannot be resolved
  // either.
  queue.Record(Fake<cl_context>(0x30), Fake<cl_device_id>(0x20), 0, Fake<cl_command_queue>(0x40));
  CCLCreateBuffer buffer;
  buffer.Record(Fake<cl_context>(0x30), CL_MEM_READ_WRITE, 64, nullptr, Fake<cl_mem>(0x50));
  CCLCreateImage image;
  image.Record(Fake<cl_context>(0x30), 0, nullptr, nullptr, nullptr, Fake<cl_mem>(0x60));
  CCLImportMemory import;
  import.Record(Fake<cl_context>(0x30), 0, nullptr, Fake(0x70), 64, Fake<cl_mem>(0x80));
  struct Case {
    CCommand* command;
    const char* line;
  } cases[] = {
      {&context, "CCLCreateContext: playContext is null"}, {&queue, "CCLCreateCommandQueue: deviceId is null"},
      {&buffer, "CCLCreateBuffer: context is null"},       {&image, "CCLCreateImage: context is null"},
      {&import, "CCLImportMemory: context is null"},
  };
  for (const Case& c : cases) {
    // Each case gets its own capture, so a line logged by an earlier command cannot satisfy a
    // later check.
    LogCapture log;
    EXPECT_EQ(c.command->Run(), ZQ_ERR_HANDLE_UNRESOLVED) << c.line;
    EXPECT_TRUE(log.Contains(c.line)) << c.line;
  }
}

}  // namespace
