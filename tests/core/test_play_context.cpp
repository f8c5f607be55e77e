/*
 * Checks how recorded 32-bit values are turned into live objects and addresses. A handle map looks
 * up one exact key together with a kind, while a pointer map finds the range an address lies in
 * and adds its offset to the live base. Entries in both carry a count that starts at 1, rises when
 * the same thing is entered or retained again, and erases the entry when releases use it up. The
 * last tests cover the context that holds both maps, its fd callbacks and its property list. Each
 * test builds its own map or context, so no state passes between them.
 */
#include <gtest/gtest.h>

#include <vector>

#include "PlayContext.h"

using namespace ZQ;

namespace {

// Live memory that recorded ranges translate into; each range gets its own
// region so a wrong base shows up as a wrong address.
struct PointerMapTest : ::testing::Test {
  // The tests compare addresses only and do not read or write through them, which is why a range
  // of 0x3000 can be entered on a region of 0x400 bytes.
  u8 live[4][0x400] = {};
  PointerMap map;

  // Matches a range's exact start, so an address in the middle of a range gives null here although
  // FindPlayPointer translates it. The tests look a range up afresh after each change to the map
  // instead of keeping the pointer.
  const SPointerRange* At(u32 start) const { return map.Find(start); }
};

constexpr EHandleKind kMem = EHandleKind::MemObject;

TEST(HandleMap, KeyZeroIsNeverEnteredOrFound) {
  HandleMap map;
  int live = 0;
  // The value is a real address, so the null results below come from the key and not from what was
  // entered.
  SetHandleEntry(map, 0, &live, 0, kMem);
  RetainHandleEntry(map, 0, kMem);
  ReleaseHandleEntry(map, 0, kMem);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(FindHandleEntry(map, 0, kMem), nullptr);
  EXPECT_EQ(ResolveHandle(map, 0, kMem), nullptr);

  // Retain and release of an absent key create nothing.
  RetainHandleEntry(map, 7, kMem);
  ReleaseHandleEntry(map, 7, kMem);
  EXPECT_TRUE(map.empty());
}

TEST(HandleMap, SetOverwritesAndResetsCount) {
  HandleMap map;
  int a = 0, b = 0;
  SetHandleEntry(map, 0x1234, &a, 0, kMem);
  RetainHandleEntry(map, 0x1234, kMem);
  RetainHandleEntry(map, 0x1234, kMem);
  ASSERT_NE(FindHandleEntry(map, 0x1234, kMem), nullptr);
  // Entering the key counts as the first reference, and the two retains make 3.
  EXPECT_EQ(FindHandleEntry(map, 0x1234, kMem)->refs, 3);

  SetHandleEntry(map, 0x1234, &b, 1, kMem);
  const SHandleEntry* entry = FindHandleEntry(map, 0x1234, kMem);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->value, &b);
  EXPECT_EQ(entry->tag, 1u);
  EXPECT_EQ(entry->refs, 1);

  // One release is enough, because overwriting dropped the three earlier references instead of
  // adding to them.
  ReleaseHandleEntry(map, 0x1234, kMem);
  EXPECT_EQ(FindHandleEntry(map, 0x1234, kMem), nullptr);
  EXPECT_EQ(ResolveHandle(map, 0x1234, kMem), nullptr);
}

TEST(HandleMap, ReleaseKeepsEntryWhileReferenced) {
  HandleMap map;
  int object = 0;
  cl_mem mem = reinterpret_cast<cl_mem>(&object);
  // No kind is passed: this form takes it from the handle's type, and the entry is then found
  // under kMem. The address of a local stands in for a handle because nothing here calls OpenCL
  // with it.
  SetHandleEntry(map, 0x80000010u, mem, 0);
  RetainHandleEntry(map, 0x80000010u, kMem);

  ReleaseHandleEntry(map, 0x80000010u, kMem);
  ASSERT_NE(FindHandleEntry(map, 0x80000010u, kMem), nullptr);
  EXPECT_EQ(FindHandleEntry(map, 0x80000010u, kMem)->refs, 1);
  EXPECT_EQ(ResolveHandle<cl_mem>(map, 0x80000010u), mem);

  ReleaseHandleEntry(map, 0x80000010u, kMem);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(ResolveHandle<cl_mem>(map, 0x80000010u), nullptr);
}

TEST(HandleMap, NullValueExistsButDoesNotResolve) {
  HandleMap map;
  SetHandleEntry(map, 5, nullptr, 0, kMem);
  EXPECT_NE(FindHandleEntry(map, 5, kMem), nullptr);
  EXPECT_EQ(ResolveHandle(map, 5, kMem), nullptr);
  // Through ResolveHandle an absent key looks the same as a null value; only FindHandleEntry tells
  // the two apart.
  EXPECT_EQ(ResolveHandle<cl_kernel>(map, 6), nullptr);
}

// A recorded value names one thing; a lookup of any other kind finds
// nothing there, and neither retains nor releases it.
TEST(HandleMap, AnEntryIsFoundOnlyAsItsOwnKind) {
  HandleMap map;
  int object = 0;
  const cl_context context = reinterpret_cast<cl_context>(&object);
  SetHandleEntry(map, 0x40, context, 0);
  ASSERT_NE(FindHandleEntry(map, 0x40, EHandleKind::Context), nullptr);
  EXPECT_EQ(ResolveHandle<cl_context>(map, 0x40), context);
  EXPECT_EQ(ResolveHandle<cl_command_queue>(map, 0x40), nullptr);
  EXPECT_EQ(ResolveHandle<cl_mem>(map, 0x40), nullptr);
  EXPECT_EQ(ResolveHandle<cl_kernel>(map, 0x40), nullptr);
  EXPECT_EQ(ResolveHandle<cl_event>(map, 0x40), nullptr);
  EXPECT_EQ(FindHandleEntry(map, 0x40, EHandleKind::Fd), nullptr);
  // The release comes before the retain on purpose. If both ignored the kind, a retain followed by
  // a release would cancel out at 1 and hide it, while in this order the entry would be gone.
  ReleaseHandleEntry(map, 0x40, kMem);
  RetainHandleEntry(map, 0x40, EHandleKind::Kernel);
  EXPECT_EQ(FindHandleEntry(map, 0x40, EHandleKind::Context)->refs, 1);

  // An fd entered under the same key replaces the context: it is no context.
  int fd = 3;
  SetHandleEntry(map, 0x40, &fd, 0, EHandleKind::Fd);
  EXPECT_EQ(ResolveHandle<cl_context>(map, 0x40), nullptr);
  EXPECT_EQ(ResolveHandle(map, 0x40, EHandleKind::Fd), &fd);
  // A default entry is found as nothing.
  map.Insert(0x41, SHandleEntry{});
  // Insert goes round SetHandleEntry, so the key is present but its entry has the default kind,
  // which must match none of the eight asked for.
  for (EHandleKind kind : {EHandleKind::Context, EHandleKind::Device, EHandleKind::CommandQueue, kMem,
                           EHandleKind::Program, EHandleKind::Kernel, EHandleKind::Event, EHandleKind::Fd})
    EXPECT_EQ(FindHandleEntry(map, 0x41, kind), nullptr);
}

TEST(HandleMap, FdKeyCarriesAddressOfTheFd) {
  HandleMap map;
  int fd = 42;
  SetHandleEntry(map, 0xABCD, &fd, 1, EHandleKind::Fd);
  const HandleMap& view = map;
  const SHandleEntry* entry = FindHandleEntry(view, 0xABCD, EHandleKind::Fd);
  ASSERT_NE(entry, nullptr);
  // The entry holds the address of the int and not its number, so the int has to outlive the
  // entry.
  EXPECT_EQ(*static_cast<const int*>(entry->value), 42);
  EXPECT_EQ(entry->tag & 1u, 1u);
}

TEST_F(PointerMapTest, SameRangeTwiceIsCounted) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1000, live[0], 0x100);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(At(0x1000)->refs, 2);

  // Any address inside a range names it, not just its start: 0x1080 lowers the count of the range
  // at 0x1000 from 2 to 1.
  ReleasePointerRange(map, 0x1080);
  ASSERT_NE(At(0x1000), nullptr);
  EXPECT_EQ(At(0x1000)->refs, 1);
  EXPECT_EQ(FindPlayPointer(map, 0x1080), live[0] + 0x80);

  ReleasePointerRange(map, 0x1000);
  EXPECT_TRUE(map.empty());
}

TEST_F(PointerMapTest, RemoveFromTheMiddleErasesWholeRangeAtOnce) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x2000, live[1], 0x100);
  // 0x10FF is the last byte of the first range. Removal ignores the count of 2, where a release
  // would have left one reference.
  RemovePointerRange(map, 0x10FF);
  EXPECT_EQ(At(0x1000), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0x1000), nullptr);
  EXPECT_NE(At(0x2000), nullptr);

  // Addresses outside every range touch nothing.
  RemovePointerRange(map, 0x2100);
  // Both addresses miss by one: 0x1FFF is just below the start, and 0x2100 just above the last
  // byte, 0x20FF.
  ReleasePointerRange(map, 0x1FFF);
  EXPECT_EQ(At(0x2000)->refs, 1);
}

TEST_F(PointerMapTest, NewRangeErasesEveryRangeItOverlaps) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1100, live[1], 0x100);  // touches, does not overlap
  AddPointerRange(map, 0x1300, live[2], 0x100);
  AddPointerRange(map, 0x1400, live[3], 0x100);  // begins at the new range's end

  AddPointerRange(map, 0x10F0, live[0] + 0x10, 0x300);  // covers the tail of the first, all of the second, the head of the third
  ASSERT_EQ(map.size(), 2u);
  EXPECT_EQ(At(0x10F0)->playPtr, live[0] + 0x10);
  EXPECT_EQ(At(0x10F0)->refs, 1);
  EXPECT_NE(At(0x1400), nullptr);
  // An overlapped range goes whole and is not trimmed: 0x1000 lies outside the new range, yet it
  // no longer translates.
  EXPECT_EQ(FindPlayPointer(map, 0x1000), nullptr);
  // The last byte of the new range: 0x10F0 + 0x2FF = 0x13EF.
  EXPECT_EQ(FindPlayPointer(map, 0x13EF), live[0] + 0x10 + 0x2FF);
}

TEST_F(PointerMapTest, ReenteringAStartReplacesUnlessPointerAndSizeMatch) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1000, live[1], 0x100);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(At(0x1000)->playPtr, live[1]);
  EXPECT_EQ(At(0x1000)->refs, 1);

  AddPointerRange(map, 0x1000, live[1], 0x80);
  EXPECT_EQ(At(0x1000)->size, 0x80u);
  // 0x1080 was inside the range while its size was 0x100; with 0x80 the last byte is 0x107F.
  EXPECT_EQ(FindPlayPointer(map, 0x1080), nullptr);
}

TEST_F(PointerMapTest, StartInsideSameRangeOnlyRaisesCount) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  // The pointer and size are compared with those of the range that holds the start, so live[0]
  // matches even though 0x1040 translates to live[0] + 0x40.
  AddPointerRange(map, 0x1040, live[0], 0x100);
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(At(0x1000)->refs, 2);
  // The new start translates through the old range, not to the pointer given.
  EXPECT_EQ(FindPlayPointer(map, 0x1040), live[0] + 0x40);
  // The old range is not extended either: a range of its own at 0x1040 would have reached 0x113F,
  // but the one kept ends at 0x10FF.
  EXPECT_EQ(FindPlayPointer(map, 0x1100), nullptr);
}

TEST_F(PointerMapTest, ZeroIsNeverEnteredOrTranslated) {
  // The whole range is dropped, not just its first byte, so addresses 1 to 0xFF do not translate
  // either.
  AddPointerRange(map, 0, live[0], 0x100);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(FindPlayPointer(map, 0), nullptr);

  AddPointerRange(map, 1, live[0], 0x100);
  ReleasePointerRange(map, 0);
  RemovePointerRange(map, 0);
  EXPECT_EQ(At(1)->refs, 1);
  EXPECT_EQ(FindPlayPointer(map, 0), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 1), live[0]);
}

TEST_F(PointerMapTest, EmptyRangesHoldNothingAndOverlapNothing) {
  AddPointerRange(map, 0x1000, live[0], 0x100);
  AddPointerRange(map, 0x1080, live[1], 0);  // inside the live range
  EXPECT_EQ(FindPlayPointer(map, 0x1080), live[0] + 0x80);
  EXPECT_EQ(FindPlayPointer(map, 0x10C0), live[0] + 0xC0);
  ReleasePointerRange(map, 0x10C0);
  // A single release erased the range, which shows that the empty add inside it did not raise its
  // count.
  EXPECT_EQ(At(0x1000), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0x1080), nullptr);

  AddPointerRange(map, 0x1040, live[2], 0x100);
  EXPECT_EQ(FindPlayPointer(map, 0x1080), live[2] + 0x40);

  // A zero size at an existing start overwrites that range.
  AddPointerRange(map, 0x1040, live[2], 0);
  EXPECT_EQ(FindPlayPointer(map, 0x1040), nullptr);
  EXPECT_TRUE(map.empty());
}

// A stream can hold empty ranges by the hundred thousand: they keep nothing
// that a later add or lookup would have to step over.
TEST_F(PointerMapTest, ManyEmptyRangesLeaveOnlyTheLiveOnes) {
  AddPointerRange(map, 0x1000, live[0], 0x400);
  AddPointerRange(map, 0x8000, live[1], 0x400);
  // The offsets run from 0 to 0x3FE, so even steps hit 0x1001 to 0x13FF and odd steps 0x8001 to
  // 0x83FF. Each address is inside a live range but not at its start, where a zero size would
  // erase it.
  for (u32 i = 0; i < 200000; ++i) AddPointerRange(map, 0x1001 + (i % 0x3FF) + (i & 1) * 0x7000, live[2], 0);
  EXPECT_EQ(map.size(), 2u);
  EXPECT_EQ(FindPlayPointer(map, 0x1000), live[0]);
  EXPECT_EQ(FindPlayPointer(map, 0x13FF), live[0] + 0x3FF);
  EXPECT_EQ(FindPlayPointer(map, 0x8001), live[1] + 1);
  // Only a zero size at a range's own start takes it away.
  AddPointerRange(map, 0x1000, live[2], 0);
  EXPECT_EQ(FindPlayPointer(map, 0x1001), nullptr);
  AddPointerRange(map, 0x1000, live[0], 0x400);
  // Unlike the empty ranges above, one with a size replaces the range it falls in, so all 0x400
  // bytes at 0x1000 stop translating except the 0x10 entered here.
  AddPointerRange(map, 0x1200, live[3], 0x10);
  EXPECT_EQ(FindPlayPointer(map, 0x1205), live[3] + 5);
  EXPECT_EQ(FindPlayPointer(map, 0x1005), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0x8005), live[1] + 5);
}

TEST_F(PointerMapTest, NullLivePointerResolvesNothingInside) {
  AddPointerRange(map, 0x1000, nullptr, 0x100);
  EXPECT_EQ(FindPlayPointer(map, 0x1000), nullptr);
  // The offset must not be added to a null base, or this would give the address 0xFF instead of
  // null.
  EXPECT_EQ(FindPlayPointer(map, 0x10FF), nullptr);
  // The range is still an entry with a count, even though nothing in it translates, so it has to
  // be released like the others.
  ReleasePointerRange(map, 0x1010);
  EXPECT_TRUE(map.empty());
}

// Containment is modulo 2^32: a range crossing 0x80000000 is one range, and
// one whose low 32 bits wrap past 2^32 (a 64-bit recording's buffer) goes on
// at 1.
TEST_F(PointerMapTest, TranslatesAcrossTheSignBitAndPastTheTop) {
  AddPointerRange(map, 0x7FFFFF00u, live[1], 0x200);
  AddPointerRange(map, 0xFFFFFF00u, live[2], 0x200);
  AddPointerRange(map, 0x100, live[0], 0x10);

  struct Case {
    u32 address;
    const u8* expected;
  };
  const Case cases[] = {
      {0x7FFFFEFFu, nullptr},
      {0x7FFFFF00u, live[1]},
      {0x7FFFFFFFu, live[1] + 0xFF},
      {0x80000000u, live[1] + 0x100},
      {0x800000FFu, live[1] + 0x1FF},
      {0x80000100u, nullptr},
      {0xFFFFFEFFu, nullptr},
      {0xFFFFFF00u, live[2]},
      {0xFFFFFFFFu, live[2] + 0xFF},
      {0x0, nullptr},
      {0x1, live[2] + 0x101},
      {0xFF, live[2] + 0x1FF},
      {0x100, live[0]},
      {0x10F, live[0] + 0xF},
      {0x110, nullptr},
  };
  // The offset is the address minus the start in 32 bits: 0x1 - 0xFFFFFF00 = 0x101, which is below
  // the size 0x200 and so inside. Address 0 would have offset 0x100 but stays null, as zero is not
  // translated.
  for (const Case& c : cases) {
    EXPECT_EQ(FindPlayPointer(map, c.address), c.expected) << std::hex << c.address;
  }
  CPlayContext context;
  context.m_mapPointerRange = map;
  const SHostPointer past = FindHostPointer(&context, 0x10);
  EXPECT_EQ(past.ptr, live[2] + 0x110);
  // The room is what remains up to the range's end: 0x10 lies at offset 0x110, and 0x200 - 0x110 =
  // 0xF0.
  EXPECT_EQ(past.room, 0xF0u);

  ReleasePointerRange(map, 0x80000010u);
  EXPECT_EQ(At(0x7FFFFF00u), nullptr);
  AddPointerRange(map, 0x7FFFFF00u, live[1], 0x200);
  RemovePointerRange(map, 0x7FFFFFF0u);
  EXPECT_EQ(At(0x7FFFFF00u), nullptr);
  // An address past the wrap names the range it lies in.
  RemovePointerRange(map, 0x20);
  EXPECT_EQ(At(0xFFFFFF00u), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0x100), live[0]);
}

TEST_F(PointerMapTest, OverlapRemovalFollowsTheWrap) {
  AddPointerRange(map, 0x10, live[0], 0x10);
  AddPointerRange(map, 0x100, live[0], 0x10);
  AddPointerRange(map, 0x7FFFFFF0u, live[0], 0x10);
  AddPointerRange(map, 0x80000010u, live[1], 0x10);
  AddPointerRange(map, 0x90000000u, live[2], 0x10);
  // Start plus size is 0 in 32 bits here, so an end computed that way would lie below the start
  // although the range does not wrap.
  AddPointerRange(map, 0xFFFFFF00u, live[3], 0x100);  // up to 0xFFFFFFFF exactly

  // Covers 0x7FFFFF00 to 0x800000FF, and so one earlier range on each side of the sign bit.
  AddPointerRange(map, 0x7FFFFF00u, live[1], 0x200);  // crosses the sign bit
  EXPECT_EQ(At(0x7FFFFFF0u), nullptr);
  EXPECT_EQ(At(0x80000010u), nullptr);
  EXPECT_NE(At(0x90000000u), nullptr);

  // Wraps onto the low addresses: the range at 0x10 lies in its tail, the
  // one at 0x100 just past it.
  AddPointerRange(map, 0xFFFFFFF0u, live[0], 0x100);
  // This range held the new start, 0xFFFFFFF0, but with another live pointer, so it is replaced
  // and not counted.
  EXPECT_EQ(At(0xFFFFFF00u), nullptr);
  EXPECT_EQ(At(0x10), nullptr);
  EXPECT_NE(At(0x100), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0x1F), live[0] + 0x2F);
  // Left are the ranges at 0x100, 0x7FFFFF00, 0x90000000 and 0xFFFFFFF0.
  EXPECT_EQ(map.size(), 4u);

  // A start inside the wrapped tail with the same pointer and size only
  // counts; with another pointer it replaces the wrapping range.
  AddPointerRange(map, 0x8, live[0], 0x100);
  EXPECT_EQ(At(0xFFFFFFF0u)->refs, 2);
  AddPointerRange(map, 0x8, live[1], 0x8);
  EXPECT_EQ(At(0xFFFFFFF0u), nullptr);
  // This address was in the part before the wrap, which goes too although the new range covers
  // only 0x8 to 0xF.
  EXPECT_EQ(FindPlayPointer(map, 0xFFFFFFF8u), nullptr);
  EXPECT_EQ(FindPlayPointer(map, 0xF), live[1] + 7);
  EXPECT_EQ(map.size(), 4u);
}

TEST_F(PointerMapTest, OneRangeOverManyErasesThemAll) {
  for (u32 i = 0; i < 300; ++i) AddPointerRange(map, 0x10000u + i * 0x20, live[i % 4], 0x10);
  AddPointerRange(map, 0x20000u, live[0], 0x10);
  // Starts inside the first range and ends at 0x13007, past the last of the 300, which starts at
  // 0x12560. The range at 0x20000 is beyond its reach and must survive.
  AddPointerRange(map, 0x10008u, live[1], 0x3000);
  ASSERT_EQ(map.size(), 2u);
  EXPECT_NE(At(0x10008u), nullptr);
  EXPECT_NE(At(0x20000u), nullptr);
}

// An allocation adds 1 and a free adds 10 to the caller's int, so the total tells which ran and
// how often. The user pointer must be a valid int.
int CountingAlloc(u32 size, void* user) {
  ++*static_cast<int*>(user);
  return static_cast<int>(size);
}
void CountingFree(int, void* user) { *static_cast<int*>(user) += 10; }
bool AlwaysProtected(int, void*) { return true; }

TEST(PlayContext, StartsEmpty) {
  CPlayContext context;
  EXPECT_TRUE(context.m_mapHandle.empty());
  EXPECT_TRUE(context.m_mapPointerRange.empty());
  EXPECT_FALSE(context.alloc_func);
  EXPECT_FALSE(context.is_protected_func);
  EXPECT_FALSE(context.free_func);
  EXPECT_EQ(context.m_pUserData, nullptr);
  EXPECT_TRUE(context.m_kExtendedProperties.empty());
}

TEST(PlayContext, FdCallbacksAreReplacedTogether) {
  CPlayContext context;
  int calls = 0;
  context.SetFdCallbacks(CountingAlloc, AlwaysProtected, CountingFree, nullptr);
  // The second call replaces all four values: the null clears the earlier is_protected_func, and
  // &calls takes the place of a null that CountingAlloc would have written through.
  context.SetFdCallbacks(CountingAlloc, nullptr, CountingFree, &calls);
  ASSERT_TRUE(context.alloc_func);
  ASSERT_TRUE(context.free_func);
  EXPECT_FALSE(context.is_protected_func);
  EXPECT_EQ(context.alloc_func(64, context.m_pUserData), 64);
  context.free_func(3, context.m_pUserData);
  // One allocation and one free: 1 + 10.
  EXPECT_EQ(calls, 11);

  context.SetFdCallbacks(nullptr, nullptr, nullptr, nullptr);
  EXPECT_FALSE(context.alloc_func);
  EXPECT_FALSE(context.free_func);
  EXPECT_EQ(context.m_pUserData, nullptr);
}

TEST(PlayContext, ExtendedPropertiesEndWithZero) {
  int platform = 0;
  // Pointer-sized values must survive whole.
  const cl_context_properties wide = reinterpret_cast<cl_context_properties>(&platform);
  struct Case {
    std::vector<cl_context_properties> given;
    std::vector<cl_context_properties> stored;
  };
  // A closing zero is added only where the list does not end in one already, and an empty list
  // stays empty instead of becoming a lone zero.
  const Case cases[] = {
      {{CL_CONTEXT_PLATFORM, wide}, {CL_CONTEXT_PLATFORM, wide, 0}},
      {{CL_CONTEXT_PLATFORM, 0}, {CL_CONTEXT_PLATFORM, 0}},
      {{0}, {0}},
      {{}, {}},
  };
  const cl_context_properties earlier[] = {0x1111, 0x2222, 0x3333};
  CPlayContext context;
  for (const Case& c : cases) {
    // Filled with three values first, so that leftovers would show: every case must replace them,
    // and the empty one must clear them.
    context.SetExtendedProperties(earlier, 3);
    context.SetExtendedProperties(c.given.data(), c.given.size());
    EXPECT_EQ(context.m_kExtendedProperties, c.stored);
  }
}

}  // namespace
