// An ordered map from 32-bit keys to small values: a B+ tree whose nodes are
// flat arrays. Every operation costs O(log n) whatever the keys are: all
// leaves lie at one depth and every node but the root is at least half
// full, so a stream that chooses the keys cannot make any path longer.
// A lookup reads one short key array per level (three levels hold 10,000
// entries) instead of one tree node per comparison.
#pragma once

#include <algorithm>
#include <cstddef>
#include <type_traits>
#include <utility>

#include "Types.h"

namespace ZQ {

template <class V>
class TSortedMap {
  static_assert(std::is_trivially_copyable<V>::value, "values are moved as bytes between nodes");

 public:
  // What a search found: value is null when there is no such key. Any
  // insert or erase may move the value.
  template <class T>
  struct TFound {
    u32 key = 0;
    T* value = nullptr;
  };

  TSortedMap() = default;
  TSortedMap(const TSortedMap& other)
      : m_pRoot(Copy(other.m_pRoot, other.m_nHeight)), m_nHeight(other.m_nHeight), m_nSize(other.m_nSize) {}
  TSortedMap(TSortedMap&& other) noexcept { swap(other); }
  TSortedMap& operator=(TSortedMap other) noexcept {
    swap(other);
    return *this;
  }
  ~TSortedMap() { clear(); }
  void swap(TSortedMap& other) noexcept {
    std::swap(m_pRoot, other.m_pRoot);
    std::swap(m_nHeight, other.m_nHeight);
    std::swap(m_nSize, other.m_nSize);
  }

  size_t size() const { return m_nSize; }
  bool empty() const { return m_nSize == 0; }
  size_t count(u32 key) const { return Find(key) ? 1 : 0; }
  void clear() {
    Free(m_pRoot, m_nHeight);
    m_pRoot = nullptr;
    m_nHeight = 0;
    m_nSize = 0;
  }

  const V* Find(u32 key) const {
    if (!m_pRoot) return nullptr;
    const SLeaf* leaf = LeafFor(key);
    const u32 i = CountAtOrBelow(leaf->keys, key, leaf->count);
    return i > 0 && leaf->keys[i - 1] == key ? &leaf->values[i - 1] : nullptr;
  }
  V* Find(u32 key) { return const_cast<V*>(std::as_const(*this).Find(key)); }

  // The entry with the greatest key <= key.
  TFound<const V> AtOrBelow(u32 key) const {
    if (!m_pRoot) return {};
    // The nearest subtree left of the path, and its level: where the
    // greatest smaller key lies when the path's leaf holds none (an erased
    // least key leaves its separator behind).
    const SNode* left = nullptr;
    u32 leftLevel = 0;
    const SNode* node = m_pRoot;
    for (u32 level = m_nHeight; level > 1; --level) {
      const SInner* inner = AsInner(node);
      const u32 i = ChildFor(inner, key);
      if (i > 0) {
        left = inner->children[i - 1];
        leftLevel = level - 1;
      }
      node = inner->children[i];
    }
    const SLeaf* leaf = AsLeaf(node);
    const u32 i = CountAtOrBelow(leaf->keys, key, leaf->count);
    if (i > 0) return Entry(leaf, i - 1);
    if (!left) return {};
    leaf = Rightmost(left, leftLevel);
    return Entry(leaf, leaf->count - 1);
  }
  TFound<V> AtOrBelow(u32 key) { return Mutable(std::as_const(*this).AtOrBelow(key)); }

  // The entry with the least key >= key.
  TFound<const V> AtOrAbove(u32 key) const {
    if (!m_pRoot) return {};
    const SNode* right = nullptr;
    u32 rightLevel = 0;
    const SNode* node = m_pRoot;
    for (u32 level = m_nHeight; level > 1; --level) {
      const SInner* inner = AsInner(node);
      const u32 i = ChildFor(inner, key);
      if (i + 1 < inner->count) {
        right = inner->children[i + 1];
        rightLevel = level - 1;
      }
      node = inner->children[i];
    }
    const SLeaf* leaf = AsLeaf(node);
    const u32 i = CountBelow(leaf->keys, key);
    if (i < leaf->count) return Entry(leaf, i);
    if (!right) return {};
    return Entry(Leftmost(right, rightLevel), 0);
  }
  TFound<V> AtOrAbove(u32 key) { return Mutable(std::as_const(*this).AtOrAbove(key)); }

  // The entry with the greatest key.
  TFound<const V> Last() const {
    if (!m_pRoot) return {};
    const SLeaf* leaf = Rightmost(m_pRoot, m_nHeight);
    return Entry(leaf, leaf->count - 1);
  }
  TFound<V> Last() { return Mutable(std::as_const(*this).Last()); }

  // Enters value under key, replacing the value the key had. The nodes a
  // split needs are all made before anything changes, so that an insert
  // whose allocation fails leaves the map exactly as it was.
  void Insert(u32 key, const V& value) {
    if (!m_pRoot) {
      m_pRoot = NewLeaf();
      m_nHeight = 1;
    }
    SSpares spares;
    if (V* found = PrepareInsert(key, spares)) {
      *found = value;
      return;
    }
    SSplit split = InsertInto(m_pRoot, m_nHeight, key, value, spares);
    if (!split.right) return;
    // The root split: a new root above the two halves.
    SInner* root = spares.TakeInner();
    root->count = 2;
    root->children[0] = m_pRoot;
    root->children[1] = split.right;
    root->keys[0] = split.key;
    m_pRoot = root;
    ++m_nHeight;
  }

  size_t erase(u32 key) {
    if (!m_pRoot || !EraseFrom(m_pRoot, m_nHeight, key)) return 0;
    --m_nSize;
    if (m_nHeight > 1 && m_pRoot->count == 1) {
      SInner* root = AsInner(m_pRoot);
      m_pRoot = root->children[0];
      delete root;
      --m_nHeight;
    } else if (m_nHeight == 1 && m_pRoot->count == 0) {
      clear();
    }
    return 1;
  }

  // Levels from the root to the leaves; 0 for an empty map.
  u32 Height() const { return m_nHeight; }
  // For the tests: every key in order within and across nodes, each
  // separator between its two subtrees, every node but the root at least
  // half full, all leaves at one depth, the padding in place, the size right.
  bool IsSound() const {
    if (!m_pRoot) return m_nHeight == 0 && m_nSize == 0;
    size_t entries = 0;
    return IsSound(m_pRoot, m_nHeight, true, 0, u64{1} << 32, &entries) && entries == m_nSize;
  }

 private:
  // Entries of a leaf, children of an inner node.
  static constexpr u32 kMax = 32;
  // The fewest a node other than the root holds.
  static constexpr u32 kMin = kMax / 2;
  // Key slots past the used ones hold the greatest key, so that a search
  // counts over the whole fixed array, which the compiler vectorises.
  static constexpr u32 kPad = 0xFFFFFFFFu;

  struct SNode {
    // Entries of a leaf; children of an inner node, which holds one key
    // fewer: keys[i] is the least key of children[i + 1] or below it.
    u32 count = 0;
    u32 keys[kMax];
    SNode() { std::fill(keys, keys + kMax, kPad); }
  };
  struct SLeaf : SNode {
    V values[kMax];
  };
  struct SInner : SNode {
    SNode* children[kMax];
  };
  struct SSplit {
    SNode* right = nullptr;  // the new right half, or null: no split
    u32 key = 0;             // the least key under right
  };
  // Levels a map can have: every node but the root holds kMin or more, so
  // 2^32 keys need fewer than this.
  static constexpr u32 kMaxHeight = 16;
  // The new nodes one insert's splits take, made before it changes anything;
  // what it did not take goes with it.
  struct SSpares {
    SLeaf* leaf = nullptr;
    SInner* inners[kMaxHeight] = {};
    u32 innerCount = 0;
    SSpares() = default;
    SSpares(const SSpares&) = delete;
    SSpares& operator=(const SSpares&) = delete;
    ~SSpares() {
      delete leaf;
      for (u32 i = 0; i < innerCount; ++i) delete inners[i];
    }
    SLeaf* TakeLeaf() {
      SLeaf* taken = leaf;
      leaf = nullptr;
      return taken;
    }
    SInner* TakeInner() { return inners[--innerCount]; }
  };

  static SLeaf* AsLeaf(SNode* node) { return static_cast<SLeaf*>(node); }
  static const SLeaf* AsLeaf(const SNode* node) { return static_cast<const SLeaf*>(node); }
  static SInner* AsInner(SNode* node) { return static_cast<SInner*>(node); }
  static const SInner* AsInner(const SNode* node) { return static_cast<const SInner*>(node); }
  static SLeaf* NewLeaf() { return new SLeaf(); }
  static SInner* NewInner() { return new SInner(); }

  // A binary search of the whole fixed array, without branches: the padding
  // keeps it sorted. How many keys pass before.
  template <class Before>
  static u32 CountWhere(const u32* keys, Before before) {
    static_assert(kMax == 32, "five halvings");
    u32 n = before(keys[16]) ? 16 : 0;
    n += before(keys[n + 8]) ? 8 : 0;
    n += before(keys[n + 4]) ? 4 : 0;
    n += before(keys[n + 2]) ? 2 : 0;
    n += before(keys[n + 1]) ? 1 : 0;
    return n + (before(keys[n]) ? 1 : 0);
  }
  static u32 CountBelow(const u32* keys, u32 key) {
    return CountWhere(keys, [key](u32 k) { return k < key; });
  }
  // Of the first used keys; the padding counts too when key is kPad.
  static u32 CountAtOrBelow(const u32* keys, u32 key, u32 used) {
    return std::min(CountWhere(keys, [key](u32 k) { return k <= key; }), used);
  }
  static u32 ChildFor(const SInner* inner, u32 key) { return CountAtOrBelow(inner->keys, key, inner->count - 1); }
  static TFound<const V> Entry(const SLeaf* leaf, u32 i) { return {leaf->keys[i], &leaf->values[i]}; }
  static TFound<V> Mutable(TFound<const V> found) { return {found.key, const_cast<V*>(found.value)}; }

  const SLeaf* LeafFor(u32 key) const {
    const SNode* node = m_pRoot;
    for (u32 level = m_nHeight; level > 1; --level) node = AsInner(node)->children[ChildFor(AsInner(node), key)];
    return AsLeaf(node);
  }
  // The edge leaves of a subtree whose root is at level.
  static const SLeaf* Rightmost(const SNode* node, u32 level) {
    for (; level > 1; --level) node = AsInner(node)->children[node->count - 1];
    return AsLeaf(node);
  }
  static const SLeaf* Leftmost(const SNode* node, u32 level) {
    for (; level > 1; --level) node = AsInner(node)->children[0];
    return AsLeaf(node);
  }

  // Shifts the used slots [from, count) of a node's arrays one place up or
  // down; the padding follows.
  template <class T>
  static void OpenAt(T* items, u32 count, u32 at) {
    std::copy_backward(items + at, items + count, items + count + 1);
  }
  template <class T>
  static void CloseAt(T* items, u32 count, u32 at) {
    std::copy(items + at + 1, items + count, items + at);
  }
  static void Pad(u32* keys, u32 from) { std::fill(keys + from, keys + kMax, kPad); }

  // The value of key when it is there (nothing to allocate); otherwise makes
  // the nodes that entering it splits: a full leaf, each full inner node
  // above it, and a new root when the path is full up to the root.
  V* PrepareInsert(u32 key, SSpares& spares) {
    const SNode* path[kMaxHeight];
    const SNode* node = m_pRoot;
    for (u32 level = m_nHeight; level > 1; --level) {
      path[level - 1] = node;
      node = AsInner(node)->children[ChildFor(AsInner(node), key)];
    }
    SLeaf* leaf = const_cast<SLeaf*>(AsLeaf(node));
    const u32 i = CountBelow(leaf->keys, key);
    if (i < leaf->count && leaf->keys[i] == key) return &leaf->values[i];
    if (leaf->count < kMax) return nullptr;
    spares.leaf = NewLeaf();
    u32 level = 2;
    while (level <= m_nHeight && path[level - 1]->count == kMax) {
      spares.inners[spares.innerCount++] = NewInner();
      ++level;
    }
    if (level > m_nHeight) spares.inners[spares.innerCount++] = NewInner();
    return nullptr;
  }

  SSplit InsertInto(SNode* node, u32 level, u32 key, const V& value, SSpares& spares) {
    if (level == 1) return InsertIntoLeaf(AsLeaf(node), key, value, spares);
    SInner* inner = AsInner(node);
    const u32 i = ChildFor(inner, key);
    const SSplit below = InsertInto(inner->children[i], level - 1, key, value, spares);
    if (!below.right) return {};
    if (inner->count < kMax) {
      OpenAt(inner->keys, inner->count - 1, i);
      OpenAt(inner->children, inner->count, i + 1);
      inner->keys[i] = below.key;
      inner->children[i + 1] = below.right;
      ++inner->count;
      return {};
    }
    // Full: the kMax + 1 children are split in two, and the key between
    // the halves moves up.
    u32 keys[kMax];
    SNode* children[kMax + 1];
    std::copy(inner->keys, inner->keys + i, keys);
    keys[i] = below.key;
    std::copy(inner->keys + i, inner->keys + kMax - 1, keys + i + 1);
    std::copy(inner->children, inner->children + i + 1, children);
    children[i + 1] = below.right;
    std::copy(inner->children + i + 1, inner->children + kMax, children + i + 2);
    const u32 left = (kMax + 1) / 2;
    SInner* right = spares.TakeInner();
    right->count = kMax + 1 - left;
    std::copy(keys, keys + left - 1, inner->keys);
    Pad(inner->keys, left - 1);
    std::copy(children, children + left, inner->children);
    inner->count = left;
    std::copy(keys + left, keys + kMax, right->keys);
    std::copy(children + left, children + kMax + 1, right->children);
    return {right, keys[left - 1]};
  }

  // The key is not there (PrepareInsert).
  SSplit InsertIntoLeaf(SLeaf* leaf, u32 key, const V& value, SSpares& spares) {
    u32 i = CountBelow(leaf->keys, key);
    ++m_nSize;
    SSplit split;
    if (leaf->count == kMax) {
      // Full: the upper half goes to a new leaf, then the entry goes into
      // its half.
      SLeaf* right = spares.TakeLeaf();
      const u32 left = (kMax + 1) / 2;
      right->count = kMax - left;
      std::copy(leaf->keys + left, leaf->keys + kMax, right->keys);
      std::copy(leaf->values + left, leaf->values + kMax, right->values);
      Pad(leaf->keys, left);
      leaf->count = left;
      split.right = right;
      if (i > left) {
        leaf = right;
        i -= left;
      }
    }
    OpenAt(leaf->keys, leaf->count, i);
    OpenAt(leaf->values, leaf->count, i);
    leaf->keys[i] = key;
    leaf->values[i] = value;
    ++leaf->count;
    if (split.right) split.key = split.right->keys[0];
    return split;
  }

  // True when key was there. A child left with fewer than kMin takes from
  // a sibling or merges with one, so that its parent stays sound.
  bool EraseFrom(SNode* node, u32 level, u32 key) {
    if (level == 1) {
      SLeaf* leaf = AsLeaf(node);
      const u32 i = CountBelow(leaf->keys, key);
      if (i == leaf->count || leaf->keys[i] != key) return false;
      CloseAt(leaf->keys, leaf->count, i);
      CloseAt(leaf->values, leaf->count, i);
      leaf->keys[--leaf->count] = kPad;
      return true;
    }
    SInner* inner = AsInner(node);
    const u32 i = ChildFor(inner, key);
    if (!EraseFrom(inner->children[i], level - 1, key)) return false;
    if (inner->children[i]->count < kMin) Rebalance(inner, i, level - 1 == 1);
    return true;
  }

  void Rebalance(SInner* parent, u32 i, bool leaves) {
    SNode* child = parent->children[i];
    SNode* left = i > 0 ? parent->children[i - 1] : nullptr;
    SNode* right = i + 1 < parent->count ? parent->children[i + 1] : nullptr;
    if (left && left->count > kMin) {
      leaves ? TakeFromLeft(AsLeaf(left), AsLeaf(child), &parent->keys[i - 1])
             : TakeFromLeft(AsInner(left), AsInner(child), &parent->keys[i - 1]);
    } else if (right && right->count > kMin) {
      leaves ? TakeFromRight(AsLeaf(child), AsLeaf(right), &parent->keys[i])
             : TakeFromRight(AsInner(child), AsInner(right), &parent->keys[i]);
    } else {
      // A half-full sibling and a child one short fit in one node.
      const u32 at = left ? i - 1 : i;
      SNode* a = parent->children[at];
      SNode* b = parent->children[at + 1];
      if (leaves) {
        Merge(AsLeaf(a), AsLeaf(b));
      } else {
        Merge(AsInner(a), AsInner(b), parent->keys[at]);
      }
      CloseAt(parent->keys, parent->count - 1, at);
      CloseAt(parent->children, parent->count, at + 1);
      --parent->count;
      parent->keys[parent->count - 1] = kPad;
    }
  }

  static void TakeFromLeft(SLeaf* left, SLeaf* child, u32* separator) {
    OpenAt(child->keys, child->count, 0);
    OpenAt(child->values, child->count, 0);
    child->keys[0] = left->keys[left->count - 1];
    child->values[0] = left->values[left->count - 1];
    ++child->count;
    left->keys[--left->count] = kPad;
    *separator = child->keys[0];
  }
  static void TakeFromRight(SLeaf* child, SLeaf* right, u32* separator) {
    child->keys[child->count] = right->keys[0];
    child->values[child->count] = right->values[0];
    ++child->count;
    CloseAt(right->keys, right->count, 0);
    CloseAt(right->values, right->count, 0);
    right->keys[--right->count] = kPad;
    *separator = right->keys[0];
  }
  static void Merge(SLeaf* a, SLeaf* b) {
    std::copy(b->keys, b->keys + b->count, a->keys + a->count);
    std::copy(b->values, b->values + b->count, a->values + a->count);
    a->count += b->count;
    delete b;
  }
  // The inner forms rotate through the parent's separator.
  static void TakeFromLeft(SInner* left, SInner* child, u32* separator) {
    OpenAt(child->keys, child->count - 1, 0);
    OpenAt(child->children, child->count, 0);
    child->keys[0] = *separator;
    child->children[0] = left->children[left->count - 1];
    ++child->count;
    *separator = left->keys[left->count - 2];
    left->keys[left->count - 2] = kPad;
    --left->count;
  }
  static void TakeFromRight(SInner* child, SInner* right, u32* separator) {
    child->keys[child->count - 1] = *separator;
    child->children[child->count] = right->children[0];
    ++child->count;
    *separator = right->keys[0];
    CloseAt(right->keys, right->count - 1, 0);
    CloseAt(right->children, right->count, 0);
    --right->count;
    right->keys[right->count - 1] = kPad;
  }
  static void Merge(SInner* a, SInner* b, u32 separator) {
    a->keys[a->count - 1] = separator;
    std::copy(b->keys, b->keys + b->count - 1, a->keys + a->count);
    std::copy(b->children, b->children + b->count, a->children + a->count);
    a->count += b->count;
    delete b;
  }

  static SNode* Copy(const SNode* node, u32 level) {
    if (!node) return nullptr;
    if (level == 1) return new SLeaf(*AsLeaf(node));
    SInner* inner = new SInner(*AsInner(node));
    u32 i = 0;
    try {
      for (; i < inner->count; ++i) inner->children[i] = Copy(inner->children[i], level - 1);
    } catch (...) {
      // The copies made so far go; the source keeps its own.
      for (u32 j = 0; j < i; ++j) Free(inner->children[j], level - 1);
      delete inner;
      throw;
    }
    return inner;
  }

  static void Free(SNode* node, u32 level) {
    if (!node) return;
    if (level == 1) {
      delete AsLeaf(node);
      return;
    }
    SInner* inner = AsInner(node);
    for (u32 i = 0; i < inner->count; ++i) Free(inner->children[i], level - 1);
    delete inner;
  }

  bool IsSound(const SNode* node, u32 level, bool root, u64 low, u64 high, size_t* entries) const {
    const u32 used = level == 1 ? node->count : node->count - 1;
    if (node->count > kMax || (!root && node->count < kMin) || (root && level > 1 && node->count < 2)) return false;
    for (u32 i = 0; i < kMax; ++i) {
      if (i >= used) {
        if (node->keys[i] != kPad) return false;
        continue;
      }
      if (node->keys[i] < low || node->keys[i] >= high) return false;
      if (i > 0 && node->keys[i] <= node->keys[i - 1]) return false;
    }
    if (level == 1) {
      *entries += node->count;
      return true;
    }
    const SInner* inner = AsInner(node);
    for (u32 i = 0; i < inner->count; ++i) {
      const u64 from = i == 0 ? low : inner->keys[i - 1];
      const u64 to = i + 1 == inner->count ? high : inner->keys[i];
      if (!IsSound(inner->children[i], level - 1, false, from, to, entries)) return false;
    }
    return true;
  }

  SNode* m_pRoot = nullptr;
  u32 m_nHeight = 0;
  size_t m_nSize = 0;
};

}  // namespace ZQ
