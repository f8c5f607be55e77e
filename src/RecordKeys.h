// The values a recording stores for live OpenCL objects and host addresses.
//
// The stream keeps them as u32. A 32-bit process records the values it sees.
// A 64-bit process cannot, so it records keys instead: every live object
// gets a key that no other live object holds, and every host range the
// record side learns of (tensors, static data, copy areas, mapped regions,
// SVM allocations, host memory of buffers and images) gets a key range that
// overlaps no other known range, so an address inside a range is recorded
// as the range's key plus its offset. The low 32 bits are the key whenever
// they collide with nothing, so most keys still read like the live values.
// A range's keys never move while a command that recorded one holds them,
// and are free again once none does. Ranges that the play side enters and
// that overlap get keys of their own, since overlapping keys would erase
// each other at play. A value that cannot be recorded as it is refuses the
// call.
#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "Types.h"

namespace ZQ {

// Only a process with wider pointers than the stream keeps a key space.
constexpr bool kRecordsKeys = sizeof(void*) > sizeof(u32);

// Live objects (handles, fd keys) and host addresses as recorded values.
// Null records as 0.
u32 Recorded(const void* handle);
// An object the recorded call made: the record side counts its references
// from 1 and forgets its key when a recorded release ends it.
u32 RecordedCreated(const void* handle);
void RecordedRetain(const void* handle);
void RecordedRelease(const void* handle);
// The key of an object seen before, else 0 (a 32-bit build: the value).
u32 KnownRecorded(const void* handle);
// How the play side uses a recorded host range.
enum class ERangeUse : u8 {
  kEntered,     // entered into the play context's pointer map (tensors, static data)
  kMapped,      // entered until a recorded unmap or free ends it (maps, SVM)
  kTranslated,  // only translated at play (copy areas, host memory of buffers and images)
};

// A size, offset or count of a recorded call as the stream's u32: false
// after "<who>: <field>(<value>) does not fit ..." when it does not fit
// (never on a 32-bit build).
bool FitsRecorded(const char* who, const char* field, u64 value);
// The same for each of count sizes (none when items is null).
bool FitsRecorded(const char* who, const char* field, const size_t* items, size_t count);

// The host values one recorded command stored, with the keys they lie in
// held for as long as the command lives, so that no other range takes
// them. Not saved: a loaded command holds nothing. A copy holds again.
class CRecordedRanges {
 public:
  CRecordedRanges() = default;
  CRecordedRanges(const CRecordedRanges& other);
  CRecordedRanges& operator=(const CRecordedRanges& other);
  ~CRecordedRanges();

  // Learns the host range [start, start + size) (size 0: the address alone)
  // and stores the key of start in *recorded. False, after a line naming
  // who, field and the value, when it cannot be recorded as it is: 4 GiB or
  // more, or no keys free.
  bool Range(const char* who, const char* field, const void* start, u64 size, ERangeUse use, u32* recorded);
  // A host address: inside a known range its key plus the offset, else the
  // key of a range of its own (the low 32 bits where no range holds them;
  // they are the fallback when no keys are free).
  // extent: the bytes from address that the call touches, when it says.
  u32 Address(const void* address, u64 extent = 0);
  // The live start of the first range recorded, or null.
  const void* FirstStart() const { return m_kHeld.empty() ? nullptr : m_kHeld.front().live; }

 private:
  struct SHeld {
    const void* live;
    u64 size;
    u32 key;       // 0: nothing held
    bool entered;  // an entered range of that size starts at key
  };
  void Drop();

  std::vector<SHeld> m_kHeld;
};

// The value an address records as now, holding nothing (a command records
// through its CRecordedRanges).
u32 RecordedAddress(const void* address);
// A recorded unmap or free of an address inside a mapped range.
void RecordedRangeEnd(const void* address);

// While one lives on a thread, the values handed to the record functions
// are recorded values already (taken from a recorded tree) and are kept as
// they are, without a key of their own.
class CRecordedValuesScope {
 public:
  CRecordedValuesScope();
  ~CRecordedValuesScope();
  CRecordedValuesScope(const CRecordedValuesScope&) = delete;
  CRecordedValuesScope& operator=(const CRecordedValuesScope&) = delete;
};

// Nodes of a std::map allocated ahead, so that an operation can make its
// entries without allocating: after Reserve, the changes it commits cannot
// fail halfway, and code that runs in destructors need not allocate.
template <class Map>
class TSpareNodes {
 public:
  using Key = typename Map::key_type;
  using Mapped = typename Map::mapped_type;

  // Allocates until count nodes are spare; changes no map.
  void Reserve(size_t count) {
    while (m_kNodes.size() < count) m_kNodes.emplace_hint(m_kNodes.end(), Key(m_kNodes.size()), Mapped{});
  }
  // Frees spares beyond count.
  void Trim(size_t count) noexcept {
    while (m_kNodes.size() > count) m_kNodes.erase(std::prev(m_kNodes.end()));
  }
  // map[key]: a new entry is made from a spare node, or allocated when
  // there is none.
  Mapped& Slot(Map& map, const Key& key) {
    auto next = map.lower_bound(key);
    if (next != map.end() && next->first == key) return next->second;
    if (m_kNodes.empty()) return map.emplace_hint(next, key, Mapped{})->second;
    // The spares' keys are 0 .. size - 1: the last one goes.
    auto node = m_kNodes.extract(std::prev(m_kNodes.end()));
    node.key() = key;
    node.mapped() = Mapped{};
    return map.insert(next, std::move(node))->second;
  }
  // The same where nothing may throw: null without a spare and without memory.
  Mapped* TrySlot(Map& map, const Key& key) noexcept {
    try {
      return &Slot(map, key);
    } catch (const std::bad_alloc&) {
      return nullptr;
    }
  }
  // Erases the entry, keeping its node as a spare; the entry after it.
  typename Map::iterator Recycle(Map& map, typename Map::iterator entry) noexcept {
    auto next = std::next(entry);
    auto node = map.extract(entry);
    node.key() = Key(m_kNodes.size());
    m_kNodes.insert(m_kNodes.end(), std::move(node));
    return next;
  }

 private:
  Map m_kNodes;
};

// Disjoint intervals of the 32-bit key space; key 0 is never handed out.
class CKeyIntervals {
 public:
  static constexpr u64 kEnd = u64{1} << 32;

  // Intervals that start at a key of apart count as free.
  bool IsFree(u64 start, u64 size, const std::vector<u32>& apart = {}) const;
  // The interval holding key, or false.
  bool Holds(u32 key) const;
  // A free interval of size keys: natural itself when free, else the first
  // one above it (then from the bottom) that keeps natural's offset modulo
  // align, so that a moved key still ends in the live value's low digits.
  bool Find(u32 natural, u64 size, u64 align, u32* key) const;
  // Inserts without allocating while a reserved node is spare.
  void Insert(u32 start, u64 size) { m_kSpare.Slot(m_kEnds, start) = u64{start} + size; }
  void Reserve(size_t count) { m_kSpare.Reserve(count); }
  void Erase(u32 start) noexcept { m_kEnds.erase(start); }
  bool Empty() const { return m_kEnds.empty(); }

 private:
  using EndMap = std::map<u32, u64>;  // start -> end (exclusive, at most 2^32)

  bool FindIn(u64 from, u64 size, u64 align, u64 offset, u32* key) const;

  EndMap m_kEnds;
  TSpareNodes<EndMap> m_kSpare;
};

// The key space of one process. Live values are taken as u64 so that the
// rules can be exercised with any addresses on any build.
class CRecordKeys {
 public:
  static CRecordKeys& GetInstance();

  u32 Object(u64 handle);
  u32 Created(u64 handle);
  void Retained(u64 handle);
  void Released(u64 handle) noexcept;
  u32 FindObject(u64 handle) const;

  // The key of start, holding the range's keys once more; false when the
  // range is 4 GiB or more or no keys are free. When it throws (no memory),
  // the key space is as it was.
  bool Range(u64 start, u64 size, ERangeUse use, u32* key);
  // With held, an address inside a known range holds its keys once more
  // and sets *held. extent: the bytes from address that the call touches.
  u32 Address(u64 address, bool* held = nullptr, u64 extent = 0);
  // One hold more on the range that key lies in (entered: of the entered
  // range [key, key + size) a Range call made).
  void Hold(u32 key, u64 size, bool entered);
  // Gives one back; the range's keys are free once none is left. Runs when
  // a command goes: it never allocates what it could not prepare.
  void Unhold(u32 key, u64 size, bool entered) noexcept;
  void EndRange(u64 address) noexcept;

  static u32 Low32(u64 value) { return static_cast<u32>(value); }

 private:
  struct SObject {
    u32 key = 0;
    i32 refs = 0;
    // Only objects whose creation was recorded are counted and forgotten.
    bool counted = false;
  };
  // A learned host range: live extent and keys, one to one. Its keys never
  // change while it is held; it may grow in place.
  struct SBlock {
    u64 live = 0;
    u64 size = 0;
    u64 order = 0;  // learned later: higher
    i32 holds = 0;
    bool lasting = false;  // it holds a tensor, static data or a translated range: never ended
    i32 mapped = 0;        // maps inside it not ended yet
    bool ended = false;    // unmapped or freed: no address finds it any more
    bool covers = false;   // shown over other blocks: they show again when it goes
    // The parts the play side enters, by live start: two of them must not
    // overlap, or the later one would erase the earlier at play.
    struct SEntered {
      u64 size = 0;
      i32 count = 0;
      bool mapped = false;
    };
    std::map<u64, SEntered> entered;
  };
  // The blocks that addresses find, disjoint in live addresses: where
  // blocks overlap, the one learned last.
  struct SVisible {
    u64 end = 0;
    u32 block = 0;  // key of the block's start
  };
  using BlockMap = std::map<u32, SBlock>;
  using VisibleMap = std::map<u64, SVisible>;

  SObject& EnterObject(u64 handle);
  BlockMap::iterator BlockOf(u32 key);
  VisibleMap::const_iterator FindVisible(u64 address) const;
  // The block an access of extent bytes at address lies in: the one found
  // there when it holds the whole access, else the latest that does, else
  // the one found there. Null when none is.
  const u32* Holding(u64 address, u64 extent) const;
  u32 KeyIn(u32 block, u64 address) const { return block + static_cast<u32>(address - m_kBlocks.at(block).live); }
  // The blocks that addresses in [start, end) find, each once.
  std::vector<u32> VisibleIn(u64 start, u64 end) const;
  // Makes [start, end) find block; with onlyGaps only where nothing is found yet.
  void Show(u64 start, u64 end, u32 block, bool onlyGaps) noexcept;
  // No address finds block any more; the blocks below it show again.
  void Hide(u32 block) noexcept;
  // Allocates every node a Range may make and a later Hide may need, before
  // anything changes.
  void Prepare();
  // Frees the visible parts' spares beyond what Prepare would keep now.
  void TrimSpares() noexcept;
  size_t VisibleSpares() const { return 3 + 2 * (m_kBlocks.size() + 1); }
  void Count(SBlock& block, u64 start, u64 size, ERangeUse use);
  bool NewBlock(u64 start, u64 size, ERangeUse use, u32* key, bool covers = false);
  // Joins the blocks [start, end) meets and it into one, keeping every key
  // handed out: only when their keys line up and the keys between are free.
  bool GrowInPlace(const std::vector<u32>& met, u64 start, u64 end, ERangeUse use, u32* key);

  using ObjectMap = std::map<u64, SObject>;
  using EnteredMap = std::map<u64, SBlock::SEntered>;

  mutable std::mutex m_mutex;
  ObjectMap m_kObjects;
  CKeyIntervals m_kObjectKeys;
  BlockMap m_kBlocks;
  VisibleMap m_kVisible;
  CKeyIntervals m_kRangeKeys;
  u64 m_uOrder = 0;
  // Nodes made ahead (Prepare); the visible parts' spares are also what a
  // Hide shows the blocks below it with, so they are kept topped up.
  TSpareNodes<ObjectMap> m_kObjectSpare;
  TSpareNodes<BlockMap> m_kBlockSpare;
  TSpareNodes<EnteredMap> m_kEnteredSpare;
  TSpareNodes<VisibleMap> m_kVisibleSpare;
  // Room for a Hide's list of the blocks below, one per block.
  std::vector<std::pair<u64, u32>> m_kBelow;
};

}  // namespace ZQ
