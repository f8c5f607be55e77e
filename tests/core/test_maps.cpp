// The play context's two maps against std::map, under the key patterns a
// stream can make: runs in either order, clusters at both ends of the
// 32-bit space (the tree pads its nodes with the greatest key), and random
// keys, with erasures interleaved.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "HashMap.h"
#include "SortedMap.h"

using namespace ZQ;

namespace {

struct SValue {
  u32 a = 0;
  void* b = nullptr;
};

std::vector<u32> Pattern(int pattern, size_t n, std::mt19937& random) {
  std::vector<u32> keys(n);
  for (size_t i = 0; i < n; ++i) {
    const u32 k = static_cast<u32>(i);
    switch (pattern) {
      case 0: keys[i] = 1 + 3 * k; break;                 // ascending
      case 1: keys[i] = 0xFFFFFFFFu - 5 * k; break;       // descending from the top
      case 2: keys[i] = k % 2 ? 0xFFFFFFFFu - k : k; break;  // both ends, alternating
      default: keys[i] = static_cast<u32>(random()); break;
    }
  }
  return keys;
}

// The queries whose answers change at a key: the key and its neighbours,
// and both ends.
std::vector<u32> Probes(const std::map<u32, u32>& model) {
  std::vector<u32> probes = {0, 1, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFEu, 0xFFFFFFFFu};
  for (const auto& entry : model) {
    probes.push_back(entry.first - 1);
    probes.push_back(entry.first);
    probes.push_back(entry.first + 1);
  }
  return probes;
}

void ExpectSameAs(const TSortedMap<u32>& map, const std::map<u32, u32>& model) {
  ASSERT_TRUE(map.IsSound());
  ASSERT_EQ(map.size(), model.size());
  for (u32 q : Probes(model)) {
    auto exact = model.find(q);
    const u32* found = map.Find(q);
    ASSERT_EQ(found != nullptr, exact != model.end()) << std::hex << q;
    if (found) {
      EXPECT_EQ(*found, exact->second);
    }

    auto above = model.lower_bound(q);
    auto gotAbove = map.AtOrAbove(q);
    ASSERT_EQ(gotAbove.value != nullptr, above != model.end()) << std::hex << q;
    if (gotAbove.value) {
      EXPECT_EQ(gotAbove.key, above->first) << std::hex << q;
    }

    auto below = model.upper_bound(q);
    auto gotBelow = map.AtOrBelow(q);
    ASSERT_EQ(gotBelow.value != nullptr, below != model.begin()) << std::hex << q;
    if (gotBelow.value) {
      EXPECT_EQ(gotBelow.key, std::prev(below)->first) << std::hex << q;
      EXPECT_EQ(*gotBelow.value, std::prev(below)->second);
    }
  }
  auto last = map.Last();
  ASSERT_EQ(last.value != nullptr, !model.empty());
  if (last.value) {
    EXPECT_EQ(last.key, model.rbegin()->first);
  }
}

TEST(SortedMap, MatchesAnOrderedMapThroughGrowthAndShrinking) {
  for (int pattern = 0; pattern < 4; ++pattern) {
    SCOPED_TRACE(pattern);
    std::mt19937 random(pattern + 1);
    // Enough for three levels, so that inner nodes split, lend and merge.
    const std::vector<u32> keys = Pattern(pattern, 20000, random);
    TSortedMap<u32> map;
    std::map<u32, u32> model;
    for (size_t i = 0; i < keys.size(); ++i) {
      map.Insert(keys[i], static_cast<u32>(i));
      model[keys[i]] = static_cast<u32>(i);
      // Every seventh key is taken out again soon after.
      if (i % 7 == 6) {
        map.erase(keys[i - 3]);
        model.erase(keys[i - 3]);
      }
      if (i % 2500 == 0) ExpectSameAs(map, model);
    }
    ExpectSameAs(map, model);
    EXPECT_GE(map.Height(), 3u);

    // A copy is a map of its own.
    TSortedMap<u32> copy = map;
    copy.Insert(keys[0], 12345);
    ExpectSameAs(map, model);

    // Replacing keeps the count; erasing what is not there changes nothing.
    map.Insert(keys[5], 777);
    model[keys[5]] = 777;
    if (!model.count(0)) {
      EXPECT_EQ(map.erase(0), 0u);
    }

    std::vector<u32> order(model.size());
    std::transform(model.begin(), model.end(), order.begin(), [](const auto& e) { return e.first; });
    std::shuffle(order.begin(), order.end(), random);
    for (size_t i = 0; i < order.size(); ++i) {
      EXPECT_EQ(map.erase(order[i]), 1u);
      model.erase(order[i]);
      if (i % 2000 == 0) ExpectSameAs(map, model);
    }
    ExpectSameAs(map, model);
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.Height(), 0u);
  }
}

// The depth follows the entries there are, whatever came before: with
// nodes at least half full, n entries take at most 2 + log16(n / 32) levels.
TEST(SortedMap, DepthStaysLogarithmic) {
  TSortedMap<u32> map;
  for (u32 k = 1; k <= 100000; ++k) map.Insert(k, k);
  EXPECT_LE(map.Height(), 4u);
  // Keep every hundredth: emptied nodes merge away.
  for (u32 k = 1; k <= 100000; ++k)
    if (k % 100 != 0) map.erase(k);
  EXPECT_TRUE(map.IsSound());
  EXPECT_EQ(map.size(), 1000u);
  EXPECT_LE(map.Height(), 3u);
  EXPECT_EQ(map.AtOrBelow(199).key, 100u);
  EXPECT_EQ(map.AtOrAbove(101).key, 200u);
}

TEST(HashMap, MatchesAMapUnderChurn) {
  std::mt19937 random(3);
  THashMap<SValue> map;
  std::map<u32, SValue> model;
  // Few distinct keys, so that runs of neighbouring slots form and break.
  std::uniform_int_distribution<u32> key(0, 3000);
  for (int step = 0; step < 200000; ++step) {
    const u32 k = key(random);
    if (random() % 3 == 0) {
      EXPECT_EQ(map.erase(k), k != 0 ? model.erase(k) : 0u);
    } else {
      const SValue v{static_cast<u32>(step), &model};
      map.Insert(k, v);
      if (k != 0) model[k] = v;
    }
    if (step % 20000 == 0 || step == 199999) {
      ASSERT_EQ(map.size(), model.size());
      for (u32 q = 0; q <= 3001; ++q) {
        auto it = model.find(q);
        const SValue* found = map.Find(q);
        ASSERT_EQ(found != nullptr, it != model.end()) << q;
        if (found) {
          EXPECT_EQ(found->a, it->second.a) << q;
        }
      }
      std::map<u32, u32> seen;
      for (const auto& entry : map) seen[entry.first] = entry.second.a;
      ASSERT_EQ(seen.size(), model.size());
      for (const auto& entry : model) EXPECT_EQ(seen[entry.first], entry.second.a);
    }
  }
  EXPECT_EQ(map.Find(0), nullptr);
  map.clear();
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.Find(5), nullptr);
}

// Keys a stream could pick to pile up in the low bits of a plain hash
// (multiples of a large power of two) still spread over the table.
TEST(HashMap, AlignedKeysKeepShortRuns) {
  THashMap<SValue> map;
  for (u32 i = 1; i <= 4096; ++i) map.Insert(i << 16, SValue{i, nullptr});
  for (u32 i = 1; i <= 4096; ++i) {
    ASSERT_NE(map.Find(i << 16), nullptr);
    EXPECT_EQ(map.Find(i << 16)->a, i);
  }
  EXPECT_LT(map.LongestRun(), 64u);
}

// Filling one map in another's iteration order would fill it one run at a
// time: no two maps share a slot order.
TEST(HashMap, EachMapHasItsOwnSlotOrder) {
  auto order = [](const THashMap<SValue>& map) {
    std::vector<u32> keys;
    for (const auto& slot : map) keys.push_back(slot.first);
    return keys;
  };
  THashMap<SValue> a, b;
  for (u32 i = 1; i <= 64; ++i) {
    a.Insert(i, SValue{i, nullptr});
    b.Insert(i, SValue{i, nullptr});
  }
  EXPECT_NE(order(a), order(b));
  // A copy keeps its source's slots.
  const THashMap<SValue> copy(a);
  EXPECT_EQ(order(copy), order(a));
}

}  // namespace
