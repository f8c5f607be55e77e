#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <future>
#include <iterator>
#include <string>
#include <thread>

#include "Condition.h"
#include "Data.h"
#include "ObjectBlocks.h"
#include "Program.h"
#include "Stream.h"
#include "support/LogCapture.h"
#include "support/SaveLoad.h"
#include "support/StreamBytes.h"
#include "zq_object.h"

using namespace ZQ;

namespace {


bool Load(CStream& stream, const std::vector<uint8_t>& bytes) {
  return stream.LoadByBuffer(bytes.data(), static_cast<i32>(bytes.size()), 0);
}

std::string TempPath(const char* name) { return ::testing::TempDir() + "/" + name; }

std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

TEST(Stream, ProgramWithTwoCommandsLayout) {
  TRef<CProgram> program(new CProgram(ZQ_PROGRAM_EXECUTE));
  program->SetName("main");
  auto* a = new CDummyCommand;
  auto* b = new CDummyCommand;
  a->SetName("a");
  program->AttachCommand(a);
  program->AttachCommand(b);

  CStream stream;
  ASSERT_TRUE(stream.Insert(program.get()));
  const u32 expected = 10 + program->DiskUsed() + a->DiskUsed() + b->DiskUsed();
  EXPECT_EQ(stream.GetBufferSize(), static_cast<i32>(expected));
  std::vector<uint8_t> bytes = SaveAll(stream);
  ASSERT_EQ(bytes.size(), expected);

  // Ids are the save order: program 1, then its commands 2 and 3.
  StreamBytes want;
  want.Root().Head("CProgram", 1, "main").U32(ZQ_PROGRAM_EXECUTE).U32(2).U32(2).U32(3).U8(0).U32(0);
  want.Head("CDummyCommand", 2, "a").Head("CDummyCommand", 3);
  EXPECT_EQ(bytes, want.Get());

  CStream loaded;
  ASSERT_TRUE(Load(loaded, bytes));
  ASSERT_EQ(loaded.GetObjectCount(), 1);
  auto* p = CObject::Cast<CProgram>(loaded.GetObject(0));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->GetName(), "main");
  EXPECT_EQ(p->m_eType, ZQ_PROGRAM_EXECUTE);
  ASSERT_EQ(p->GetCommandCount(), 2u);
  EXPECT_EQ(p->m_kCommands[0]->GetName(), "a");
  EXPECT_EQ(p->m_kCommands[0]->m_pParent, p);
  EXPECT_EQ(p->m_kCommands[1]->RefCount(), 1u);
  EXPECT_EQ(p->RefCount(), 1u);
  EXPECT_EQ(loaded.GetVersion().GetValue(), 101);
}

TEST(Stream, SharedCommandIsWrittenOnceAndSharedAfterLoad) {
  TRef<CProgram> first(new CProgram), second(new CProgram);
  TRef<CDummyCommand> shared(new CDummyCommand);
  first->AttachCommand(shared.get());
  second->AttachCommand(shared.get());
  CStream stream;
  stream.Insert(first.get());
  stream.Insert(second.get());
  std::vector<uint8_t> bytes = SaveAll(stream);
  EXPECT_EQ(bytes.size(), 20 + first->DiskUsed() + second->DiskUsed() + shared->DiskUsed());

  CStream loaded;
  ASSERT_TRUE(Load(loaded, bytes));
  ASSERT_EQ(loaded.GetObjectCount(), 2);
  auto* p1 = CObject::Cast<CProgram>(loaded.GetObject(0));
  auto* p2 = CObject::Cast<CProgram>(loaded.GetObject(1));
  ASSERT_TRUE(p1 && p2);
  EXPECT_EQ(p1->m_kCommands[0].get(), p2->m_kCommands[0].get());
  EXPECT_EQ(p1->m_kCommands[0]->RefCount(), 2u);
}

TEST(Stream, ListedChildIsWrittenInsideItsParentsWalk) {
  TRef<CProgram> parent(new CProgram), child(new CProgram(ZQ_PROGRAM_INIT));
  parent->AttachCommand(child.get());
  CStream stream;
  stream.Insert(parent.get());
  stream.Insert(child.get());
  std::vector<uint8_t> bytes = SaveAll(stream);

  StreamBytes want;
  want.Root().Head("CProgram", 1).U32(ZQ_PROGRAM_ANY).U32(2).U32(2).U32(0).U8(0).U32(0);
  want.Root().Head("CProgram", 2).U32(ZQ_PROGRAM_INIT).U32(0).U8(0).U32(0);
  EXPECT_EQ(bytes, want.Get());

  CStream loaded;
  ASSERT_TRUE(Load(loaded, bytes));
  ASSERT_EQ(loaded.GetObjectCount(), 2);
  auto* p = CObject::Cast<CProgram>(loaded.GetObject(0));
  EXPECT_EQ(p->m_kCommands[0].get(), loaded.GetObject(1));
  EXPECT_EQ(loaded.GetObject(1)->RefCount(), 2u);
}

TEST(Stream, TopLevelList) {
  TRef<CBool> a(new CBool), b(new CBool);
  CStream stream;
  EXPECT_FALSE(stream.Insert(nullptr));
  EXPECT_TRUE(stream.Insert(a.get()));
  EXPECT_FALSE(stream.Insert(a.get()));
  EXPECT_TRUE(stream.Insert(b.get()));
  EXPECT_EQ(a->RefCount(), 2u);
  EXPECT_EQ(stream.GetObject(2), nullptr);
  EXPECT_EQ(stream.GetObject(-1), nullptr);
  TRef<CObject> taken = stream.TakeObject(0);
  EXPECT_EQ(taken.get(), a.get());
  EXPECT_EQ(stream.GetObject(0), b.get());
  EXPECT_EQ(a->RefCount(), 2u);
  EXPECT_TRUE(stream.Remove(b.get()));
  EXPECT_FALSE(stream.Remove(b.get()));
  EXPECT_EQ(b->RefCount(), 1u);
  stream.Insert(b.get());
  stream.Clear();
  EXPECT_EQ(stream.GetObjectCount(), 0);
  EXPECT_EQ(b->RefCount(), 1u);
}

TEST(Stream, EmptyListAndFileHeader) {
  CStream stream;
  EXPECT_EQ(stream.GetBufferSize(), 0);
  const std::string path = TempPath("empty.vopa");
  ASSERT_TRUE(stream.SaveToFile(path.c_str()));
  std::vector<uint8_t> file = ReadFile(path);
  ASSERT_EQ(file.size(), 17u);
  EXPECT_EQ(std::memcmp(file.data(), "Vopa Version 0.9", 17), 0);
  CStream loaded;
  EXPECT_TRUE(loaded.LoadByFile(path.c_str()));
  EXPECT_EQ(loaded.GetObjectCount(), 0);
  EXPECT_EQ(loaded.GetVersion().GetValue(), 9);
}

TEST(Stream, FileRoundTrip) {
  TRef<COp> op(new COp(ZQ_PROGRAM_EXECUTE, "conv"));
  op->AttachCommand(new CDummyCommand);
  CStream stream;
  stream.Insert(op.get());
  const std::string path = TempPath("op.vopa");
  ASSERT_TRUE(stream.SaveToFile(path.c_str()));
  CStream loaded;
  ASSERT_TRUE(loaded.LoadByFile(path.c_str()));
  auto* got = CObject::Cast<COp>(loaded.GetObject(0));
  ASSERT_NE(got, nullptr);
  EXPECT_EQ(got->m_name, "conv");
  EXPECT_EQ(got->GetCommandCount(), 2u);
}

// A file is read a part at a time: records that straddle two parts and a
// field longer than a part load as from the whole image, and a file cut
// anywhere loads exactly as its cut image does.
TEST(Stream, FileLoadsInPartsAsItsImage) {
  CStream stream;
  std::vector<TRef<CObject>> held;
  auto addFlag = [&](int i) {
    TRef<CBool> flag(new CBool);
    flag->SetName("flag " + std::to_string(i));
    stream.Insert(flag.get());
    held.emplace_back(flag.get());
  };
  for (int i = 0; i < 3000; ++i) addFlag(i);
  TRef<CStaticData> data(new CStaticData);
  data->m_kBuffer.resize(100000);
  for (size_t i = 0; i < data->m_kBuffer.size(); ++i) data->m_kBuffer[i] = static_cast<u8>(i * 7);
  data->m_size = static_cast<u32>(data->m_kBuffer.size());
  stream.Insert(data.get());
  for (int i = 3000; i < 6000; ++i) addFlag(i);
  const std::string path = TempPath("parts.vopa");
  ASSERT_TRUE(stream.SaveToFile(path.c_str()));
  const std::vector<uint8_t> image = ReadFile(path);
  const std::vector<uint8_t> records = SaveAll(stream);
  ASSERT_GT(records.size(), 200000u);

  CStream loaded;
  ASSERT_TRUE(loaded.LoadByFile(path.c_str()));
  EXPECT_EQ(loaded.GetObjectCount(), 6001);
  EXPECT_EQ(SaveAll(loaded), records);

  // About where the data's record starts, half the flags before it.
  const size_t dataAt = 17 + (records.size() - 100000) / 2;
  const std::string cutPath = TempPath("parts_cut.vopa");
  for (size_t cut : {size_t{18}, size_t{32 * 1024}, size_t{32 * 1024 + 5}, dataAt, dataAt + 40000,
                     image.size() / 2 + 50000, image.size() - 1}) {
    const std::vector<uint8_t> part(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(cut));
    WriteFile(cutPath, part);
    CStream fromFile, fromImage;
    EXPECT_EQ(fromFile.LoadByFile(cutPath.c_str()), fromImage.LoadFileImage(part.data(), static_cast<i32>(cut)))
        << cut;
    EXPECT_EQ(fromFile.GetObjectCount(), fromImage.GetObjectCount()) << cut;
    EXPECT_EQ(SaveAll(fromFile), SaveAll(fromImage)) << cut;
  }
}

// Loaded objects share blocks, small ones and, past the first megabytes,
// large ones: a block goes back with the last object in it, whichever
// outlives the stream and the others, and a failed load leaves none behind
// once what it listed is gone.
TEST(Stream, LoadedObjectsGiveTheirBlocksBack) {
  const size_t before = CObjectBlocks::LiveBlocks();
  std::vector<uint8_t> bytes;
  {
    CStream stream;
    for (int i = 0; i < 250000; ++i) {
      TRef<CUpdateBool> update(new CUpdateBool);
      update->SetName("update " + std::to_string(i));
      stream.Insert(update.get());
    }
    bytes = SaveAll(stream);
  }
  TRef<CObject> kept, copy;
  {
    CStream loaded;
    ASSERT_TRUE(Load(loaded, bytes));
    EXPECT_GT(CObjectBlocks::LiveBlocks(), before + 1);
    kept = loaded.GetObject(200000);
    copy = kept->Clone();
  }
  EXPECT_EQ(CObjectBlocks::LiveBlocks(), before + 1);
  EXPECT_EQ(kept->GetName(), "update 200000");
  kept.reset();
  EXPECT_EQ(CObjectBlocks::LiveBlocks(), before);
  // The copy was made on the heap, apart from the block.
  ASSERT_NE(copy.get(), nullptr);
  EXPECT_EQ(copy->GetName(), "update 200000");

  const std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(bytes.size() / 2 + 3));
  CStream failed;
  EXPECT_FALSE(Load(failed, cut));
  EXPECT_GT(failed.GetObjectCount(), 0);
  failed.Clear();
  EXPECT_EQ(CObjectBlocks::LiveBlocks(), before);
}

// Only a regular file is read: a directory, a FIFO without a writer (whose
// open would block) or a device answers at once, with nothing allocated
// for the size a seek claims.
TEST(Stream, OnlyARegularFileLoads) {
  const std::string fifo = TempPath(("stream_fifo_" + std::to_string(getpid())).c_str());
  unlink(fifo.c_str());
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string shortFile = TempPath("short.vopa");
  WriteFile(shortFile, std::vector<uint8_t>(CStream::kHeader, CStream::kHeader + 16));
  for (const std::string& path : {::testing::TempDir(), std::string("/dev/zero"), std::string("/dev/null"), shortFile,
                                  TempPath("no_such_file.vopa")}) {
    CStream stream;
    EXPECT_FALSE(stream.LoadByFile(path.c_str())) << path;
    EXPECT_EQ(ZQStream_LoadByFile(&stream, path.c_str()), ZQ_ERR_FAILED) << path;
  }
  // The FIFO's loads run on a thread of their own with a deadline: an open
  // that waits for a writer would never return. A writer that comes after
  // the deadline lets such an open go on, so the test ends either way.
  std::promise<void> loaded;
  std::future<void> done = loaded.get_future();
  std::thread loads([&] {
    CStream stream;
    EXPECT_FALSE(stream.LoadByFile(fifo.c_str()));
    EXPECT_EQ(ZQStream_LoadByFile(&stream, fifo.c_str()), ZQ_ERR_FAILED);
    loaded.set_value();
  });
  const bool returned = done.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
  EXPECT_TRUE(returned) << "LoadByFile of a FIFO without a writer blocked in its open";
  while (!returned && done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0) close(writer);
  }
  loads.join();
  unlink(fifo.c_str());
}

// Each top-level record is listed as it is read, and taking them out from
// the front leaves the others in order.
TEST(Stream, ManyTopLevelObjectsComeOutInOrder) {
  constexpr int kCount = 50000;
  CStream stream;
  for (int i = 0; i < kCount; ++i) {
    TRef<CBool> flag(new CBool);
    flag->SetName(std::to_string(i));
    ASSERT_TRUE(stream.Insert(flag.get()));
  }
  std::vector<uint8_t> bytes = SaveAll(stream);
  CStream loaded;
  ASSERT_TRUE(Load(loaded, bytes));
  ASSERT_EQ(ZQStream_GetObjectCount(&loaded), static_cast<u32>(kCount));
  TRef<CObject> last;
  for (int i = 0; i < kCount; ++i) {
    last = TRef<CObject>::Adopt(ZQStream_GetObjectOwnership(&loaded, 0));
    ASSERT_NE(last.get(), nullptr);
    ASSERT_EQ(last->GetName(), std::to_string(i));
    ASSERT_EQ(last->RefCount(), 1u);
  }
  EXPECT_EQ(loaded.GetObjectCount(), 0);
  // Taken out is no longer listed: it may be inserted again, once.
  EXPECT_TRUE(loaded.Insert(last.get()));
  EXPECT_FALSE(loaded.Insert(last.get()));
}

TEST(Stream, FileVersions) {
  struct Case {
    const char header[17];
    bool accepted;
    int logged;  // the value in the version message, 0 when none
  };
  const Case cases[] = {
      {"Vopa Version 0.9", true, 0},   {"Vopa Version 1.1", true, 0},   {"Vopa Version 2.0", false, 200},
      {"Vopa Version 0.0", false, 0},  {"Vopa Versiun 0.9", false, -101}, {"Vopa Version x.9", false, -101},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> file(c.header, c.header + 17);
    const std::string path = TempPath("version.vopa");
    WriteFile(path, file);
    LogCapture log;
    CStream stream;
    EXPECT_EQ(stream.LoadByFile(path.c_str()), c.accepted) << c.header;
    if (c.logged) {
      EXPECT_TRUE(log.Contains("CStream: Vopa loading failed due to invalid version (" + std::to_string(c.logged) + ")"))
          << c.header;
    }
  }
  // A header whose first 16 bytes hold a zero byte is unreadable.
  std::vector<uint8_t> file(17, 0);
  std::memcpy(file.data(), "Vopa Version", 12);
  LogCapture log;
  CStream stream;
  EXPECT_FALSE(stream.LoadFileImage(file.data(), 17));
  EXPECT_TRUE(log.Contains("invalid version (-101)"));
  EXPECT_FALSE(stream.LoadByFile(TempPath("no-such-file").c_str()));
  WriteFile(TempPath("short.vopa"), std::vector<uint8_t>(file.begin(), file.begin() + 16));
  EXPECT_FALSE(stream.LoadByFile(TempPath("short.vopa").c_str()));
}

TEST(Stream, SaveIntoABufferOneByteTooSmall) {
  TRef<CProgram> program(new CProgram);
  CStream stream;
  stream.Insert(program.get());
  const i32 size = stream.GetBufferSize();
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  LogCapture log;
  EXPECT_FALSE(stream.SaveToBuffer(buffer.data(), size - 1));
  EXPECT_TRUE(log.Contains("SaveToBuffer(), input size isn't correct: " + std::to_string(size - 1) + " (should be " +
                           std::to_string(size) + ")"));
  EXPECT_TRUE(stream.SaveToBuffer(buffer.data(), size));
  EXPECT_EQ(buffer, SaveAll(stream));
  // A negative size holds nothing.
  EXPECT_FALSE(stream.SaveToBuffer(buffer.data(), -1));
  EXPECT_TRUE(log.Contains("SaveToBuffer(), input size isn't correct: -1 (should be " + std::to_string(size) + ")"));
}

TEST(Stream, SaveToAnUnopenableFileFails) {
  CStream stream;
  LogCapture log;
  EXPECT_FALSE(stream.SaveToFile(TempPath("no/such/dir/x.vopa").c_str()));
  EXPECT_TRUE(log.Contains("open fail errno = "));
}

TEST(Stream, UnlinkedReferencesStayEmpty) {
  // Slot 0 names nothing, slot 1 names a boolean (not a command), the
  // condition names a command (not a boolean): all stay empty.
  StreamBytes b;
  b.Root().Head("CProgram", 5).U32(ZQ_PROGRAM_ANY).U32(3).U32(77).U32(6).U32(7).U8(1).U32(7);
  b.Head("CBool", 6).U8(1);
  b.Head("CDummyCommand", 7);
  CStream stream;
  ASSERT_TRUE(stream.LoadByBuffer(b.Data(), b.Size(), 0));
  auto* p = CObject::Cast<CProgram>(stream.GetObject(0));
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(p->GetCommandCount(), 3u);
  EXPECT_FALSE(p->m_kCommands[0]);
  EXPECT_FALSE(p->m_kCommands[1]);
  EXPECT_TRUE(p->m_kCommands[2]);
  EXPECT_FALSE(p->m_pBool);
  EXPECT_EQ(p->m_bCondition, 1);
}

TEST(Stream, DuplicateIdsKeepTheFirstObject) {
  StreamBytes b;
  b.Root().Head("CProgram", 1).U32(ZQ_PROGRAM_ANY).U32(1).U32(2).U8(0).U32(0);
  b.Head("CDummyCommand", 2, "first");
  b.Head("CDummyCommand", 2, "second");
  b.Root().Head("CProgram", 1, "dup").U32(ZQ_PROGRAM_ANY).U32(1).U32(2).U8(0).U32(0);
  CStream stream;
  ASSERT_TRUE(stream.LoadByBuffer(b.Data(), b.Size(), 0));
  ASSERT_EQ(stream.GetObjectCount(), 2);
  auto* p = CObject::Cast<CProgram>(stream.GetObject(0));
  ASSERT_TRUE(p->m_kCommands[0]);
  EXPECT_EQ(p->m_kCommands[0]->GetName(), "first");
  auto* dup = CObject::Cast<CProgram>(stream.GetObject(1));
  EXPECT_FALSE(dup->m_kCommands[0]);  // the later object is not linked
}

TEST(Stream, NegativeNameLengthReadsAsEmpty) {
  StreamBytes b;
  b.Root().Str("CBool").U32(1).U32(0xFFFFFFFFu).U8(1);
  CStream stream;
  ASSERT_TRUE(stream.LoadByBuffer(b.Data(), b.Size(), 0));
  auto* flag = CObject::Cast<CBool>(stream.GetObject(0));
  ASSERT_NE(flag, nullptr);
  EXPECT_EQ(flag->GetName(), "");
  EXPECT_EQ(flag->m_bValue, 1);
}

// A program with a condition update and a marker, and the boolean both use;
// ends[] receives the offsets at which each record ends.
StreamBytes GoodStream(std::vector<size_t>* ends = nullptr) {
  StreamBytes b;
  auto end = [&] {
    if (ends) ends->push_back(static_cast<size_t>(b.Size()));
  };
  b.Root().Head("CProgram", 1, "p").U32(ZQ_PROGRAM_ANY).U32(2).U32(2).U32(3).U8(1).U32(4);
  end();
  b.Head("CUpdateBool", 2).U8(0).U32(4);
  end();
  b.Root().Head("CDummyCommand", 3, "marker");
  end();
  b.Head("CBool", 4).U8(7);
  return b;
}

// A chain of programs, each holding the next; ids from `first` up, or
// down when `step` is -1 (references then point to earlier records).
StreamBytes NestedPrograms(u32 depth, u32 first = 1, int step = 1) {
  StreamBytes b;
  for (u32 i = 0; i < depth; ++i) {
    if (i == 0) b.Root();
    const u32 id = first + static_cast<u32>(step * static_cast<int>(i));
    const u32 next = i + 1 < depth ? id + static_cast<u32>(step) : 0;
    b.Head("CProgram", id).U32(ZQ_PROGRAM_ANY).U32(1).U32(next).U8(0).U32(0);
  }
  return b;
}

// Programs that each hold the next one twice: a tree of 2^depth objects
// when unshared, from depth records.
// Programs that each hold the next one twice; ids as NestedPrograms gives them.
StreamBytes DoubledPrograms(u32 depth, u32 first = 1, int step = 1) {
  StreamBytes b;
  for (u32 i = 0; i < depth; ++i) {
    if (i == 0) b.Root();
    const u32 id = first + static_cast<u32>(step * static_cast<int>(i));
    const u32 next = i + 1 < depth ? id + static_cast<u32>(step) : 0;
    b.Head("CProgram", id).U32(ZQ_PROGRAM_ANY).U32(2).U32(next).U32(next).U8(0).U32(0);
  }
  return b;
}

TEST(Stream, SharingWithinBoundsLoads) {
  // 2^20 objects unshared: every walk stays short enough.
  CStream stream;
  for (const StreamBytes& b : {DoubledPrograms(20), DoubledPrograms(20, 100, -1)})
    EXPECT_TRUE(stream.LoadByBuffer(b.Data(), b.Size(), 0));
}

TEST(Stream, BadStreamsFailAndLeaveTheStreamUsable) {
  struct Case {
    const char* what;
    StreamBytes bytes;
  };
  std::vector<Case> cases;
  cases.push_back({"class name longer than the buffer", StreamBytes().Root().U32(1000).Str("CBool")});
  cases.push_back({"empty class name", StreamBytes().Root().Str("").U32(1).Str("").U8(1)});
  cases.push_back({"negative class name length", StreamBytes().U32(0x80000000u).Str("CBool")});
  cases.push_back({"unknown class", StreamBytes().Root().Head("CNoSuchClass", 1)});
  cases.push_back({"CObject is not loadable", StreamBytes().Root().Head("CObject", 1)});
  cases.push_back({"abstract CCommand", StreamBytes().Root().Head("CCommand", 1)});
  cases.push_back({"marker twice", StreamBytes().Root().Root().Head("CBool", 1).U8(1)});
  cases.push_back({"name beyond the end", StreamBytes().Root().Str("CBool").U32(1).U32(50).Str("x")});
  cases.push_back({"slot count that would allocate gigabytes",
                   StreamBytes().Root().Head("CProgram", 1).U32(ZQ_PROGRAM_ANY).U32(0x3FFFFFFFu).U32(0)});
  cases.push_back({"self-referencing program",
                   StreamBytes().Root().Head("CProgram", 1).U32(ZQ_PROGRAM_ANY).U32(1).U32(1).U8(0).U32(0)});
  StreamBytes cycle;
  cycle.Root().Head("CProgram", 1).U32(ZQ_PROGRAM_ANY).U32(1).U32(2).U8(0).U32(0);
  cycle.Head("CProgram", 2).U32(ZQ_PROGRAM_ANY).U32(2).U32(0).U32(1).U8(0).U32(0);
  cases.push_back({"two programs holding each other", cycle});
  StreamBytes sparseCycle;
  sparseCycle.Root().Head("CProgram", 90).U32(ZQ_PROGRAM_ANY).U32(1).U32(40).U8(0).U32(0);
  sparseCycle.Head("CProgram", 40).U32(ZQ_PROGRAM_ANY).U32(1).U32(90).U8(0).U32(0);
  cases.push_back({"two programs of sparse ids holding each other", sparseCycle});
  cases.push_back({"programs nested too deep", NestedPrograms(5000)});
  cases.push_back({"programs nested too deep, ids descending", NestedPrograms(5000, 6000, -1)});
  // Sixty records that a run, a dump or a search would walk 2^60 times.
  cases.push_back({"programs shared past all bounds", DoubledPrograms(60)});
  cases.push_back({"programs shared past all bounds, ids descending", DoubledPrograms(60, 100, -1)});

  std::vector<size_t> ends;
  const StreamBytes good = GoodStream(&ends);
  for (size_t cut = 1; cut < static_cast<size_t>(good.Size()); ++cut) {
    // A cut between two records leaves a shorter stream that is complete.
    if (std::find(ends.begin(), ends.end(), cut) != ends.end()) continue;
    StreamBytes truncated;
    truncated.Raw(good.Cut(cut));
    cases.push_back({"truncated", truncated});
  }

  for (const Case& c : cases) {
    CStream stream;
    EXPECT_FALSE(stream.LoadByBuffer(c.bytes.Data(), c.bytes.Size(), 0)) << c.what;
    std::vector<uint8_t> file(CStream::kHeader, CStream::kHeader + CStream::kHeaderSize);
    file.insert(file.end(), c.bytes.Get().begin(), c.bytes.Get().end());
    EXPECT_FALSE(stream.LoadFileImage(file.data(), static_cast<i32>(file.size()))) << c.what;
    ASSERT_TRUE(stream.LoadByBuffer(good.Data(), good.Size(), 0)) << c.what;
    EXPECT_EQ(stream.GetObjectCount(), 2) << c.what;
  }
}

TEST(Stream, GoodStreamLinksEverything) {
  const StreamBytes good = GoodStream();
  CStream stream;
  ASSERT_TRUE(stream.LoadByBuffer(good.Data(), good.Size(), 0));
  auto* p = CObject::Cast<CProgram>(stream.GetObject(0));
  ASSERT_NE(p, nullptr);
  auto* update = CObject::Cast<CUpdateBool>(p->m_kCommands[0].get());
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(update->m_pBool.get(), p->m_pBool.get());
  EXPECT_EQ(p->m_pBool->m_bValue, 1);  // the byte 7 reads back as 1
  EXPECT_EQ(p->m_pBool->RefCount(), 2u);
  EXPECT_EQ(p->m_kCommands[1].get(), stream.GetObject(1));
  // Nesting within the limit loads, whichever way the ids run.
  for (const StreamBytes& nested : {NestedPrograms(200), NestedPrograms(200, 300, -1)})
    EXPECT_TRUE(stream.LoadByBuffer(nested.Data(), nested.Size(), 0));
}

TEST(Stream, FailedLoadKeepsTheMarkedObjectsReadBeforeIt) {
  StreamBytes b = GoodStream();
  b.Root().Head("CNoSuchClass", 9);
  CStream stream;
  EXPECT_FALSE(stream.LoadByBuffer(b.Data(), b.Size(), 0));
  ASSERT_EQ(stream.GetObjectCount(), 2);
  auto* p = CObject::Cast<CProgram>(stream.GetObject(0));
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->m_kCommands[0]);  // unlinked
}

}  // namespace
