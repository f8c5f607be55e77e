#include "ObjectBlocks.h"

#include <cstdint>
#include <cstdlib>

#if defined(__SANITIZE_ADDRESS__)
#define VOPA_POISON_BLOCKS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VOPA_POISON_BLOCKS 1
#endif
#endif

#ifdef VOPA_POISON_BLOCKS
#include <sanitizer/asan_interface.h>
#endif

namespace ZQ {

namespace {
std::atomic<size_t> g_uLiveBlocks{0};

// Under AddressSanitizer the room of each object is fenced as the heap's
// would be: an object's size lies in a poisoned word before it, and the
// room is poisoned until it is handed out and again once it is freed, so
// a use after free or a write past an object is still caught.
#ifdef VOPA_POISON_BLOCKS
constexpr size_t kFence = 2 * sizeof(void*);
void Poison(void* p, size_t n) { ASAN_POISON_MEMORY_REGION(p, n); }
void Unpoison(void* p, size_t n) { ASAN_UNPOISON_MEMORY_REGION(p, n); }
#else
constexpr size_t kFence = 0;
#endif

size_t AlignUp(size_t n, size_t align) { return (n + align - 1) & ~(align - 1); }
}  // namespace

void* CObjectBlocks::Allocate(size_t size, size_t align) {
  // Anything large or oddly aligned is left to the heap.
  if (size > kBlockSize / 16 || align > alignof(std::max_align_t) || (align & (align - 1)) != 0) return nullptr;
  size_t at = AlignUp(m_uUsed + kFence, align);
  if (!m_pBlock || at + size > kBlockSize) {
    Close();
    void* memory = nullptr;
    if (posix_memalign(&memory, kBlockSize, kBlockSize) != 0) throw std::bad_alloc();
    m_pBlock = new (memory) SBlock{{1}};
    g_uLiveBlocks.fetch_add(1, std::memory_order_relaxed);
#ifdef VOPA_POISON_BLOCKS
    Poison(reinterpret_cast<u8*>(memory) + sizeof(SBlock), kBlockSize - sizeof(SBlock));
#endif
    at = AlignUp(sizeof(SBlock) + kFence, align);
  }
  m_uUsed = at + size;
  m_pBlock->live.fetch_add(1, std::memory_order_relaxed);
  u8* room = reinterpret_cast<u8*>(m_pBlock) + at;
#ifdef VOPA_POISON_BLOCKS
  u8* fence = room - sizeof(size_t);
  Unpoison(fence, sizeof(size_t));
  *reinterpret_cast<size_t*>(fence) = size;
  Poison(fence, sizeof(size_t));
  Unpoison(room, size);
#endif
  return room;
}

void CObjectBlocks::Close() {
  if (m_pBlock) Release(m_pBlock);
  m_pBlock = nullptr;
  m_uUsed = 0;
}

void CObjectBlocks::Free(void* room) {
#ifdef VOPA_POISON_BLOCKS
  u8* fence = static_cast<u8*>(room) - sizeof(size_t);
  Unpoison(fence, sizeof(size_t));
  const size_t size = *reinterpret_cast<size_t*>(fence);
  Poison(fence, sizeof(size_t));
  Poison(room, size);
#endif
  Release(reinterpret_cast<SBlock*>(reinterpret_cast<uintptr_t>(room) & ~uintptr_t{kBlockSize - 1}));
}

void CObjectBlocks::Release(SBlock* block) {
  if (block->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  block->~SBlock();
#ifdef VOPA_POISON_BLOCKS
  Unpoison(block, kBlockSize);
#endif
  std::free(block);
  g_uLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

size_t CObjectBlocks::LiveBlocks() { return g_uLiveBlocks.load(std::memory_order_relaxed); }

}  // namespace ZQ
