// The record-side key space: which 32-bit values a 64-bit recording stores
// for live objects and host addresses. The rules are plain arithmetic on
// u64 values, so they run with made-up addresses on every build.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <vector>

#include "RecordKeys.h"
#include "support/LogCapture.h"

using namespace ZQ;

namespace {

constexpr u64 k4G = u64{1} << 32;
constexpr u64 kHigh = 0x7f12'0000'0000;  // a high half like a live heap's

TEST(RecordKeys, ObjectsGetDistinctKeysForAsLongAsTheyLive) {
  CRecordKeys keys;
  const u64 a = kHigh + 0x5000'1230;
  const u64 b = a + 7 * k4G;  // the same low 32 bits
  EXPECT_EQ(keys.Object(a), 0x5000'1230u);
  const u32 moved = keys.Object(b);
  EXPECT_NE(moved, 0x5000'1230u);
  EXPECT_EQ(moved % 16, 0u);  // keeps the live value's offset in its granule
  EXPECT_EQ(keys.Object(a), 0x5000'1230u);
  EXPECT_EQ(keys.Object(b), moved);
  EXPECT_EQ(keys.FindObject(b), moved);

  EXPECT_EQ(keys.Object(0), 0u);
  EXPECT_NE(keys.Object(5 * k4G), 0u);  // low bits of 0 are no key
  EXPECT_EQ(keys.FindObject(kHigh + 0x99), 0u);
  EXPECT_EQ(keys.FindObject(kHigh + 0x99), 0u);  // a lookup makes no key
}

TEST(RecordKeys, ARecordedReleaseThatEndsAnObjectFreesItsKey) {
  CRecordKeys keys;
  const u64 buffer = kHigh + 0x40;
  const u64 other = buffer + k4G;
  EXPECT_EQ(keys.Created(buffer), 0x40u);
  keys.Retained(buffer);
  keys.Released(buffer);
  EXPECT_EQ(keys.FindObject(buffer), 0x40u);  // one reference left
  keys.Released(buffer);
  EXPECT_EQ(keys.FindObject(buffer), 0u);
  EXPECT_EQ(keys.Object(other), 0x40u);  // the natural key is free again

  // An object first seen without its creation is never counted, so a
  // release cannot take its key while it may live on.
  const u64 seen = kHigh + 0x80;
  EXPECT_EQ(keys.Object(seen), 0x80u);
  keys.Released(seen);
  EXPECT_EQ(keys.FindObject(seen), 0x80u);
  // A creation at a known value starts a new count under the same key.
  EXPECT_EQ(keys.Created(seen), 0x80u);
  keys.Released(seen);
  EXPECT_EQ(keys.FindObject(seen), 0u);
}

TEST(RecordKeys, AddressesInsideARangeAreItsKeyPlusTheOffset) {
  CRecordKeys keys;
  const u64 first = kHigh + 0x1000'0100;
  const u64 second = first + 4 * k4G;  // 4 GiB apart: equal low bits
  EXPECT_EQ(keys.Range(first, 0x2000, false), 0x1000'0100u);
  const u32 moved = keys.Range(second, 0x2000, false);
  EXPECT_EQ(moved % 4096, 0x100u);
  EXPECT_TRUE(moved >= 0x1000'2100u || moved + 0x2000u <= 0x1000'0100u) << moved;
  EXPECT_EQ(keys.Address(first + 0x1ff0), 0x1000'20f0u);
  EXPECT_EQ(keys.Address(second + 0x1ff0), moved + 0x1ff0);
  EXPECT_EQ(keys.Range(second, 0x2000, false), moved);  // learned again: the same keys
}

TEST(RecordKeys, ARangeCrossingA4GiBLineStaysOneRange) {
  CRecordKeys keys;
  const u64 line = kHigh + 3 * k4G;
  const u64 start = line - 0x100;
  const u32 key = keys.Range(start, 0x400, false);
  EXPECT_NE(key, 0u);
  // Its low bits would wrap to 0xFFFFFF00 + 0x400: the range takes keys
  // that hold it whole.
  EXPECT_LE(u64{key} + 0x400, k4G);
  EXPECT_EQ(keys.Address(line + 0x100), key + 0x200);
  EXPECT_EQ(keys.Address(start + 0x3ff), key + 0x3ff);
}

TEST(RecordKeys, AnAddressOutsideEveryRangeKeepsItsLowBits) {
  CRecordKeys keys;
  keys.Range(kHigh + 0x2000'0000, 0x1000, false);
  LogCapture log(ZQ_LOG_WARN);
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x3000'0000), 0x3000'0000u);
  EXPECT_EQ(keys.Address(0), 0u);
  EXPECT_EQ(log.Count("RecordKeys"), 0u);
  // Its low bits name a range in use: recorded all the same, with a warning.
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x2000'0800), 0x2000'0800u);
  EXPECT_EQ(log.Count("lies in no known range"), 1u);
}

TEST(RecordKeys, OverlappingRangesShareTheirKeys) {
  CRecordKeys keys;
  const u64 tensor = kHigh + 0x3000'0000;
  // A copy's area is learned before the tensor around it.
  EXPECT_EQ(keys.Range(tensor + 0x400, 0x100, false), 0x3000'0400u);
  EXPECT_EQ(keys.Range(tensor, 0x1000, false), 0x3000'0000u);
  EXPECT_EQ(keys.Range(tensor + 0x800, 0x10, false), 0x3000'0800u);
  // One reaching past the end extends it, and joins a neighbour it meets.
  EXPECT_EQ(keys.Range(tensor + 0x2000, 0x100, false), 0x3000'2000u);
  EXPECT_EQ(keys.Range(tensor + 0xf00, 0x1200, false), 0x3000'0f00u);
  EXPECT_EQ(keys.Address(tensor + 0x2080), 0x3000'2080u);

  // Keys held by another range beside its own: the whole range moves.
  const u64 other = tensor + k4G + 0x3000;  // keys 0x3000'3000..
  EXPECT_EQ(keys.Range(other, 0x100, false), 0x3000'3000u);
  LogCapture log(ZQ_LOG_WARN);
  const u32 moved = keys.Range(tensor + 0x2000, 0x1100, false);
  EXPECT_EQ(log.Count("takes new keys"), 1u);
  EXPECT_NE(moved, 0x3000'2000u);
  EXPECT_EQ(keys.Address(tensor), moved - 0x2000);
  EXPECT_EQ(keys.Address(other), 0x3000'3000u);
}

TEST(RecordKeys, MappedRangesEndWithTheirUnmap) {
  CRecordKeys keys;
  const u64 mapped = kHigh + 0x4000'0000;
  EXPECT_EQ(keys.Range(mapped, 0x100, true), 0x4000'0000u);
  EXPECT_EQ(keys.Range(mapped, 0x100, true), 0x4000'0000u);  // mapped twice
  keys.EndRange(mapped);
  EXPECT_EQ(keys.Address(mapped + 0x10), 0x4000'0010u);
  keys.EndRange(mapped);
  // Gone: the keys serve another range now.
  EXPECT_EQ(keys.Range(mapped + k4G, 0x100, false), 0x4000'0000u);

  // A map inside a tensor leaves the tensor's keys when it ends.
  const u64 tensor = kHigh + 0x5000'0000;
  keys.Range(tensor, 0x1000, false);
  EXPECT_EQ(keys.Range(tensor + 0x200, 0x100, true), 0x5000'0200u);
  keys.EndRange(tensor + 0x200);
  keys.EndRange(tensor);  // an unmap the record side never saw mapped
  EXPECT_EQ(keys.Address(tensor + 0x300), 0x5000'0300u);
}

TEST(RecordKeys, RangesThatCannotBeKeyedKeepTheirLowBits) {
  CRecordKeys keys;
  LogCapture log(ZQ_LOG_WARN);
  EXPECT_EQ(keys.Range(kHigh + 0x10, 0, false), 0x10u);  // no size: an address
  EXPECT_EQ(keys.Range(kHigh + 0x20, k4G, false), 0x20u);
  EXPECT_EQ(keys.Range(0, 0x10, false), 0u);
  EXPECT_EQ(keys.Range(kHigh + 0x1000, k4G - 0x1000, false), 0x1000u);  // takes nearly all keys
  EXPECT_EQ(keys.Range(kHigh + k4G + 0x1000, 0x2000, false), 0x1000u);
  EXPECT_EQ(log.Count("no keys are free"), 1u);
}

TEST(RecordKeys, KeyIntervalsFindTheNearestFreeKeysAbove) {
  CKeyIntervals intervals;
  intervals.Insert(0x1000, 0x1000);
  intervals.Insert(0x3000, 0x100);
  u32 key = 0;
  EXPECT_TRUE(intervals.Find(0x1010, 0x800, 0x1000, &key));
  EXPECT_EQ(key, 0x2010u);  // fits between the two, same page offset
  EXPECT_TRUE(intervals.Find(0x1010, 0x1000, 0x1000, &key));
  EXPECT_EQ(key, 0x4010u);
  EXPECT_TRUE(intervals.Find(0xFFFF'F000, 0x2000, 0x1000, &key));
  EXPECT_EQ(key, 0x4000u);  // nothing above: from the bottom
  EXPECT_FALSE(intervals.Find(0x10, CKeyIntervals::kEnd, 1, &key));
  EXPECT_FALSE(intervals.IsFree(0, 1));  // key 0 means none
  EXPECT_TRUE(intervals.Holds(0x30ff));
  EXPECT_FALSE(intervals.Holds(0x3100));
}

// Values taken from a recorded tree go back into the record functions as
// they are, without keys of their own.
TEST(RecordKeys, RecordedValuesPassThroughAsTheyAre) {
  void* const value = RecordedAsPointer(0x1234'5670);
  {
    CRecordedValuesScope recordedValues;
    EXPECT_EQ(Recorded(value), 0x1234'5670u);
    EXPECT_EQ(RecordedCreated(value), 0x1234'5670u);
    EXPECT_EQ(RecordedAddress(value), 0x1234'5670u);
  }
  if (kRecordsKeys) {
    EXPECT_EQ(KnownRecorded(value), 0u);
  }
}

// Several threads may record at once: every object still gets a key of
// its own, every range keys of its own.
TEST(RecordKeys, ThreadsRecordingAtOnceGetDistinctKeys) {
  CRecordKeys keys;
  constexpr int kThreads = 4;
  constexpr u64 kPerThread = 200;
  std::vector<std::vector<u32>> objects(kThreads), ranges(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Every thread's values have the same low bits as every other's.
      const u64 high = kHigh + static_cast<u64>(t) * k4G;
      for (u64 i = 0; i < kPerThread; ++i) {
        objects[t].push_back(keys.Created(high + 0x100 + 16 * i));
        ranges[t].push_back(keys.Range(high + 0x1000'0000 + 0x1000 * i, 0x800, i % 2 == 0));
        keys.Address(high + 0x1000'0010 + 0x1000 * i);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<u32> objectKeys, rangeKeys;
  for (int t = 0; t < kThreads; ++t) {
    objectKeys.insert(objects[t].begin(), objects[t].end());
    for (u32 key : ranges[t]) {
      // A range's keys overlap no other range's: 0x800 apart at least.
      auto next = rangeKeys.lower_bound(key);
      EXPECT_TRUE(next == rangeKeys.end() || *next >= key + 0x800) << key;
      EXPECT_TRUE(next == rangeKeys.begin() || *std::prev(next) + 0x800 <= key) << key;
      rangeKeys.insert(key);
    }
  }
  EXPECT_EQ(objectKeys.size(), kThreads * kPerThread);
  EXPECT_EQ(rangeKeys.size(), kThreads * kPerThread);
}

}  // namespace
