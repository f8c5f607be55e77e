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
  // An object's block is found through the segment it lies in: segments
  // are kSegment bytes aligned to their size, no object crosses from one
  // to the next, and each starts with the address of its block's count.
  static constexpr size_t kSegment = 32 * 1024;
  // A load's blocks are one segment each until they hold kSmallBytes; then
  // kLargeBlock each, in huge pages where the kernel offers them, so that
  // a large tree faults once per 2 MiB of fresh memory rather than per
  // 4 KiB. One object that outlives the rest keeps its block.
  static constexpr size_t kSmallBytes = size_t{8} << 20;
  static constexpr size_t kLargeBlock = size_t{2} << 20;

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
  // Lets go of the block being filled (it goes once its objects are gone)
  // and starts again from small blocks.
  void Close();
  // The room of a destroyed object goes back to its block.
  static void Free(void* room);
  // Blocks in the process now, for tests.
  static size_t LiveBlocks();

 private:
  struct SBlock {
    std::atomic<u32> live;  // its objects, and one while it is being filled
    size_t bytes;
  };
  void* Allocate(size_t size, size_t align);
  void NewBlock();
  void StartSegment(u8* segment);
  void LetGo();
  static void Release(SBlock* block);

  SBlock* m_pBlock = nullptr;
  u8* m_pSegment = nullptr;  // the segment being filled
  u8* m_pBlockEnd = nullptr;
  size_t m_uUsed = 0;  // bytes of the segment in use
  size_t m_uMade = 0;  // bytes of the blocks made since the last Close
};

}  // namespace ZQ
