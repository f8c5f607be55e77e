// A list of plain items that keeps up to N of them in place and only a
// longer list on the heap. Most recorded lists are short (a scalar
// argument's bytes, a launch's three sizes): held in a std::vector, each
// would cost a load one allocation more per object.
#pragma once

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <new>
#include <type_traits>
#include <vector>

#include "Types.h"

namespace ZQ {

template <class T, u32 N>
class TInlineList {
  static_assert(std::is_trivially_copyable<T>::value, "items are copied as bytes");
  static_assert(N > 0 && N * sizeof(T) >= sizeof(T*), "the place holds at least a pointer's bytes");

 public:
  using value_type = T;
  using size_type = size_t;
  using iterator = T*;
  using const_iterator = const T*;

  TInlineList() = default;
  TInlineList(std::initializer_list<T> items) { assign(items.begin(), items.end()); }
  TInlineList(const TInlineList& other) { assign(other.begin(), other.end()); }
  TInlineList(TInlineList&& other) noexcept { Take(other); }
  ~TInlineList() { Free(); }

  TInlineList& operator=(const TInlineList& other) {
    if (this != &other) assign(other.begin(), other.end());
    return *this;
  }
  TInlineList& operator=(TInlineList&& other) noexcept {
    if (this != &other) {
      Free();
      Take(other);
    }
    return *this;
  }
  TInlineList& operator=(std::initializer_list<T> items) {
    assign(items.begin(), items.end());
    return *this;
  }

  size_t size() const { return m_uSize; }
  bool empty() const { return m_uSize == 0; }
  T* data() { return OnHeap() ? m_pHeap : m_aInline; }
  const T* data() const { return OnHeap() ? m_pHeap : m_aInline; }
  T* begin() { return data(); }
  T* end() { return data() + m_uSize; }
  const T* begin() const { return data(); }
  const T* end() const { return data() + m_uSize; }
  T& operator[](size_t i) { return data()[i]; }
  const T& operator[](size_t i) const { return data()[i]; }

  // Back to the empty list in place; a heap block goes.
  void clear() { Free(); }

  void assign(const T* first, const T* last) {
    const size_t n = static_cast<size_t>(last - first);
    if (n > m_uCapacity) {
      // The new block first: the items may lie in the old one.
      T* block = Allocate(n);
      std::memcpy(block, first, n * sizeof(T));
      Free();
      m_pHeap = block;
      m_uCapacity = static_cast<u32>(n);
    } else if (n) {
      std::memmove(data(), first, n * sizeof(T));
    }
    m_uSize = static_cast<u32>(n);
  }

  // New items are zero.
  void resize(size_t n) {
    if (n > m_uCapacity) Grow(n);
    if (n > m_uSize) std::memset(data() + m_uSize, 0, (n - m_uSize) * sizeof(T));
    m_uSize = static_cast<u32>(n);
  }
  void reserve(size_t n) {
    if (n > m_uCapacity) Grow(n);
  }
  void push_back(const T& item) {
    const T copy = item;  // item may lie in the block that grows
    if (m_uSize == m_uCapacity) Grow(size_t{m_uCapacity} * 2);
    data()[m_uSize++] = copy;
  }
  void pop_back() { --m_uSize; }

  bool operator==(const TInlineList& other) const { return Equal(other.data(), other.size()); }
  bool operator!=(const TInlineList& other) const { return !(*this == other); }
  template <class A>
  bool operator==(const std::vector<T, A>& other) const {
    return Equal(other.data(), other.size());
  }
  template <class A>
  bool operator!=(const std::vector<T, A>& other) const {
    return !(*this == other);
  }

 private:
  bool OnHeap() const { return m_uCapacity > N; }
  static T* Allocate(size_t n) {
    if (n > u32(-1) || n > size_t(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(::operator new(n * sizeof(T)));
  }
  void Grow(size_t n) {
    T* block = Allocate(n);
    if (m_uSize) std::memcpy(block, data(), m_uSize * sizeof(T));
    const u32 size = m_uSize;
    Free();
    m_pHeap = block;
    m_uCapacity = static_cast<u32>(n);
    m_uSize = size;
  }
  void Free() {
    if (OnHeap()) ::operator delete(m_pHeap);
    m_uCapacity = N;
    m_uSize = 0;
  }
  void Take(TInlineList& other) {
    if (other.OnHeap()) {
      m_pHeap = other.m_pHeap;
    } else {
      std::memcpy(m_aInline, other.m_aInline, other.m_uSize * sizeof(T));
    }
    m_uSize = other.m_uSize;
    m_uCapacity = other.m_uCapacity;
    other.m_uSize = 0;
    other.m_uCapacity = N;
  }
  bool Equal(const T* items, size_t n) const {
    if (n != m_uSize) return false;
    for (size_t i = 0; i < n; ++i)
      if (!(data()[i] == items[i])) return false;
    return true;
  }

  u32 m_uSize = 0;
  u32 m_uCapacity = N;  // above N: the items are on the heap
  union {
    T m_aInline[N] = {};
    T* m_pHeap;
  };
};

template <class T, u32 N, class A>
bool operator==(const std::vector<T, A>& a, const TInlineList<T, N>& b) {
  return b == a;
}

// A kernel argument's value bytes: a scalar of up to 8 bytes in place, in
// as much room as a pointer.
using CSmallBytes = TInlineList<u8, 8>;
// A launch's work sizes: up to the three dimensions (and one more) in place.
using CSmallWords = TInlineList<u32, 4>;

}  // namespace ZQ
