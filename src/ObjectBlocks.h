// Loaded objects lie side by side in blocks instead of one heap allocation
// each: a load makes one object per record, and the allocator took the
// largest part of its time. A block counts the objects in it that live and
// goes back to the heap when the last one is destroyed and the load that
// fills it is done with it.
#pragma once

#include <atomic>
#include <cstddef>
#include <new>

#include "Object.h"

namespace ZQ {

class CObjectBlocks {
 public:
  // Bytes of a block, which is aligned to its size: the block of an object
  // is its address with the low bits cleared.
  static constexpr size_t kBlockSize = 32 * 1024;

  CObjectBlocks() = default;
  CObjectBlocks(const CObjectBlocks&) = delete;
  CObjectBlocks& operator=(const CObjectBlocks&) = delete;
  ~CObjectBlocks() { Close(); }

  // A default T in the block being filled; where no block can hold one, a
  // plain new T.
  template <class T>
  T* New() {
    void* room = Allocate(sizeof(T), alignof(T));
    if (!room) return new T();
    T* object;
    try {
      object = new (room) T();
    } catch (...) {
      Free(room);
      throw;
    }
    object->m_bInBlock = 1;
    return object;
  }
  // Lets go of the block being filled: it goes once its objects are gone.
  void Close();
  // The room of a destroyed object goes back to its block.
  static void Free(void* room);
  // Blocks in the process now, for tests.
  static size_t LiveBlocks();

 private:
  struct SBlock {
    std::atomic<u32> live;  // its objects, and one while it is being filled
  };
  void* Allocate(size_t size, size_t align);
  static void Release(SBlock* block);

  SBlock* m_pBlock = nullptr;
  size_t m_uUsed = 0;
};

}  // namespace ZQ
