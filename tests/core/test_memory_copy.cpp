/*
 * Runs CMemoryCopy against small live buffers and compares every destination byte with an
 * expectation worked out separately. A Layout goes through MakeCopy, which records 32-bit
 * addresses, and Run then finds the real memory through the pointer ranges of a CPlayContext,
 * normally the one inside Bound. Refused copies must leave the destination as it was and say why
 * in the log. The profiling test works on the process-wide CConfig and CThreadJobQ instances, so
 * it has to wait for queued jobs and switch profiling off when it ends.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "Config.h"
#include "Job.h"
#include "Log.h"
#include "MemoryCopy.h"
#include "PlayContext.h"
#include "RecordKeys.h"
#include "Stream.h"
#include "ThreadJobQ.h"
#include "support/LogCapture.h"
#include "support/StreamBytes.h"

using namespace ZQ;

namespace {

// These addresses are only keys into the context's pointer ranges and are never dereferenced. They
// lie 0x10000 apart, far more than the largest buffer bound here (128 bytes), so the two ranges
// cannot meet.
constexpr u32 kSrc = 0x10000;
constexpr u32 kDst = 0x20000;
// No source byte in a Bound can have this value: sources hold 0, 1, 2, ... and are at most 128
// bytes long, so they stop at 127. A destination byte that still reads 0xEE was therefore not
// written.
constexpr u32 kFill = 0xEE;

// Expected log and dump texts are built from this instead of literals, because the C library
// decides how %p prints, null included.
std::string P(const void* p) { return Format("%p", p); }

// Element (i0, i1, i2, i3) is a run of length bytes at the sum of i[k] * stride[k], in bytes, on
// each side. dimension[k] counts the steps along k, with k = 0 running fastest.
struct Layout {
  u32 length;
  u32 dstStride[4];
  u32 srcStride[4];
  u32 dimension[4];
};

// The addresses are recorded values already, kept as they are on any build.
TRef<CMemoryCopy> MakeCopy(u32 dst, u32 src, const Layout& l) {
  // The scope covers construction and Record and ends on return, so Run is later called outside
  // it.
  CRecordedValuesScope recordedValues;
  TRef<CMemoryCopy> copy(new CMemoryCopy);
  copy->Record(RecordedAsPointer(dst), RecordedAsPointer(src), l.length, l.dstStride, l.srcStride, l.dimension);
  return copy;
}

// Live buffers of exactly the bound sizes, so that the address sanitizer sees
// any byte the copy touches outside them. The source holds 0, 1, 2, ...
struct Bound {
  // The context keeps pointers into both vectors, so neither may be resized after this. The u8
  // counter would wrap at 256; below that size every source byte is unique, and a wrong offset
  // shows up as a wrong value.
  Bound(u32 dstSize, u32 srcSize) : dst(dstSize, kFill), src(srcSize) {
    std::iota(src.begin(), src.end(), u8{0});
    AddPointerRange(context.m_mapPointerRange, kDst, dst.data(), dstSize);
    AddPointerRange(context.m_mapPointerRange, kSrc, src.data(), srcSize);
  }
  // Declared before the context so that they are destroyed after it, as the context's ranges point
  // into them.
  std::vector<u8> dst, src;
  CPlayContext context;
};

TEST(MemoryCopy, CopiesTheRecordedLayout) {
  struct Case {
    const char* name;
    Layout layout;
    u32 dstSize, srcSize, srcOffset;
    std::vector<std::pair<u32, u32>> want;  // runs of the source, in order
  };
  // Sizes are the exact extent of each layout. For the three rows, the source offsets are 0, 4,
  // 32, 36, 64, 68, so the last byte read ends at 68 + 4 = 72, and the destination ends at 4 + 2 *
  // 8 + 4 = 24. With four dimensions the last source run starts at 3 + 10 + 30 + 70 = 113 and ends
  // at 115.
  const std::vector<Case> cases = {
      {"one contiguous block", {16, {16, 0, 0, 0}, {16, 0, 0, 0}, {4, 1, 1, 1}}, 64, 64, 0, {{0, 64}}},
      {"three rows 32 apart", {4, {4, 8, 0, 0}, {4, 32, 0, 0}, {2, 3, 1, 1}}, 24, 72, 0, {{0, 8}, {32, 8}, {64, 8}}},
      {"from inside the range", {8, {8, 0, 0, 0}, {8, 0, 0, 0}, {1, 1, 1, 1}}, 8, 16, 8, {{8, 8}}},
      // Source offsets 3 i0 + 10 i1 + 30 i2 + 70 i3, destination packed.
      {"all four dimensions",
       {2, {2, 4, 8, 16}, {3, 10, 30, 70}, {2, 2, 2, 2}},
       32,
       115,
       0,
       {{0, 2}, {3, 2}, {10, 2}, {13, 2}, {30, 2}, {33, 2}, {40, 2}, {43, 2},
        {70, 2}, {73, 2}, {80, 2}, {83, 2}, {100, 2}, {103, 2}, {110, 2}, {113, 2}}},
      {"a byte at the very end", {1, {1, 0, 0, 0}, {1, 0, 0, 0}, {1, 1, 1, 1}}, 1, 8, 7, {{7, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound(c.dstSize, c.srcSize);
    // The offset is part of the recorded address, so the lookup has to resolve an address inside a
    // range and not just its first byte.
    TRef<CMemoryCopy> copy = MakeCopy(kDst, kSrc + c.srcOffset, c.layout);
    EXPECT_EQ(copy->Run(ZQ_PROGRAM_ANY, &bound.context), 0u);
    std::vector<u8> want;
    for (auto run : c.want)
      want.insert(want.end(), bound.src.begin() + run.first, bound.src.begin() + run.first + run.second);
    // The runs already add up to dstSize in these cases. For a layout that leaves a tail, this
    // expects the tail to keep its fill.
    want.resize(c.dstSize, kFill);
    EXPECT_EQ(bound.dst, want);
  }
}

TEST(MemoryCopy, CopiesThatLeaveTheBoundRangesAreRefused) {
  constexpr u32 kMax = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    Layout layout;
    u32 dstSize, srcSize, srcOffset;
  };
  // Each case misses by a chosen amount: 3 * 16 + 16 = 64 against 63, 60 + 8 = 68 against 64, 1 *
  // 64 + 1 = 65 against 64. The stride of 2^32 - 1 puts the end at exactly 2^32, which 32-bit
  // arithmetic would wrap to 0 and accept. In the last case one product of (2^32 - 2) * (2^32 - 1)
  // still fits 64 bits, but the sum of four does not.
  const std::vector<Case> cases = {
      {"destination one byte short", {16, {16, 0, 0, 0}, {16, 0, 0, 0}, {4, 1, 1, 1}}, 63, 64, 0},
      {"source one byte short", {4, {4, 8, 0, 0}, {4, 32, 0, 0}, {2, 3, 1, 1}}, 24, 71, 0},
      {"offset into the source", {8, {8, 0, 0, 0}, {8, 0, 0, 0}, {1, 1, 1, 1}}, 8, 64, 60},
      {"element longer than both", {65, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}}, 64, 64, 0},
      {"outer stride past the end", {1, {1, 1, 1, 1}, {1, 1, 1, 64}, {1, 1, 1, 2}}, 64, 64, 0},
      {"stride past 2^32", {1, {0, 0, 0, 0}, {kMax, 0, 0, 0}, {2, 1, 1, 1}}, 64, 64, 0},
      {"terms past 2^64", {1, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}}, 64, 64, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bound bound(c.dstSize, c.srcSize);
    TRef<CMemoryCopy> copy = MakeCopy(kDst, kSrc + c.srcOffset, c.layout);
    LogCapture log(ZQ_LOG_ERROR);
    EXPECT_EQ(copy->Run(ZQ_PROGRAM_ANY, &bound.context), ZQ_ERR_POINTER_UNRESOLVED);
    // The whole extent has to be judged before the first write. With the source one byte short,
    // five of the six elements would fit, yet none of them may arrive.
    EXPECT_EQ(bound.dst, std::vector<u8>(c.dstSize, kFill));
    // ASSERT, because the checks below index the first line.
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("CMemoryCopy: copy from " + P(RecordedAsPointer(kSrc + c.srcOffset)) +
                                       " to " + P(RecordedAsPointer(kDst)) + " leaves the bound memory"),
              std::string::npos);
    EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_ERROR);
  }
}

// The recorded copy of each element as it comes, one byte after the other.
std::vector<u8> CopiedAsRecorded(const Layout& l, std::vector<u8> dst, const std::vector<u8>& src) {
  const u32* C = l.dimension;
  // The nesting order matters once runs overlap, as the later element wins. With 8-byte runs 3
  // apart, element 0 writes source byte 3 to destination byte 3, then element 1 replaces it with
  // source byte 8.
  for (u32 i3 = 0; i3 < C[3]; ++i3)
    for (u32 i2 = 0; i2 < C[2]; ++i2)
      for (u32 i1 = 0; i1 < C[1]; ++i1)
        for (u32 i0 = 0; i0 < C[0]; ++i0) {
          const u32 i[4] = {i0, i1, i2, i3};
          size_t d = 0, s = 0;
          for (int k = 0; k < 4; ++k) {
            // Widened before multiplying, so that the product is not cut to 32 bits.
            d += size_t{i[k]} * l.dstStride[k];
            s += size_t{i[k]} * l.srcStride[k];
          }
          // Nothing is bounds-checked here, so call this only for layouts that fit both vectors
          // and have small counts.
          for (u32 b = 0; b < l.length; ++b) dst[d + b] = src[s + b];
        }
  return dst;
}

// Strides below the length let runs land on each other inside the
// destination: such a copy runs element after element, as recorded, while
// the bytes it moves stay within kCopyWorkMultiple (16) times the
// destination's size; past that (zero strides with huge counts among them)
// it is refused at once, so its work stays bounded by the memory it writes.
TEST(MemoryCopy, OverlappingRunsCopyAsRecordedWithinTheWorkBound) {
  constexpr u32 kMax = 0xFFFFFFFFu;
  struct Case {
    const char* name;
    Layout layout;
    u32 dstSize;
    u32 result;
  };
  // Bytes moved are the length times all four counts. With 4 bytes bound the limit is 64, so 64
  // one-byte runs pass and 65 do not. 65536 * 65536 is 2^32, which a 32-bit product would turn
  // into 0 and let through; four counts of 2^32 - 1 overflow 64 bits as well.
  const std::vector<Case> cases = {
      {"four words onto one", {4, {0, 0, 0, 0}, {4, 0, 0, 0}, {4, 1, 1, 1}}, 4, ZQ_OK},
      {"8-byte runs 4 apart", {8, {4, 0, 0, 0}, {4, 0, 0, 0}, {4, 1, 1, 1}}, 24, ZQ_OK},
      {"runs 3 apart, later ones win", {8, {3, 0, 0, 0}, {8, 0, 0, 0}, {5, 1, 1, 1}}, 20, ZQ_OK},
      {"overlap over two dimensions", {6, {2, 1, 0, 0}, {6, 30, 0, 0}, {4, 3, 1, 1}}, 16, ZQ_OK},
      {"exactly 16 times the destination", {1, {0, 0, 0, 0}, {1, 0, 0, 0}, {64, 1, 1, 1}}, 4, ZQ_OK},
      {"one byte past 16 times", {1, {0, 0, 0, 0}, {0, 0, 0, 0}, {65, 1, 1, 1}}, 4, ZQ_ERR_POINTER_UNRESOLVED},
      {"zero strides, 2^32 runs", {1, {0, 0, 0, 0}, {0, 0, 0, 0}, {65536, 65536, 1, 1}}, 64, ZQ_ERR_POINTER_UNRESOLVED},
      {"zero strides, huge counts",
       {1, {0, 0, 0, 0}, {0, 0, 0, 0}, {kMax, kMax, kMax, kMax}},
       64,
       ZQ_ERR_POINTER_UNRESOLVED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 128 source bytes cover every accepted case. The furthest reader is the overlap over two
    // dimensions, which ends at 3 * 6 + 2 * 30 + 6 = 84.
    Bound bound(c.dstSize, 128);
    LogCapture log(ZQ_LOG_ERROR);
    EXPECT_EQ(MakeCopy(kDst, kSrc, c.layout)->Run(ZQ_PROGRAM_ANY, &bound.context), c.result);
    if (c.result == ZQ_OK) {
      EXPECT_EQ(bound.dst, CopiedAsRecorded(c.layout, std::vector<u8>(c.dstSize, kFill), bound.src));
      EXPECT_TRUE(log.Lines().empty());
      continue;
    }
    EXPECT_EQ(bound.dst, std::vector<u8>(c.dstSize, kFill));
    EXPECT_TRUE(log.Contains("CMemoryCopy: copy to " + P(RecordedAsPointer(kDst)) + " moves more than 16 times the " +
                             std::to_string(c.dstSize) + " bytes bound there"));
  }
}

// A damaged stream can point both sides into one bound range; the bytes
// then move as memmove moves them (a memcpy there is undefined).
TEST(MemoryCopy, OverlappingAreasMoveLikeMemmove) {
  const Layout layout{40, {40, 0, 0, 0}, {40, 0, 0, 0}, {1, 1, 1, 1}};
  struct Case {
    u32 dstOffset, srcOffset;
  };
  // Both directions are needed. With the destination 8 bytes ahead, a plain forward loop would
  // overwrite source byte 8 with 0 before reading it for destination byte 16; with the source
  // ahead, the same loop would give the right bytes.
  for (const Case& c : {Case{8, 0}, Case{0, 8}}) {
    std::vector<u8> bytes(64);
    std::iota(bytes.begin(), bytes.end(), u8{0});
    std::vector<u8> want = bytes;
    std::memmove(want.data() + c.dstOffset, want.data() + c.srcOffset, 40);
    CPlayContext context;
    AddPointerRange(context.m_mapPointerRange, kSrc, bytes.data(), 64);
    EXPECT_EQ(MakeCopy(kSrc + c.dstOffset, kSrc + c.srcOffset, layout)->Run(ZQ_PROGRAM_ANY, &context), 0u);
    EXPECT_EQ(bytes, want) << c.dstOffset << " " << c.srcOffset;
  }
}

TEST(MemoryCopy, RangesReachingTheTopOfTheAddressSpace) {
  constexpr u32 kTop = 0xFFFFFFC0u;  // the range ends at exactly 2^32
  std::vector<u8> dst(64, kFill), src(64, 7);
  CPlayContext context;
  AddPointerRange(context.m_mapPointerRange, kTop, src.data(), 64);
  AddPointerRange(context.m_mapPointerRange, kDst, dst.data(), 64);
  struct Case {
    u32 src, length, result;
  };
  // The end of the range, 0xFFFFFFC0 + 64, is 0 in 32 bits, so a wrapped end would reject even the
  // first case. Address 0xFFFFFFFF is offset 63, the last byte: length 1 fits and length 2 runs
  // one past the end.
  const Case cases[] = {{kTop, 64, 0}, {kTop, 65, ZQ_ERR_POINTER_UNRESOLVED}, {0xFFFFFFFFu, 1, 0},
                        {0xFFFFFFFFu, 2, ZQ_ERR_POINTER_UNRESOLVED}};
  for (const Case& c : cases) {
    const Layout layout{c.length, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}};
    LogCapture quiet(0);
    EXPECT_EQ(MakeCopy(kDst, c.src, layout)->Run(ZQ_PROGRAM_ANY, &context), c.result) << c.src << " " << c.length;
  }
  // Byte 63 can only come from the first case, since the two longer copies are refused and the
  // one-byte copy writes byte 0.
  EXPECT_EQ(dst[0], 7);
  EXPECT_EQ(dst[63], 7);
}

TEST(MemoryCopy, ACountOrLengthOfZeroTouchesNothing) {
  constexpr u32 kMax = 0xFFFFFFFFu;
  // One 16-byte element would not fit the 8 bytes bound below, so emptiness has to be decided
  // before the bounds are. A last index computed as count - 1 would wrap to 0xFFFFFFFF for a count
  // of 0.
  const Layout layouts[] = {
      {16, {16, 0, 0, 0}, {16, 0, 0, 0}, {4, 0, 1, 1}},
      {16, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, 0}},
      {0, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}, {kMax, kMax, kMax, kMax}},
  };
  for (const Layout& layout : layouts) {
    Bound bound(8, 8);
    EXPECT_EQ(MakeCopy(kDst, kSrc, layout)->Run(ZQ_PROGRAM_ANY, &bound.context), 0u);
    EXPECT_EQ(bound.dst, std::vector<u8>(8, kFill));
  }
}

TEST(MemoryCopy, AnAddressThatDoesNotTranslateSkipsTheCopy) {
  const Layout layout{4, {4, 0, 0, 0}, {4, 0, 0, 0}, {1, 1, 1, 1}};
  Bound bound(4, 4);
  AddPointerRange(bound.context.m_mapPointerRange, 0x30000, nullptr, 4);  // known, not addressable
  struct Case {
    u32 dst, src;
    CPlayContext* context;
    std::string want;
  };
  // Three ways to get a null side: an address in no range, a range known without memory behind it,
  // and no context at all, which leaves both sides null. Each is a warning with result 0, unlike a
  // copy that leaves its range, which is an error.
  const Case cases[] = {
      {0x90000, kSrc, &bound.context, "pDst(" + P(nullptr) + ") or pSrc(" + P(bound.src.data()) + ") is null"},
      {kDst, 0x30000, &bound.context, "pDst(" + P(bound.dst.data()) + ") or pSrc(" + P(nullptr) + ") is null"},
      {kDst, kSrc, nullptr, "pDst(" + P(nullptr) + ") or pSrc(" + P(nullptr) + ") is null"},
  };
  for (const Case& c : cases) {
    LogCapture log(ZQ_LOG_WARN);
    EXPECT_EQ(MakeCopy(c.dst, c.src, layout)->Run(ZQ_PROGRAM_ANY, c.context), 0u);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_NE(log.Lines()[0].text.find("CMemoryCopy: " + c.want), std::string::npos) << log.Lines()[0].text;
    EXPECT_EQ(log.Lines()[0].prio, ANDROID_LOG_WARN);
    EXPECT_EQ(bound.dst, std::vector<u8>(4, kFill));
  }
}

// Profiling lines of the host copy, after every job queued so far has run.
std::vector<std::string> ProfiledCopies() {
  // Pushed last, so that its line at the end of the log shows that the copies queued before it
  // have written theirs.
  CThreadJobQ::GetInstance().Push(new CProfileDataJob("Marker", 0.0f));
  std::vector<std::string> copies;
  // The sleep stands in the loop's step so that continue passes through it too. If the deadline
  // passes first, the result is empty.
  for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
       std::chrono::steady_clock::now() < deadline; std::this_thread::sleep_for(std::chrono::milliseconds(1))) {
    std::vector<std::string> lines = CConfig::GetInstance().ProfileLines();
    if (lines.empty() || lines.back().find("name(Marker)") == std::string::npos) continue;
    for (const std::string& line : lines)
      if (line.find("name(MemoryCopy)") != std::string::npos) copies.push_back(line);
    break;
  }
  CConfig::GetInstance().StartProfile();  // empties the log
  return copies;
}

TEST(MemoryCopy, QueuesAProfilingJobWhileProfilingIsOn) {
  const Layout layout{4, {4, 0, 0, 0}, {4, 0, 0, 0}, {1, 1, 1, 1}};
  const Layout none{4, {4, 0, 0, 0}, {4, 0, 0, 0}, {0, 1, 1, 1}};
  const Layout tooLong{8, {8, 0, 0, 0}, {8, 0, 0, 0}, {1, 1, 1, 1}};
  Bound bound(4, 4);
  LogCapture quiet(0);
  CConfig::GetInstance().StartProfile();

  EXPECT_EQ(MakeCopy(kDst, kSrc, layout)->Run(ZQ_PROGRAM_ANY, &bound.context), 0u);
  // A count of 0 moves no bytes but still queues a line once both addresses resolve, hence two
  // lines below.
  EXPECT_EQ(MakeCopy(kDst, kSrc, none)->Run(ZQ_PROGRAM_ANY, &bound.context), 0u);
  std::vector<std::string> copies = ProfiledCopies();
  ASSERT_EQ(copies.size(), 2u);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(copies[0].rfind("queued(0), time(", 0), 0u) << copies[0];
  EXPECT_NE(copies[0].find("), name(MemoryCopy), option(None)\n"), std::string::npos) << copies[0];

  // Nothing copied, nothing timed.
  MakeCopy(0x90000, kSrc, layout)->Run(ZQ_PROGRAM_ANY, &bound.context);
  MakeCopy(kDst, kSrc, layout)->Run();
  EXPECT_EQ(MakeCopy(kDst, kSrc, tooLong)->Run(ZQ_PROGRAM_ANY, &bound.context), ZQ_ERR_POINTER_UNRESOLVED);
  EXPECT_TRUE(ProfiledCopies().empty());

  // Has to come after ProfiledCopies, which ends by calling StartProfile and so turns profiling on
  // again.
  CConfig::GetInstance().m_bProfileCL.store(0);
  MakeCopy(kDst, kSrc, layout)->Run(ZQ_PROGRAM_ANY, &bound.context);
  EXPECT_TRUE(ProfiledCopies().empty());
  // Cleared once more for the same reason, so that later tests in this process start with
  // profiling off.
  CConfig::GetInstance().m_bProfileCL.store(0);
}

TEST(MemoryCopy, StreamAndDump) {
  const Layout layout{3, {4, 5, 6, 7}, {8, 9, 10, 11}, {12, 13, 14, 0xFFFFFFFFu}};
  TRef<CMemoryCopy> copy = MakeCopy(0x1111, 0x2222, layout);
  // 11 is the length of "CMemoryCopy", and 60 is fifteen 4-byte words: two addresses, the length
  // and three arrays of four.
  EXPECT_EQ(copy->DiskUsed(), 12u + 11 + 60);

  StreamBytes want;
  want.Root().Head("CMemoryCopy", 1).U32(0x1111).U32(0x2222).U32(3);
  // The words follow in the order dstStride, srcStride, dimension. All twelve differ, so swapped
  // arrays or indices cannot go unnoticed.
  for (u32 w : {4u, 5u, 6u, 7u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 0xFFFFFFFFu}) want.U32(w);
  CStream stream;
  stream.Insert(copy.get());
  void* data = nullptr;
  i32 size = 0;
  ASSERT_TRUE(stream.SaveToBuffer(&data, &size));
  // Copied out first, as the saved buffer belongs to the caller and is freed on the next line.
  std::vector<uint8_t> bytes(static_cast<uint8_t*>(data), static_cast<uint8_t*>(data) + size);
  std::free(data);
  EXPECT_EQ(bytes, want.Get());

  CStream loaded;
  ASSERT_TRUE(loaded.LoadByBuffer(bytes.data(), size, 0));
  auto* back = CObject::Cast<CMemoryCopy>(loaded.GetObject(0));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->m_pDst, 0x1111u);
  EXPECT_EQ(back->m_pSrc, 0x2222u);
  EXPECT_EQ(back->m_copyLength, 3u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(back->m_dstStride[k], layout.dstStride[k]);
    EXPECT_EQ(back->m_srcStride[k], layout.srcStride[k]);
    EXPECT_EQ(back->m_dimension[k], layout.dimension[k]);
  }

  CJsonLog json;
  copy->Dump(json);
  // Compared as a whole, so key padding and line breaks count too. The last dimension must print
  // as 4294967295, that is unsigned and not as -1.
  EXPECT_EQ(json.Log().Text(), "{\n\"Object  \" : \"" + P(copy.get()) +
                                   "\",\n\"RTTI    \" : \"CMemoryCopy\",\n\"Name    \" : \"none\",\n"
                                   "\"DiskUsed\" : \"83\",\n"
                                   "\"m_pDst      \" : \"" + P(RecordedAsPointer(0x1111)) + "\",\n"
                                   "\"m_pSrc      \" : \"" + P(RecordedAsPointer(0x2222)) + "\",\n"
                                   "\"m_copyLength\" : \"3\",\n"
                                   "\"m_dstStride \" : \n[\n\"4\",\n\"5\",\n\"6\",\n\"7\"\n],\n"
                                   "\"m_srcStride \" : \n[\n\"8\",\n\"9\",\n\"10\",\n\"11\"\n],\n"
                                   "\"m_dimension \" : \n[\n\"12\",\n\"13\",\n\"14\",\n\"4294967295\"\n]\n}");
}

}  // namespace
