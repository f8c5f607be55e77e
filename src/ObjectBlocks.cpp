#include "ObjectBlocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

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
void Poison(void*, size_t) {}
void Unpoison(void*, size_t) {}
#endif

size_t AlignUp(size_t n, size_t align) { return (n + align - 1) & ~(align - 1); }

// A block aligned to its size. The heap serves that alignment with a
// mapping of twice the size for a large block and keeps the unused half,
// which a 32-bit process cannot spare: a large block is mapped over-size,
// and what lies outside its aligned part is unmapped at once.
void* MapAligned(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = bytes + bytes - page;
  void* mapped = mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  u8* first = static_cast<u8*>(mapped);
  u8* aligned = reinterpret_cast<u8*>(AlignUp(reinterpret_cast<uintptr_t>(first), bytes));
  if (aligned != first) munmap(first, static_cast<size_t>(aligned - first));
  u8* end = first + span;
  if (aligned + bytes != end) munmap(aligned + bytes, static_cast<size_t>(end - (aligned + bytes)));
  return aligned;
}

void* AllocateBlock(size_t bytes) {
  if (bytes == CObjectBlocks::kLargeBlock) return MapAligned(bytes);
  void* memory = nullptr;
  if (posix_memalign(&memory, bytes, bytes) != 0) throw std::bad_alloc();
  return memory;
}

void FreeBlock(void* memory, size_t bytes) {
  if (bytes == CObjectBlocks::kLargeBlock) {
    munmap(memory, bytes);
  } else {
    std::free(memory);
  }
}
}  // namespace

void* CObjectBlocks::Allocate(size_t size, size_t align) {
  // Anything large or oddly aligned is left to the heap.
  if (size > kSegment / 16 || align > alignof(std::max_align_t) || (align & (align - 1)) != 0) return nullptr;
  size_t at = AlignUp(m_uUsed + kFence, align);
  if (!m_pSegment || at + size > kSegment) {
    if (m_pSegment && m_pBlockEnd - m_pSegment > static_cast<std::ptrdiff_t>(kSegment)) {
      StartSegment(m_pSegment + kSegment);
    } else {
      NewBlock();
    }
    at = AlignUp(m_uUsed + kFence, align);
  }
  m_uUsed = at + size;
  m_pBlock->live.fetch_add(1, std::memory_order_relaxed);
  u8* room = m_pSegment + at;
  if (kFence) {
    u8* fence = room - sizeof(size_t);
    Unpoison(fence, sizeof(size_t));
    std::memcpy(fence, &size, sizeof(size_t));
    Poison(fence, sizeof(size_t));
    Unpoison(room, size);
  }
  return room;
}

void CObjectBlocks::NewBlock() {
  LetGo();
  const size_t bytes = m_uMade < kSmallBytes ? kSegment : kLargeBlock;
  void* memory = AllocateBlock(bytes);
#ifdef MADV_HUGEPAGE
  // Advice only: where huge pages are off this changes nothing.
  if (bytes == kLargeBlock) madvise(memory, bytes, MADV_HUGEPAGE);
#endif
  m_uMade += bytes;
  g_uLiveBlocks.fetch_add(1, std::memory_order_relaxed);
  u8* base = static_cast<u8*>(memory);
  Poison(base, bytes);
  Unpoison(base + sizeof(SBlock*), sizeof(SBlock));
  m_pBlock = new (base + sizeof(SBlock*)) SBlock{{1}, bytes};
  m_pBlockEnd = base + bytes;
  StartSegment(base);
  m_uUsed = sizeof(SBlock*) + sizeof(SBlock);
}

void CObjectBlocks::StartSegment(u8* segment) {
  Unpoison(segment, sizeof(SBlock*));
  std::memcpy(segment, &m_pBlock, sizeof(SBlock*));
  m_pSegment = segment;
  m_uUsed = sizeof(SBlock*);
}

void CObjectBlocks::LetGo() {
  if (m_pBlock) Release(m_pBlock);
  m_pBlock = nullptr;
  m_pSegment = nullptr;
  m_pBlockEnd = nullptr;
  m_uUsed = 0;
}

void CObjectBlocks::Close() {
  LetGo();
  m_uMade = 0;
}

void CObjectBlocks::Free(void* room) {
  if (kFence) {
    u8* fence = static_cast<u8*>(room) - sizeof(size_t);
    Unpoison(fence, sizeof(size_t));
    size_t size;
    std::memcpy(&size, fence, sizeof(size_t));
    Poison(fence, sizeof(size_t));
    Poison(room, size);
  }
  SBlock* block;
  const auto segment = reinterpret_cast<uintptr_t>(room) & ~uintptr_t{kSegment - 1};
  std::memcpy(&block, reinterpret_cast<const void*>(segment), sizeof(SBlock*));
  Release(block);
}

void CObjectBlocks::Release(SBlock* block) {
  if (block->live.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  const size_t bytes = block->bytes;
  u8* base = reinterpret_cast<u8*>(block) - sizeof(SBlock*);
  block->~SBlock();
  Unpoison(base, bytes);
  FreeBlock(base, bytes);
  g_uLiveBlocks.fetch_sub(1, std::memory_order_relaxed);
}

size_t CObjectBlocks::LiveBlocks() { return g_uLiveBlocks.load(std::memory_order_relaxed); }

}  // namespace ZQ
