// A map from non-zero 32-bit keys to small values in one flat array of
// slots: open addressing with linear probing, erasure by shifting the
// following entries back (no tombstones), at most half full.
// Keys come from a stream, which could choose them to collide: each key is
// mixed with a seed drawn once per process before it picks a slot, so that
// chosen keys fall no closer together than random ones and every operation
// stays O(1) expected whatever the keys are. Each map salts that seed with
// one of its own, so that no two maps share a slot order: filling one map
// in another's iteration order would fill it one long run at a time.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>
#include <vector>

#include "Types.h"

namespace ZQ {

// The process's seed of the map hashes, drawn on first use.
u64 HashSeed();
// The seed of a new map: the process's, salted differently for each call.
u64 NewMapSeed();

template <class V>
class THashMap {
  static_assert(std::is_trivially_copyable<V>::value, "entries move between slots as bytes");

 public:
  // A slot; key 0 marks a free one, which is why 0 is never a key.
  using value_type = std::pair<u32, V>;

  THashMap() : m_uSeed(NewMapSeed()) {}
  THashMap(const THashMap& other) : m_kSlots(other.m_kSlots), m_nSize(other.m_nSize), m_uSeed(other.m_uSeed) {
    Reindex();
  }
  THashMap& operator=(const THashMap& other) {
    m_kSlots = other.m_kSlots;
    m_nSize = other.m_nSize;
    m_uSeed = other.m_uSeed;
    Reindex();
    return *this;
  }

  size_t size() const { return m_nSize; }
  bool empty() const { return m_nSize == 0; }
  size_t count(u32 key) const { return Find(key) ? 1 : 0; }
  void clear() {
    std::vector<value_type>().swap(m_kSlots);
    m_nSize = 0;
    Reindex();
  }

  const V* Find(u32 key) const {
    if (!m_pSlots) return nullptr;
    // A free slot ends the search before it can match key 0; the map is
    // never full, so there is one.
    for (size_t i = Home(key);; i = Next(i)) {
      const value_type& slot = m_pSlots[i];
      if (slot.first == 0) return nullptr;
      if (slot.first == key) return &slot.second;
    }
  }
  V* Find(u32 key) { return const_cast<V*>(std::as_const(*this).Find(key)); }

  // Enters value under key, replacing the value the key had; key 0 enters
  // nothing. Values found before may move.
  void Insert(u32 key, const V& value) {
    if (key == 0) return;
    if ((m_nSize + 1) * 2 > m_kSlots.size()) Grow();
    size_t i = Home(key);
    for (; m_pSlots[i].first != 0; i = Next(i)) {
      if (m_pSlots[i].first == key) {
        m_pSlots[i].second = value;
        return;
      }
    }
    m_pSlots[i] = value_type(key, value);
    ++m_nSize;
  }

  // Values found before may move.
  size_t erase(u32 key) {
    if (key == 0 || !m_pSlots) return 0;
    size_t hole = Home(key);
    for (; m_pSlots[hole].first != key; hole = Next(hole))
      if (m_pSlots[hole].first == 0) return 0;
    // Every entry after the hole in its run moves into it unless its own
    // slot lies after the hole, so that a search never meets a free slot
    // before its key.
    for (size_t i = Next(hole); m_pSlots[i].first != 0; i = Next(i)) {
      const size_t home = Home(m_pSlots[i].first);
      const bool homeAfterHole = hole <= i ? hole < home && home <= i : hole < home || home <= i;
      if (homeAfterHole) continue;
      m_pSlots[hole] = m_pSlots[i];
      hole = i;
    }
    m_pSlots[hole].first = 0;
    --m_nSize;
    return 1;
  }

  // Iteration over the entries, in no particular order; the map must not
  // change meanwhile.
  template <class Slot>
  class TIterator {
   public:
    TIterator(Slot* at, Slot* end) : m_pAt(at), m_pEnd(end) { Skip(); }
    Slot& operator*() const { return *m_pAt; }
    Slot* operator->() const { return m_pAt; }
    TIterator& operator++() {
      ++m_pAt;
      Skip();
      return *this;
    }
    bool operator==(const TIterator& other) const { return m_pAt == other.m_pAt; }
    bool operator!=(const TIterator& other) const { return m_pAt != other.m_pAt; }

   private:
    void Skip() {
      while (m_pAt != m_pEnd && m_pAt->first == 0) ++m_pAt;
    }
    Slot* m_pAt;
    Slot* m_pEnd;
  };
  using const_iterator = TIterator<const value_type>;
  const_iterator begin() const { return {m_kSlots.data(), m_kSlots.data() + m_kSlots.size()}; }
  const_iterator end() const { return {m_kSlots.data() + m_kSlots.size(), m_kSlots.data() + m_kSlots.size()}; }

  // For the tests: the most used slots in a row, which a search may walk.
  size_t LongestRun() const {
    size_t longest = 0, run = 0;
    // Twice round, for a run that wraps past the last slot.
    for (size_t i = 0; i < 2 * m_kSlots.size(); ++i) {
      run = m_pSlots[i & m_uMask].first != 0 ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    return std::min(longest, m_nSize);
  }

 private:
  // The finaliser of MurmurHash3, whose top bits pick the slot: every bit of
  // the seeded key reaches them. (Its first step would only fold seed bits
  // into seed bits for a 32-bit key, and the top bits need no last one.)
  size_t Home(u32 key) const {
    u64 x = (key ^ m_uSeed) * 0xFF51AFD7ED558CCDull;
    x ^= x >> 33;
    x *= 0xC4CEB9FE1A85EC53ull;
    return static_cast<size_t>(x >> m_uShift);
  }
  size_t Next(size_t i) const { return (i + 1) & m_uMask; }

  void Grow() {
    std::vector<value_type> old(m_kSlots.empty() ? kFirstSlots : m_kSlots.size() * 2, value_type(0, V{}));
    old.swap(m_kSlots);
    Reindex();
    for (const value_type& slot : old) {
      if (slot.first == 0) continue;
      size_t i = Home(slot.first);
      while (m_pSlots[i].first != 0) i = Next(i);
      m_pSlots[i] = slot;
    }
  }
  void Reindex() {
    m_pSlots = m_kSlots.empty() ? nullptr : m_kSlots.data();
    m_uMask = m_kSlots.empty() ? 0 : m_kSlots.size() - 1;
    m_uShift = 64;
    for (size_t n = m_kSlots.size(); n > 1; n /= 2) --m_uShift;
  }

  static constexpr size_t kFirstSlots = 32;

  // Empty, or a power of two of slots; what the searches read is kept
  // beside it.
  std::vector<value_type> m_kSlots;
  value_type* m_pSlots = nullptr;
  size_t m_uMask = 0;
  u32 m_uShift = 64;  // 64 - log2 of the slots; used only when there are slots
  size_t m_nSize = 0;
  u64 m_uSeed;
};

}  // namespace ZQ
