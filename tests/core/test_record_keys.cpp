// The record-side key space: which 32-bit values a 64-bit recording stores
// for live objects and host addresses. The rules are plain arithmetic on
// u64 values, so they run with made-up addresses on every build.
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <set>
#include <thread>
#include <vector>

#include "RecordKeys.h"
#include "support/LogCapture.h"
#ifdef VOPA_FAILING_ALLOCATION
#include "support/FailingAllocation.h"
#endif

using namespace ZQ;

namespace {

constexpr u64 k4G = u64{1} << 32;
constexpr u64 kHigh = 0x7f12'0000'0000;  // a high half like a live heap's

// The key a range records as, holding it; 0 when the range is refused.
u32 Learn(CRecordKeys& keys, u64 start, u64 size, ERangeUse use = ERangeUse::kEntered) {
  u32 key = 0;
  return keys.Range(start, size, use, &key) ? key : 0;
}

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
  EXPECT_EQ(Learn(keys, first, 0x2000), 0x1000'0100u);
  const u32 moved = Learn(keys, second, 0x2000);
  EXPECT_EQ(moved % 4096, 0x100u);
  EXPECT_TRUE(moved >= 0x1000'2100u || moved + 0x2000u <= 0x1000'0100u) << moved;
  EXPECT_EQ(keys.Address(first + 0x1ff0), 0x1000'20f0u);
  EXPECT_EQ(keys.Address(second + 0x1ff0), moved + 0x1ff0);
  EXPECT_EQ(Learn(keys, second, 0x2000), moved);  // learned again: the same keys
}

TEST(RecordKeys, ARangeCrossingA4GiBLineStaysOneRange) {
  CRecordKeys keys;
  const u64 line = kHigh + 3 * k4G;
  const u64 start = line - 0x100;
  const u32 key = Learn(keys, start, 0x400);
  EXPECT_NE(key, 0u);
  // Its low bits would wrap to 0xFFFFFF00 + 0x400: the range takes keys
  // that hold it whole.
  EXPECT_LE(u64{key} + 0x400, k4G);
  EXPECT_EQ(keys.Address(line + 0x100), key + 0x200);
  EXPECT_EQ(keys.Address(start + 0x3ff), key + 0x3ff);
}

TEST(RecordKeys, AnAddressOutsideEveryRangeKeepsItsLowBits) {
  CRecordKeys keys;
  Learn(keys, kHigh + 0x2000'0000, 0x1000);
  LogCapture log(ZQ_LOG_WARN);
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x3000'0000), 0x3000'0000u);
  EXPECT_EQ(keys.Address(0), 0u);
  EXPECT_EQ(log.Count("RecordKeys"), 0u);
  // Its low bits name a range in use: recorded all the same, with a warning.
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x2000'0800), 0x2000'0800u);
  EXPECT_EQ(log.Count("lies in no known range"), 1u);
  // An access of several bytes there lies in no range either.
  bool held = false;
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x2000'0800, &held, 4), 0x2000'0800u);
  EXPECT_FALSE(held);
  EXPECT_EQ(log.Count("lies in no known range"), 2u);
}

TEST(RecordKeys, AreasOnlyTranslatedShareTheKeysOfTheRangeAroundThem) {
  CRecordKeys keys;
  const u64 tensor = kHigh + 0x3000'0000;
  // A copy's area is learned before the tensor around it: the tensor grows
  // over its keys, which stay as they were.
  EXPECT_EQ(Learn(keys, tensor + 0x400, 0x100, ERangeUse::kTranslated), 0x3000'0400u);
  EXPECT_EQ(Learn(keys, tensor, 0x1000), 0x3000'0000u);
  EXPECT_EQ(Learn(keys, tensor + 0x800, 0x10, ERangeUse::kTranslated), 0x3000'0800u);
  EXPECT_EQ(Learn(keys, tensor + 0xf00, 0x1200, ERangeUse::kTranslated), 0x3000'0f00u);
  // Two buffers' host memory on either side of a gap, then a tensor across
  // all three: one range, every key as it was.
  const u64 arena = kHigh + 0x3100'0000;
  EXPECT_EQ(Learn(keys, arena, 0x100, ERangeUse::kTranslated), 0x3100'0000u);
  EXPECT_EQ(Learn(keys, arena + 0x200, 0x100, ERangeUse::kTranslated), 0x3100'0200u);
  EXPECT_EQ(Learn(keys, arena + 0x80, 0x200), 0x3100'0080u);
  EXPECT_EQ(keys.Address(arena + 0x2ff), 0x3100'02ffu);
}

// Entered ranges whose keys overlapped would erase each other at play: an
// overlapping one gets keys of its own, and no key handed out moves.
TEST(RecordKeys, AnEnteredRangeOverAnotherGetsKeysOfItsOwn) {
  CRecordKeys keys;
  const u64 tensor = kHigh + 0x3000'0000;
  EXPECT_EQ(Learn(keys, tensor, 0x1000), 0x3000'0000u);
  LogCapture log(ZQ_LOG_WARN);
  const u32 tail = Learn(keys, tensor + 0xf00, 0x1200);  // static data over its end
  EXPECT_EQ(log.Count("gets keys of its own"), 1u);
  EXPECT_TRUE(tail >= 0x3000'1000u || tail + 0x1200u <= 0x3000'0000u) << tail;
  EXPECT_EQ(keys.Address(tensor), 0x3000'0000u);
  EXPECT_EQ(keys.Address(tensor + 0xf80), tail + 0x80);  // the one learned last
  EXPECT_EQ(keys.Address(tensor + 0x2000), tail + 0x1100);
  // Once the later range is given back, its addresses find the first again.
  keys.Unhold(tail, 0x1200, true);
  EXPECT_EQ(keys.Address(tensor + 0xf80), 0x3000'0f80u);
  EXPECT_EQ(Learn(keys, tensor + k4G + 0x1000, 0x1200), 0x3000'1000u);  // its keys are free
}

TEST(RecordKeys, KeysAreFreeOnceNothingHoldsThem) {
  CRecordKeys keys;
  const u64 first = kHigh + 0x6000'0000;
  const u32 key = Learn(keys, first, 0x1000);
  keys.Hold(key, 0x1000, true);  // a copy of the command
  EXPECT_EQ(keys.Address(first + 0x10, nullptr), key + 0x10);
  bool held = false;
  EXPECT_EQ(keys.Address(first + 0x20, &held), key + 0x20);  // a write from it
  EXPECT_TRUE(held);
  keys.Unhold(key, 0x1000, true);
  keys.Unhold(key, 0x1000, true);
  EXPECT_NE(Learn(keys, first + k4G, 0x1000), key);  // the write still holds them
  keys.Unhold(key + 0x20, 0, false);
  EXPECT_EQ(keys.Address(first), CRecordKeys::Low32(first));  // forgotten
  EXPECT_EQ(Learn(keys, first + 2 * k4G, 0x1000), key);
}

TEST(RecordKeys, MappedRangesEndWithTheirUnmap) {
  CRecordKeys keys;
  const u64 mapped = kHigh + 0x4000'0000;
  EXPECT_EQ(Learn(keys, mapped, 0x100, ERangeUse::kMapped), 0x4000'0000u);
  EXPECT_EQ(Learn(keys, mapped, 0x100, ERangeUse::kMapped), 0x4000'0000u);  // mapped twice
  keys.EndRange(mapped);
  EXPECT_EQ(keys.Address(mapped + 0x10), 0x4000'0010u);
  keys.EndRange(mapped);
  // Gone for addresses; its keys stay with the two maps until they go.
  EXPECT_EQ(keys.Address(mapped + 0x10), 0x4000'0010u);
  EXPECT_NE(Learn(keys, mapped + k4G, 0x100), 0x4000'0000u);
  keys.Unhold(0x4000'0000, 0x100, true);
  keys.Unhold(0x4000'0000, 0x100, true);
  EXPECT_EQ(Learn(keys, mapped + 2 * k4G, 0x100), 0x4000'0000u);

  // A map inside a tensor (a buffer over its memory) is entered on its own
  // keys; when it ends, the tensor's keys are found again.
  const u64 tensor = kHigh + 0x5000'0000;
  Learn(keys, tensor, 0x1000);
  const u32 map = Learn(keys, tensor + 0x200, 0x100, ERangeUse::kMapped);
  EXPECT_NE(map, 0x5000'0200u);
  EXPECT_EQ(keys.Address(tensor + 0x210), map + 0x10);
  keys.EndRange(tensor + 0x200);
  keys.EndRange(tensor);  // an unmap the record side never saw mapped
  EXPECT_EQ(keys.Address(tensor + 0x300), 0x5000'0300u);
  EXPECT_EQ(keys.Address(tensor + 0x210), 0x5000'0210u);
}

TEST(RecordKeys, RangesThatCannotBeKeyedAreRefused) {
  CRecordKeys keys;
  u32 key = 7;
  EXPECT_TRUE(keys.Range(kHigh + 0x10, 0, ERangeUse::kEntered, &key));  // no size: an address
  EXPECT_EQ(key, 0x10u);
  EXPECT_FALSE(keys.Range(kHigh + 0x20, k4G, ERangeUse::kEntered, &key));
  EXPECT_TRUE(keys.Range(kHigh + 0x1000, k4G - 0x1000, ERangeUse::kEntered, &key));  // nearly all keys
  EXPECT_EQ(key, 0x1000u);
  EXPECT_FALSE(keys.Range(kHigh + k4G + 0x1000, 0x2000, ERangeUse::kEntered, &key));  // no keys left
  EXPECT_EQ(keys.Address(kHigh + k4G + 0x1000), 0x1000u);  // nothing learned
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

#ifdef VOPA_FAILING_ALLOCATION
// An allocation that fails anywhere in a record leaves the key space as it
// was, and what runs when a command goes (unhold, end, release) never
// fails: after every failure point each key and address answers as in a
// key space that never failed, and the later steps get the same keys.
TEST(RecordKeys, AFailedAllocationLeavesTheKeySpaceAsItWas) {
  const u64 tensor = kHigh + 0x3000'0000;
  const u64 mapped = kHigh + 0x4000'0000;
  const u64 object = kHigh + 0x40;
  std::vector<u32> got;  // each step's key in the key space that never fails
  auto range = [](u64 start, u64 size, ERangeUse use) {
    return [=](CRecordKeys& keys) { return Learn(keys, start, size, use); };
  };
  auto unhold = [&](size_t step, u64 size, bool entered) {
    return [&, step, size, entered](CRecordKeys& keys) {
      keys.Unhold(got[step], size, entered);
      return 0u;
    };
  };
  struct SStep {
    std::function<u32(CRecordKeys&)> run;
    bool allocates;
  };
  const std::vector<SStep> steps = {
      {[&](CRecordKeys& keys) { return keys.Created(object); }, true},
      {[&](CRecordKeys& keys) { return keys.Object(object + k4G); }, true},  // an own key
      {range(tensor + 0x400, 0x100, ERangeUse::kTranslated), true},          // 2: a new block
      {range(tensor, 0x1000, ERangeUse::kEntered), true},                    // 3: grows over 2 in place
      {range(tensor + 0x800, 0x10, ERangeUse::kTranslated), true},           // in 3
      {range(tensor - 0x100, 0x200, ERangeUse::kTranslated), true},          // up to 3
      {range(tensor, 0x1000, ERangeUse::kEntered), true},                    // 6: shares 3's keys
      {range(tensor + 0xf00, 0x1200, ERangeUse::kEntered), true},            // 7: over 3's end, own keys
      {[&](CRecordKeys& keys) {
         bool held = false;
         return keys.Address(tensor + 0xf80, &held) + (held ? 0 : 1);  // 8: holds 7
       },
       true},
      {[&](CRecordKeys& keys) {
         keys.Hold(got[7], 0x1200, true);
         return 0u;
       },
       false},
      {range(mapped, 0x100, ERangeUse::kMapped), true},             // 10
      {range(mapped + 4 * k4G, 0x100, ERangeUse::kEntered), true},  // 11: moved keys
      {range(tensor + 0x3000, 0x100, ERangeUse::kTranslated), true},
      {[&](CRecordKeys& keys) {
         keys.EndRange(mapped);
         return 0u;
       },
       false},
      {unhold(7, 0x1200, true), false},
      {unhold(7, 0x1200, true), false},
      {unhold(8, 0, false), false},  // 7 goes: 3 shows again
      {unhold(10, 0x100, true), false},
      {unhold(6, 0x1000, true), false},
      {[&](CRecordKeys& keys) {
         keys.Released(object);
         return 0u;
       },
       false},
      {range(tensor + k4G + 0x1000, 0x1200, ERangeUse::kEntered), true},  // 7's keys again
      {[&](CRecordKeys& keys) { return keys.Created(object + 2 * k4G); }, true},
  };
  // Address with no hold changes nothing.
  auto answers = [&](CRecordKeys& keys) {
    std::vector<u32> seen;
    for (u64 offset : {0x0, 0x10, 0x400, 0x800, 0xf80, 0x1000, 0x2000, 0x2100, 0x3000, 0x3080})
      seen.push_back(keys.Address(tensor + offset));
    for (u64 address : {tensor - 0x100, tensor + k4G + 0x1010, mapped, mapped + 0x10, mapped + 4 * k4G + 0x10})
      seen.push_back(keys.Address(address));
    for (u64 handle : {object, object + k4G, object + 2 * k4G}) seen.push_back(keys.FindObject(handle));
    return seen;
  };
  CRecordKeys never;
  std::vector<std::vector<u32>> after;
  for (const SStep& step : steps) {
    got.push_back(step.run(never));
    after.push_back(answers(never));
  }

  CRecordKeys keys;
  std::vector<u32> before = answers(keys);
  size_t failures = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    bool failed = false;
    u32 key = 0;
    const size_t points = vopa_test::ForEachFailurePoint(
        [&] {
          try {
            key = steps[i].run(keys);
            failed = false;
          } catch (const std::bad_alloc&) {
            failed = true;
          }
        },
        [&](bool hit) {
          EXPECT_EQ(failed, hit) << "step " << i;
          EXPECT_EQ(answers(keys), failed ? before : after[i]) << "step " << i;
        });
    EXPECT_EQ(key, got[i]) << "step " << i;
    if (!steps[i].allocates) {
      EXPECT_EQ(points, 0u) << "step " << i << " allocates";
    }
    failures += points;
    before = after[i];
  }
  EXPECT_GT(failures, steps.size());
}

// A command's holder that cannot store a hold takes none: once the holders
// are gone, the keys are free for another range.
TEST(RecordKeys, AHolderThatRunsOutOfMemoryLeavesNoHold) {
  if (!kRecordsKeys) GTEST_SKIP() << "a 32-bit build keeps no key space";
  const u64 start = kHigh + 0x7100'0000;
  auto at = [](u64 value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); };
  const size_t points = vopa_test::ForEachFailurePoint(
      [&] {
        CRecordedRanges tensor, write;
        u32 key = 0;
        try {
          tensor.Range("CDynamicData", "ptr", at(start), 0x100, ERangeUse::kEntered, &key);
          write.Address(at(start + 0x10), 4);
        } catch (const std::bad_alloc&) {
        }
      },
      [&](bool) {
        CRecordKeys& keys = CRecordKeys::GetInstance();
        u32 key = 0;
        EXPECT_TRUE(keys.Range(start + k4G, 0x100, ERangeUse::kEntered, &key));
        EXPECT_EQ(key, CRecordKeys::Low32(start));
        keys.Unhold(key, 0x100, true);
      });
  EXPECT_GE(points, 2u);
}
#endif

// A command's address in no known range holds keys of its own: its low bits
// may name another range now, or a range learned later, and it would replay
// against that range's memory.
TEST(RecordKeys, ACommandsAddressInNoRangeHoldsKeysOfItsOwn) {
  if (!kRecordsKeys) GTEST_SKIP() << "a 32-bit build keeps no key space";
  auto at = [](u64 value) { return reinterpret_cast<const void*>(static_cast<uintptr_t>(value)); };
  const u64 tensor = kHigh + 0x7200'0000;
  CRecordedRanges input;
  u32 key = 0;
  ASSERT_TRUE(input.Range("CDynamicData", "ptr", at(tensor), 0x100, ERangeUse::kEntered, &key));
  CRecordedRanges write;
  const u32 clashing = write.Address(at(tensor + k4G + 0x10), 4);
  EXPECT_TRUE(clashing >= key + 0x100 || clashing + 4 <= key) << clashing;
  const u64 elsewhere = kHigh + 0x7300'0000;
  {
    CRecordedRanges read;
    EXPECT_EQ(read.Address(at(elsewhere), 8), CRecordKeys::Low32(elsewhere));
    CRecordedRanges later;
    ASSERT_TRUE(later.Range("CDynamicData", "ptr", at(elsewhere + k4G), 0x100, ERangeUse::kEntered, &key));
    EXPECT_NE(key, CRecordKeys::Low32(elsewhere));
  }
  CRecordedRanges again;
  ASSERT_TRUE(again.Range("CDynamicData", "ptr", at(elsewhere + k4G), 0x100, ERangeUse::kEntered, &key));
  EXPECT_EQ(key, CRecordKeys::Low32(elsewhere));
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
        ranges[t].push_back(
            Learn(keys, high + 0x1000'0000 + 0x1000 * i, 0x800, i % 2 == 0 ? ERangeUse::kMapped : ERangeUse::kEntered));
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
