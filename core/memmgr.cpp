// The kernel heap: first fit over an address-ordered free list with coalescing.
//
// Blocks carry an 8-byte header (next free block, size with the allocated bit). The link
// to the next free block is kept as a 32-bit offset from the heap base rather than as a
// pointer, so the header stays 8 bytes on a 64-bit host too and the heap figures (block
// sizes, free bytes) are the device's.
//
// Under AddressSanitizer everything in the region that the image may not touch is
// poisoned: free blocks, headers and the slack behind each allocation. A use after free
// or an overrun in image code is then reported where it happens.

#include "core/memmgr.h"

#include <FreeRTOS.h>
#include <core_cm33.h>
#include <task.h>

#include <cstdint>
#include <cstring>

#include "core/check.h"
#include "core/vexo_kernel.h"
#include "hal/vexo_hal_memory.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTRUM_HEAP_POISON 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KESTRUM_HEAP_POISON 1
#endif
#ifdef KESTRUM_HEAP_POISON
#include <sanitizer/asan_interface.h>
#endif

namespace {

struct BlockLink_t {
  uint32_t pxNextFreeBlock;  // offset of the next free block; kNoBlock while allocated
  uint32_t xBlockSize;       // whole block with header; top bit = allocated
};

constexpr uint32_t kHeaderSize = sizeof(BlockLink_t);
constexpr uint32_t kAlignment = 8;
constexpr uint32_t xBlockAllocatedBit = 0x80000000U;
constexpr uint32_t kMinimumSplit = kHeaderSize * 2;  // smallest free fragment: header + 8
constexpr uint32_t kNoBlock = 0xFFFFFFFFU;
constexpr uint32_t kStart = 0xFFFFFFFEU;  // stands for xStart in list walks

static_assert(kHeaderSize == 8);

// ---- Poisoning (no-ops without the sanitizer) ----

void poison(const void* at, size_t size) {
#ifdef KESTRUM_HEAP_POISON
  ASAN_POISON_MEMORY_REGION(at, size);
#else
  (void)at;
  (void)size;
#endif
}

void unpoison(const void* at, size_t size) {
#ifdef KESTRUM_HEAP_POISON
  ASAN_UNPOISON_MEMORY_REGION(at, size);
#else
  (void)at;
  (void)size;
#endif
}

// ---- Heap state ----

uint8_t* heap_base = nullptr;  // aligned start of the region
uint32_t heap_length = 0;      // bytes from heap_base to the end of the region
uint32_t pxEnd = 0;            // offset of the end marker
BlockLink_t xStart = {kNoBlock, 0};
size_t xFreeBytesRemaining = 0;
size_t xMinimumEverFreeBytesRemaining = 0;
const VexoHalMemoryRegion* heap_region = nullptr;

BlockLink_t load(uint32_t offset) {
  if (offset == kStart) return xStart;
  BlockLink_t header;
  uint8_t* at = heap_base + offset;
  unpoison(at, kHeaderSize);
  std::memcpy(&header, at, kHeaderSize);
  poison(at, kHeaderSize);
  return header;
}

void store(uint32_t offset, const BlockLink_t& header) {
  if (offset == kStart) {
    xStart = header;
    return;
  }
  uint8_t* at = heap_base + offset;
  unpoison(at, kHeaderSize);
  std::memcpy(at, &header, kHeaderSize);
  poison(at, kHeaderSize);
}

void set_next(uint32_t offset, uint32_t next) {
  BlockLink_t header = load(offset);
  header.pxNextFreeBlock = next;
  store(offset, header);
}

uint32_t offset_of_payload(const void* ptr) {
  return static_cast<uint32_t>(static_cast<const uint8_t*>(ptr) - heap_base) - kHeaderSize;
}

void* payload_of(uint32_t offset) { return heap_base + offset + kHeaderSize; }

// The block of a caller's pointer. A pointer that is not ours is refused before its
// "header" is read.
uint32_t block_of(const void* ptr) {
  const auto* bytes = static_cast<const uint8_t*>(ptr);
  vexo_assert(heap_base && bytes >= heap_base + kHeaderSize && bytes < heap_base + pxEnd);
  return offset_of_payload(ptr);
}

// Usable bytes of an allocated block (its payload).
size_t usable_size(const void* ptr) {
  return (load(block_of(ptr)).xBlockSize & ~xBlockAllocatedBit) - kHeaderSize;
}

// RAII: the heap runs with scheduling suspended, never with interrupts disabled.
struct SchedulerSuspended {
  SchedulerSuspended() { vTaskSuspendAll(); }
  ~SchedulerSuspended() { (void)xTaskResumeAll(); }
  SchedulerSuspended(const SchedulerSuspended&) = delete;
  SchedulerSuspended& operator=(const SchedulerSuspended&) = delete;
};

void insert_free_block(uint32_t block) {
  // The last free block below the new one (xStart when there is none).
  uint32_t before = kStart;
  for (uint32_t next = load(before).pxNextFreeBlock; next < block; next = load(next).pxNextFreeBlock) {
    before = next;
  }
  const uint32_t after = load(before).pxNextFreeBlock;
  BlockLink_t inserted = load(block);
  if (before != kStart) {
    const BlockLink_t below = load(before);
    if (before + below.xBlockSize == block) {  // grow the block below instead
      inserted.xBlockSize += below.xBlockSize;
      block = before;
    }
  }
  if (after != pxEnd && block + inserted.xBlockSize == after) {  // swallow the block above
    const BlockLink_t above = load(after);
    inserted.xBlockSize += above.xBlockSize;
    inserted.pxNextFreeBlock = above.pxNextFreeBlock;
  } else {
    inserted.pxNextFreeBlock = after;
  }
  store(block, inserted);
  if (block != before) set_next(before, block);
}

void heap_init() {
  heap_region = vexo_hal_memory_get_region(0);
  vexo_check(heap_region && heap_region->start && heap_region->size > 4 * kHeaderSize);
  const uintptr_t start = reinterpret_cast<uintptr_t>(heap_region->start);
  const uintptr_t aligned = (start + kAlignment - 1) & ~uintptr_t(kAlignment - 1);
  const uintptr_t end = start + heap_region->size;
  heap_base = reinterpret_cast<uint8_t*>(aligned);
  heap_length = static_cast<uint32_t>(end - aligned);
  poison(heap_base, heap_length);
  pxEnd = static_cast<uint32_t>(((end - kHeaderSize) & ~uintptr_t(kAlignment - 1)) - aligned);
  store(pxEnd, {kNoBlock, 0});
  store(0, {pxEnd, pxEnd});
  xStart = {0, 0};
  xFreeBytesRemaining = pxEnd;
  xMinimumEverFreeBytesRemaining = pxEnd;
}

// ---- Per-thread tracing ----
//
// Records are plain lists allocated from the heap itself; the depth counter keeps those
// allocations out of the records.

struct TraceEntry {
  TraceEntry* next;
  void* block;
  size_t size;
};

struct ThreadTrace {
  ThreadTrace* next;
  VexoThreadId thread;
  TraceEntry* entries;
};

ThreadTrace* memmgr_heap_thread_dict = nullptr;
uint32_t memmgr_heap_thread_trace_depth = 0;

void* allocate(size_t size);
void release(void* ptr);

struct TraceDepth {
  TraceDepth() { ++memmgr_heap_thread_trace_depth; }
  ~TraceDepth() { --memmgr_heap_thread_trace_depth; }
  TraceDepth(const TraceDepth&) = delete;
  TraceDepth& operator=(const TraceDepth&) = delete;
};

ThreadTrace** find_trace(VexoThreadId thread) {
  ThreadTrace** link = &memmgr_heap_thread_dict;
  while (*link && (*link)->thread != thread) link = &(*link)->next;
  return link;
}

VexoThreadId traced_thread() {
  if (memmgr_heap_thread_trace_depth != 0 || !memmgr_heap_thread_dict) return nullptr;
  if (xTaskGetSchedulerState() == taskSCHEDULER_NOT_STARTED) return nullptr;
  return xTaskGetCurrentTaskHandle();
}

void trace_allocation(void* block, size_t size) {
  VexoThreadId thread = traced_thread();
  if (!thread) return;
  TraceDepth depth;
  ThreadTrace* trace = *find_trace(thread);
  if (!trace) return;
  auto* entry = static_cast<TraceEntry*>(allocate(sizeof(TraceEntry)));
  *entry = {trace->entries, block, size};
  trace->entries = entry;
}

// A block leaves the record of whichever thread allocated it, whoever frees it: an entry
// left behind would count again once the block is handed out anew.
void trace_release(void* block) {
  if (memmgr_heap_thread_trace_depth != 0) return;
  TraceDepth depth;
  for (ThreadTrace* trace = memmgr_heap_thread_dict; trace; trace = trace->next) {
    for (TraceEntry** link = &trace->entries; *link; link = &(*link)->next) {
      if ((*link)->block == block) {
        TraceEntry* gone = *link;
        *link = gone->next;
        release(gone);
        return;
      }
    }
  }
}

// ---- Allocation and release ----

void* allocate(size_t size) {
  if (vexo_kernel_is_irq()) vexo_crash("memmgt in ISR");
  void* result = nullptr;
  {
    SchedulerSuspended suspended;
    if (!heap_base) heap_init();
    size_t wanted = 0;
    const bool valid = size != 0 && (size & xBlockAllocatedBit) == 0 &&
                       !__builtin_add_overflow(size, kHeaderSize + kAlignment - 1, &wanted);
    wanted &= ~size_t(kAlignment - 1);
    if (valid && wanted <= xFreeBytesRemaining) {
      uint32_t before = kStart;
      uint32_t block = xStart.pxNextFreeBlock;
      while (block != pxEnd && load(block).xBlockSize < wanted) {
        before = block;
        block = load(block).pxNextFreeBlock;
      }
      if (block != pxEnd) {
        BlockLink_t taken = load(block);
        set_next(before, taken.pxNextFreeBlock);
        if (taken.xBlockSize - wanted > kMinimumSplit) {
          const uint32_t rest = block + static_cast<uint32_t>(wanted);
          store(rest, {kNoBlock, taken.xBlockSize - static_cast<uint32_t>(wanted)});
          taken.xBlockSize = static_cast<uint32_t>(wanted);
          insert_free_block(rest);
        }
        xFreeBytesRemaining -= taken.xBlockSize;
        if (xFreeBytesRemaining < xMinimumEverFreeBytesRemaining) {
          xMinimumEverFreeBytesRemaining = xFreeBytesRemaining;
        }
        store(block, {kNoBlock, taken.xBlockSize | xBlockAllocatedBit});
        result = payload_of(block);
        trace_allocation(result, wanted);
      }
    }
  }
  if (!result) vexo_crash(size == 0 ? "malloc(0)" : "out of memory");
  if (reinterpret_cast<uintptr_t>(result) % kAlignment != 0) vexo_crash("FreeRTOS Assert");
  // The whole payload is zeroed, slack included: realloc copies the old block's usable
  // size, and a merged-away header may have left bytes in the slack.
  const size_t payload = usable_size(result);
  unpoison(result, payload);
  std::memset(result, 0, payload);
  poison(static_cast<uint8_t*>(result) + size, payload - size);
  return result;
}

void release(void* ptr) {
  if (vexo_kernel_is_irq()) vexo_crash("memmgt in ISR");
  if (!ptr) return;
  const uint32_t block = block_of(ptr);
  // Checked and marked free under the same exclusion: two threads freeing one pointer
  // must not both see it allocated.
  SchedulerSuspended suspended;
  BlockLink_t header = load(block);
  if ((header.xBlockSize & xBlockAllocatedBit) == 0 || header.pxNextFreeBlock != kNoBlock) {
    vexo_crash("FreeRTOS Assert");
  }
  header.xBlockSize &= ~xBlockAllocatedBit;
  vexo_assert(header.xBlockSize >= kHeaderSize);
  vexo_assert(header.xBlockSize - kHeaderSize < heap_region->size);
  store(block, header);
  xFreeBytesRemaining += header.xBlockSize;
  trace_release(ptr);
  const size_t payload = header.xBlockSize - kHeaderSize;
  unpoison(ptr, payload);
  std::memset(ptr, 0, payload);
  poison(ptr, payload);
  insert_free_block(block);
}

}  // namespace

extern "C" {

void* pvPortMalloc(size_t size) { return allocate(size); }
void vPortFree(void* ptr) { release(ptr); }

// On the simulated board these definitions are renamed to the image's entry points.
void* malloc(size_t size) { return allocate(size); }
void free(void* ptr) { release(ptr); }

void* calloc(size_t count, size_t size) {
  size_t total = 0;
  // An overflowing product is as good as exhausted memory.
  if (__builtin_mul_overflow(count, size, &total)) vexo_crash("out of memory");
  return allocate(total);
}

void* realloc(void* ptr, size_t size) {
  if (size == 0) {
    release(ptr);
    return nullptr;
  }
  void* grown = allocate(size);
  if (ptr) {
    const size_t old_size = usable_size(ptr);
    unpoison(ptr, old_size);  // the slack behind the old allocation is copied too
    std::memcpy(grown, ptr, old_size < size ? old_size : size);
    release(ptr);
  }
  return grown;
}

char* strdup(const char* text) {
  vexo_check(text);
  const size_t length = std::strlen(text);
  auto* copy = static_cast<char*>(allocate(length + 1));
  std::memcpy(copy, text, length);
  return copy;
}

void* memmgr_alloc_from_pool(size_t size) {
  void* pooled = vexo_hal_memory_alloc(size);
  return pooled ? pooled : allocate(size);
}

bool memmgr_heap_is_initialized(void) { return heap_base != nullptr; }

size_t xPortGetTotalHeapSize(void) {
  vexo_check(heap_region);
  return heap_region->size;
}

size_t xPortGetFreeHeapSize(void) { return xFreeBytesRemaining; }
size_t xPortGetMinimumEverFreeHeapSize(void) { return xMinimumEverFreeBytesRemaining; }

size_t memmgr_heap_get_max_free_block(void) {
  SchedulerSuspended suspended;
  size_t largest = 0;
  if (!heap_base) return 0;
  for (uint32_t block = xStart.pxNextFreeBlock; block != pxEnd; block = load(block).pxNextFreeBlock) {
    const size_t size = load(block).xBlockSize;
    if (size > largest) largest = size;
  }
  return largest;
}

size_t memmgr_heap_get_free_block_count(void) {
  SchedulerSuspended suspended;
  size_t count = 0;
  if (!heap_base) return 0;
  for (uint32_t block = xStart.pxNextFreeBlock; block != pxEnd; block = load(block).pxNextFreeBlock) ++count;
  return count;
}

void memmgr_heap_enable_thread_trace(VexoThreadId thread_id) {
  SchedulerSuspended suspended;
  TraceDepth depth;
  vexo_check(*find_trace(thread_id) == nullptr);
  auto* trace = static_cast<ThreadTrace*>(allocate(sizeof(ThreadTrace)));
  *trace = {memmgr_heap_thread_dict, thread_id, nullptr};
  memmgr_heap_thread_dict = trace;
}

void memmgr_heap_disable_thread_trace(VexoThreadId thread_id) {
  SchedulerSuspended suspended;
  TraceDepth depth;
  ThreadTrace** link = find_trace(thread_id);
  vexo_check(*link != nullptr);
  ThreadTrace* trace = *link;
  *link = trace->next;
  while (trace->entries) {
    TraceEntry* entry = trace->entries;
    trace->entries = entry->next;
    release(entry);
  }
  release(trace);
}

size_t memmgr_heap_get_thread_memory(VexoThreadId thread_id) {
  SchedulerSuspended suspended;
  TraceDepth depth;
  const ThreadTrace* trace = *find_trace(thread_id);
  if (!trace) return SIZE_MAX;
  size_t total = 0;
  for (const TraceEntry* entry = trace->entries; entry; entry = entry->next) {
    const BlockLink_t header = load(offset_of_payload(entry->block));
    // Blocks another thread has released since no longer count.
    if ((header.xBlockSize & xBlockAllocatedBit) && header.pxNextFreeBlock == kNoBlock) {
      total += entry->size;
    }
  }
  return total;
}

}  // extern "C"
