#include "RecordKeys.h"

#include <algorithm>
#include <iterator>
#include <vector>

#include "Debug.h"

namespace ZQ {

namespace {
// Moved keys keep the live value's offset in its page (ranges) or in its
// allocation granule (objects), which keeps dumps and logs readable.
constexpr u64 kRangeAlign = 4096;
constexpr u64 kObjectAlign = 16;

thread_local int tl_recordedValues = 0;

bool KeepsValues() { return !kRecordsKeys || tl_recordedValues > 0; }
u64 Live(const void* p) { return static_cast<u64>(reinterpret_cast<uintptr_t>(p)); }
void* AsPointer(u64 v) { return reinterpret_cast<void*>(static_cast<uintptr_t>(v)); }

// Room for one more before a hold is taken, growing twofold so that a
// command with many holds does not reallocate at each.
template <typename T>
void RoomForOne(std::vector<T>& items) {
  if (items.size() == items.capacity()) items.reserve(items.empty() ? 4 : items.size() * 2);
}
}  // namespace

u32 Recorded(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().Object(Live(handle));
}

u32 RecordedCreated(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().Created(Live(handle));
}

void RecordedRetain(const void* handle) {
  if (!KeepsValues()) CRecordKeys::GetInstance().Retained(Live(handle));
}

void RecordedRelease(const void* handle) {
  if (!KeepsValues()) CRecordKeys::GetInstance().Released(Live(handle));
}

u32 KnownRecorded(const void* handle) {
  if (KeepsValues()) return LowBits(handle);
  return CRecordKeys::GetInstance().FindObject(Live(handle));
}

bool FitsRecorded(const char* who, const char* field, u64 value) {
  if (value <= 0xFFFF'FFFFu) return true;
  ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s(%llu) does not fit the recording's 32 bits; the call is not recorded", who,
         field, static_cast<unsigned long long>(value));
  return false;
}

bool FitsRecorded(const char* who, const char* field, const size_t* items, size_t count) {
  for (size_t i = 0; items && i < count; ++i)
    if (!FitsRecorded(who, field, items[i])) return false;
  return true;
}

CRecordedRanges::CRecordedRanges(const CRecordedRanges& other) : m_kHeld(other.m_kHeld) {
  for (const SHeld& held : m_kHeld)
    if (held.key != 0) CRecordKeys::GetInstance().Hold(held.key, held.size, held.entered);
}

CRecordedRanges& CRecordedRanges::operator=(const CRecordedRanges& other) {
  if (this != &other) {
    CRecordedRanges copy(other);
    Drop();
    m_kHeld.swap(copy.m_kHeld);
  }
  return *this;
}

CRecordedRanges::~CRecordedRanges() { Drop(); }

void CRecordedRanges::Drop() {
  for (const SHeld& held : m_kHeld)
    if (held.key != 0) CRecordKeys::GetInstance().Unhold(held.key, held.size, held.entered);
  m_kHeld.clear();
}

bool CRecordedRanges::Range(const char* who, const char* field, const void* start, u64 size, ERangeUse use,
                            u32* recorded) {
  // Room first: a hold taken must find its place.
  RoomForOne(m_kHeld);
  if (KeepsValues()) {
    *recorded = LowBits(start);
    m_kHeld.push_back(SHeld{start, 0, 0, false});
    return true;
  }
  if (start == nullptr || size == 0) {
    *recorded = Address(start);
    return true;
  }
  if (size >= CKeyIntervals::kEnd) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr,
           "%s: %s(%p, %llu bytes) does not fit the recording's 32 bits; the call is not recorded", who, field, start,
           static_cast<unsigned long long>(size));
    return false;
  }
  if (!CRecordKeys::GetInstance().Range(Live(start), size, use, recorded)) {
    ZQ_LOG(ZQ_LOG_ERROR, nullptr, "%s: %s(%p, %llu bytes) finds no free keys; the call is not recorded", who, field,
           start, static_cast<unsigned long long>(size));
    return false;
  }
  m_kHeld.push_back(SHeld{start, size, *recorded, use != ERangeUse::kTranslated});
  return true;
}

u32 CRecordedRanges::Address(const void* address, u64 extent) {
  if (KeepsValues()) return LowBits(address);
  RoomForOne(m_kHeld);
  bool held = false;
  const u32 key = CRecordKeys::GetInstance().Address(Live(address), &held, extent);
  if (held) {
    m_kHeld.push_back(SHeld{address, 0, key, false});
    return key;
  }
  // An address in no known range gets keys of its own (its low bits where
  // they are free) for as long as the command lives: its low bits may be
  // another range's keys, or become them, and it would replay against
  // that range's memory.
  u32 own = 0;
  const u64 size = extent == 0 ? 1 : extent;
  if (address && size < CKeyIntervals::kEnd &&
      CRecordKeys::GetInstance().Range(Live(address), size, ERangeUse::kTranslated, &own)) {
    m_kHeld.push_back(SHeld{address, size, own, false});
    return own;
  }
  return key;
}

u32 RecordedAddress(const void* address) {
  if (KeepsValues()) return LowBits(address);
  return CRecordKeys::GetInstance().Address(Live(address));
}

void RecordedRangeEnd(const void* address) {
  if (!KeepsValues()) CRecordKeys::GetInstance().EndRange(Live(address));
}

CRecordedValuesScope::CRecordedValuesScope() { ++tl_recordedValues; }
CRecordedValuesScope::~CRecordedValuesScope() { --tl_recordedValues; }

bool CKeyIntervals::IsFree(u64 start, u64 size, const std::vector<u32>& apart) const {
  if (start == 0 || size == 0 || size > kEnd - start) return false;
  auto next = m_kEnds.upper_bound(static_cast<u32>(start + size - 1));
  // Back from the last interval starting inside, to the first that ends after start.
  while (next != m_kEnds.begin() && std::prev(next)->second > start) {
    --next;
    if (std::find(apart.begin(), apart.end(), next->first) == apart.end()) return false;
  }
  return true;
}

bool CKeyIntervals::Holds(u32 key) const {
  auto next = m_kEnds.upper_bound(key);
  return next != m_kEnds.begin() && std::prev(next)->second > key;
}

bool CKeyIntervals::Find(u32 natural, u64 size, u64 align, u32* key) const {
  if (size == 0 || size >= kEnd) return false;
  if (IsFree(natural, size)) {
    *key = natural;
    return true;
  }
  const u64 offset = natural % align;
  return FindIn(natural, size, align, offset, key) || FindIn(1, size, align, offset, key);
}

bool CKeyIntervals::FindIn(u64 from, u64 size, u64 align, u64 offset, u32* key) const {
  u64 cursor = std::max<u64>(from, 1);
  auto next = m_kEnds.upper_bound(static_cast<u32>(cursor));
  if (next != m_kEnds.begin()) cursor = std::max(cursor, std::prev(next)->second);
  for (;;) {
    const u64 gapEnd = next == m_kEnds.end() ? kEnd : next->first;
    const u64 candidate = cursor + (offset + align - cursor % align) % align;
    if (candidate < gapEnd && size <= gapEnd - candidate) {
      *key = static_cast<u32>(candidate);
      return true;
    }
    if (next == m_kEnds.end()) return false;
    cursor = std::max(cursor, next->second);
    ++next;
  }
}

CRecordKeys& CRecordKeys::GetInstance() {
  // Never destroyed: a command that a static object holds still gives its
  // keys back when that object goes at exit.
  static CRecordKeys* instance = new CRecordKeys;
  return *instance;
}

CRecordKeys::SObject& CRecordKeys::EnterObject(u64 handle) {
  auto found = m_kObjects.find(handle);
  if (found != m_kObjects.end()) return found->second;
  // Both nodes first, so that no key is taken for an object not entered.
  m_kObjectKeys.Reserve(1);
  m_kObjectSpare.Reserve(1);
  u32 key = Low32(handle);
  // Four billion live objects cannot be; the natural key then stays.
  m_kObjectKeys.Find(key, 1, kObjectAlign, &key);
  m_kObjectKeys.Insert(key, 1);
  SObject& object = m_kObjectSpare.Slot(m_kObjects, handle);
  object.key = key;
  return object;
}

u32 CRecordKeys::Object(u64 handle) {
  if (handle == 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  return EnterObject(handle).key;
}

u32 CRecordKeys::Created(u64 handle) {
  if (handle == 0) return 0;
  std::lock_guard<std::mutex> lock(m_mutex);
  // A value seen before belonged to an object that has gone since: the new
  // one takes over its key and starts its own count.
  SObject& object = EnterObject(handle);
  object.counted = true;
  object.refs = 1;
  return object.key;
}

void CRecordKeys::Retained(u64 handle) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  if (found != m_kObjects.end() && found->second.counted) ++found->second.refs;
}

void CRecordKeys::Released(u64 handle) noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  if (found == m_kObjects.end() || !found->second.counted || --found->second.refs > 0) return;
  m_kObjectKeys.Erase(found->second.key);
  m_kObjects.erase(found);
}

u32 CRecordKeys::FindObject(u64 handle) const {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = m_kObjects.find(handle);
  return found == m_kObjects.end() ? 0 : found->second.key;
}

CRecordKeys::BlockMap::iterator CRecordKeys::BlockOf(u32 key) {
  auto next = m_kBlocks.upper_bound(key);
  if (next == m_kBlocks.begin()) return m_kBlocks.end();
  auto block = std::prev(next);
  return key - block->first < block->second.size ? block : m_kBlocks.end();
}

CRecordKeys::VisibleMap::const_iterator CRecordKeys::FindVisible(u64 address) const {
  auto next = m_kVisible.upper_bound(address);
  if (next == m_kVisible.begin()) return m_kVisible.end();
  auto part = std::prev(next);
  return address < part->second.end ? part : m_kVisible.end();
}

std::vector<u32> CRecordKeys::VisibleIn(u64 start, u64 end) const {
  std::vector<u32> met;
  auto part = m_kVisible.upper_bound(start);
  if (part != m_kVisible.begin() && std::prev(part)->second.end > start) --part;
  for (; part != m_kVisible.end() && part->first < end; ++part)
    if (std::find(met.begin(), met.end(), part->second.block) == met.end()) met.push_back(part->second.block);
  return met;
}

void CRecordKeys::Show(u64 start, u64 end, u32 block, bool onlyGaps) noexcept {
  if (start >= end) return;
  // From the spares; only a Hide after a run of others may find none (and
  // no memory): that piece then shows no block.
  auto put = [this](u64 partStart, SVisible part) {
    if (SVisible* slot = m_kVisibleSpare.TrySlot(m_kVisible, partStart)) *slot = part;
  };
  auto part = m_kVisible.upper_bound(start);
  if (part != m_kVisible.begin() && std::prev(part)->second.end > start) --part;
  u64 cursor = start;
  while (part != m_kVisible.end() && part->first < end) {
    const u64 partStart = part->first;
    const SVisible seen = part->second;
    if (onlyGaps) {
      if (partStart > cursor) put(cursor, SVisible{partStart, block});
      cursor = std::max(cursor, seen.end);
      ++part;
      continue;
    }
    part = m_kVisibleSpare.Recycle(m_kVisible, part);
    if (partStart < start) put(partStart, SVisible{start, seen.block});
    if (seen.end > end) put(end, SVisible{seen.end, seen.block});
  }
  if (onlyGaps) {
    if (cursor < end) put(cursor, SVisible{end, block});
  } else {
    put(start, SVisible{end, block});
  }
}

void CRecordKeys::Hide(u32 key) noexcept {
  const SBlock& hidden = m_kBlocks.find(key)->second;
  const u64 start = hidden.live;
  const u64 end = hidden.live + hidden.size;
  auto part = m_kVisible.lower_bound(start);
  while (part != m_kVisible.end() && part->first < end)
    part = part->second.block == key ? m_kVisibleSpare.Recycle(m_kVisible, part) : std::next(part);
  if (!hidden.covers) return;
  // Where it hid other blocks, the latest of those shows again. m_kBelow
  // has room for every block, and a block shown in the gaps takes at most
  // two parts more than the gaps had: Prepare kept that many spare.
  m_kBelow.clear();
  for (const auto& block : m_kBlocks) {
    const SBlock& b = block.second;
    if (block.first != key && !b.ended && b.live < end && b.live + b.size > start)
      m_kBelow.emplace_back(b.order, block.first);
  }
  std::sort(m_kBelow.rbegin(), m_kBelow.rend());
  for (const auto& block : m_kBelow) {
    const SBlock& b = m_kBlocks.find(block.second)->second;
    Show(std::max(start, b.live), std::min(end, b.live + b.size), block.second, true);
  }
}

void CRecordKeys::Prepare() {
  m_kRangeKeys.Reserve(1);
  m_kBlockSpare.Reserve(1);
  m_kEnteredSpare.Reserve(1);
  m_kVisibleSpare.Reserve(VisibleSpares());
  m_kBelow.reserve(m_kBlocks.size() + 1);
}

void CRecordKeys::TrimSpares() noexcept { m_kVisibleSpare.Trim(VisibleSpares()); }

void CRecordKeys::Count(SBlock& block, u64 start, u64 size, ERangeUse use) {
  ++block.holds;
  block.lasting = block.lasting || use != ERangeUse::kMapped;
  if (use == ERangeUse::kTranslated) return;
  SBlock::SEntered& entered = m_kEnteredSpare.Slot(block.entered, start);
  entered.size = size;
  entered.mapped = use == ERangeUse::kMapped;
  ++entered.count;
  if (use == ERangeUse::kMapped) ++block.mapped;
}

bool CRecordKeys::NewBlock(u64 start, u64 size, ERangeUse use, u32* key, bool covers) {
  if (!m_kRangeKeys.Find(Low32(start), size, kRangeAlign, key)) return false;
  m_kRangeKeys.Insert(*key, size);
  SBlock& block = m_kBlockSpare.Slot(m_kBlocks, *key);
  block.live = start;
  block.size = size;
  block.order = ++m_uOrder;
  block.covers = covers;
  Count(block, start, size, use);
  Show(start, start + size, *key, false);
  return true;
}

bool CRecordKeys::GrowInPlace(const std::vector<u32>& met, u64 start, u64 end, ERangeUse use, u32* key) {
  const i64 base = i64{met.front()} - static_cast<i64>(m_kBlocks.at(met.front()).live);
  u64 low = start;
  u64 high = end;
  for (u32 k : met) {
    const SBlock& b = m_kBlocks.at(k);
    if (i64{k} - static_cast<i64>(b.live) != base) return false;
    low = std::min(low, b.live);
    high = std::max(high, b.live + b.size);
  }
  const i64 first = base + static_cast<i64>(low);
  if (high - low >= CKeyIntervals::kEnd || first <= 0) return false;
  if (!m_kRangeKeys.IsFree(static_cast<u64>(first), high - low, met)) return false;
  // Nothing from here allocates: the entered parts move over as nodes, the
  // new entries come from what Prepare made.
  SBlock joined;
  joined.live = low;
  joined.size = high - low;
  joined.order = ~u64{0};
  for (u32 k : met) {
    SBlock& b = m_kBlocks.at(k);
    joined.order = std::min(joined.order, b.order);
    joined.holds += b.holds;
    joined.lasting = joined.lasting || b.lasting;
    joined.covers = joined.covers || b.covers;
    joined.mapped += b.mapped;
    joined.entered.merge(b.entered);
    m_kBlocks.erase(k);
    m_kRangeKeys.Erase(k);
  }
  const u32 joinedKey = static_cast<u32>(first);
  for (auto& part : m_kVisible)
    if (std::find(met.begin(), met.end(), part.second.block) != met.end()) part.second.block = joinedKey;
  SBlock& block = m_kBlockSpare.Slot(m_kBlocks, joinedKey) = std::move(joined);
  m_kRangeKeys.Insert(joinedKey, block.size);
  Count(block, start, end - start, use);
  Show(start, end, joinedKey, false);
  *key = KeyIn(joinedKey, start);
  return true;
}

bool CRecordKeys::Range(u64 start, u64 size, ERangeUse use, u32* key) {
  // No extent: an address, holding nothing.
  if (start == 0 || size == 0) {
    *key = Address(start);
    return true;
  }
  if (size >= CKeyIntervals::kEnd || size > ~u64{0} - start) return false;
  const u64 end = start + size;
  bool own = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // Everything that can fail comes before the first change.
    Prepare();
    const std::vector<u32> met = VisibleIn(start, end);
    if (met.empty()) return NewBlock(start, size, use, key);
    if (use == ERangeUse::kTranslated) {
      // Only its start is translated at play: it lies in the range that
      // holds it now, or in keys of its own up to the next known range.
      if (const u32* holding = Holding(start, size)) {
        SBlock& block = m_kBlocks.at(*holding);
        ++block.holds;
        block.lasting = true;
        *key = KeyIn(*holding, start);
        return true;
      }
      return NewBlock(start, m_kVisible.upper_bound(start)->first - start, use, key);
    }
    // The same entered range again (an input's bit-true copy, a buffer
    // mapped again) shares its keys, as the play side expects.
    bool overlaps = false;
    for (u32 k : met) {
      SBlock& block = m_kBlocks.at(k);
      auto same = block.entered.find(start);
      if (met.size() == 1 && same != block.entered.end() && same->second.size == size &&
          same->second.mapped == (use == ERangeUse::kMapped)) {
        Count(block, start, size, use);
        *key = KeyIn(k, start);
        return true;
      }
      for (const auto& entered : block.entered)
        overlaps = overlaps || (entered.first < end && entered.first + entered.second.size > start);
    }
    // Entered ranges that overlap in keys would erase each other at play:
    // then it is recorded as a range of its own.
    if (!overlaps && GrowInPlace(met, start, end, use, key)) return true;
    own = true;
    if (!NewBlock(start, size, use, key, true)) return false;
  }
  if (own) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "RecordKeys: host range %p (%llu bytes) overlaps known ranges and gets keys of its own", AsPointer(start),
           static_cast<unsigned long long>(size));
  }
  return true;
}

void CRecordKeys::Hold(u32 key, u64 size, bool entered) {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto block = BlockOf(key);
  if (block == m_kBlocks.end()) return;
  ++block->second.holds;
  if (!entered) return;
  auto part = block->second.entered.find(block->second.live + (key - block->first));
  if (part != block->second.entered.end() && part->second.size == size) ++part->second.count;
}

void CRecordKeys::Unhold(u32 key, u64 size, bool entered) noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto found = BlockOf(key);
  if (found == m_kBlocks.end()) return;
  SBlock& block = found->second;
  if (entered) {
    auto part = block.entered.find(block.live + (key - found->first));
    if (part != block.entered.end() && part->second.size == size && --part->second.count <= 0)
      block.entered.erase(part);
  }
  if (--block.holds > 0) return;
  const u32 start = found->first;
  if (!block.ended) Hide(start);
  m_kRangeKeys.Erase(start);
  m_kBlocks.erase(start);
  TrimSpares();
}

void CRecordKeys::EndRange(u64 address) noexcept {
  std::lock_guard<std::mutex> lock(m_mutex);
  auto part = FindVisible(address);
  if (part == m_kVisible.end()) return;
  const u32 key = part->second.block;
  SBlock& block = m_kBlocks.find(key)->second;
  if (block.mapped > 0) --block.mapped;
  if (block.mapped > 0 || block.lasting) return;
  // Its keys stay with the commands that hold them; no later address finds it.
  block.ended = true;
  Hide(key);
}

const u32* CRecordKeys::Holding(u64 address, u64 extent) const {
  auto part = FindVisible(address);
  const u32* found = part == m_kVisible.end() ? nullptr : &part->second.block;
  auto holds = [&](const SBlock& b) {
    return b.live <= address && address - b.live < b.size && extent <= b.size - (address - b.live);
  };
  // Every address of a block that has not ended finds a block: where none
  // is found, none holds the access.
  if (!found || extent <= 1 || holds(m_kBlocks.at(*found))) return found;
  // Overlapping ranges: the access touched memory that only another holds whole.
  const BlockMap::value_type* latest = nullptr;
  for (const auto& block : m_kBlocks)
    if (!block.second.ended && holds(block.second) && (!latest || block.second.order > latest->second.order))
      latest = &block;
  return latest ? &latest->first : found;
}

u32 CRecordKeys::Address(u64 address, bool* held, u64 extent) {
  if (address == 0) return 0;
  u32 key = Low32(address);
  bool clash = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (const u32* block = Holding(address, extent)) {
      if (held) {
        ++m_kBlocks.at(*block).holds;
        *held = true;
      }
      return KeyIn(*block, address);
    }
    clash = key != 0 && m_kRangeKeys.Holds(key);
  }
  if (clash) {
    ZQ_LOG(ZQ_LOG_WARN, nullptr,
           "RecordKeys: host address %p lies in no known range; its recorded value %p is another range's key",
           AsPointer(address), AsPointer(key));
  }
  return key;
}

}  // namespace ZQ
