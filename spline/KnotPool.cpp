#include "spline/KnotPool.h"

#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <thread>

namespace wq {

struct SlotPool::Block {
  Block* prev = nullptr;  // in partial_
  Block* next = nullptr;
  void* freeList = nullptr;  // freed slots; each holds the next one
  std::size_t live = 0;
  std::size_t bumped = 0;  // slots handed out by bumping so far
  bool inPartial = false;
};

struct SlotPool::Lock {
  explicit Lock(std::atomic_flag& f) : flag(f) {
    while (flag.test_and_set(std::memory_order_acquire)) std::this_thread::yield();
  }
  ~Lock() { flag.clear(std::memory_order_release); }
  std::atomic_flag& flag;
};

namespace {
constexpr std::size_t roundUp(std::size_t n, std::size_t to) { return (n + to - 1) / to * to; }
}  // namespace

SlotPool::SlotPool(std::size_t slotBytes)
    : slotBytes_(roundUp(slotBytes < sizeof(void*) ? sizeof(void*) : slotBytes, alignof(std::max_align_t) / 2)),
      firstSlot_(roundUp(sizeof(Block), alignof(std::max_align_t))),
      slotsPerBlock_((kBlockBytes - firstSlot_) / slotBytes_) {}

SlotPool::~SlotPool() {
  // Only blocks still in the lists are known here; slots still live are the
  // owner's to have freed.
  for (Block* b : {current_, partial_}) {
    while (b) {
      Block* next = b == current_ ? nullptr : b->next;
      std::free(b);
      b = next;
    }
  }
}

std::size_t SlotPool::blockCount() const {
  Lock lock(busy_);
  return blocks_;
}

void SlotPool::unlinkPartial(Block* b) {
  if (b->prev)
    b->prev->next = b->next;
  else
    partial_ = b->next;
  if (b->next) b->next->prev = b->prev;
  b->prev = b->next = nullptr;
  b->inPartial = false;
}

void SlotPool::pushPartial(Block* b) {
  b->prev = nullptr;
  b->next = partial_;
  if (partial_) partial_->prev = b;
  partial_ = b;
  b->inPartial = true;
}

void* SlotPool::allocate() {
  if (slotsPerBlock_ == 0) return nullptr;
  Lock lock(busy_);
  Block* b = current_;
  if (!b || (!b->freeList && b->bumped == slotsPerBlock_)) {
    // The block being filled is full: it leaves every list until one of
    // its slots is freed.
    if (partial_) {
      b = partial_;
      unlinkPartial(b);
    } else {
      void* memory = std::aligned_alloc(kBlockBytes, kBlockBytes);
      if (!memory) return nullptr;
      b = new (memory) Block();
      ++blocks_;
    }
    current_ = b;
  }
  ++b->live;
  if (void* p = b->freeList) {
    b->freeList = *static_cast<void**>(p);
    return p;
  }
  return reinterpret_cast<char*>(b) + firstSlot_ + slotBytes_ * b->bumped++;
}

void SlotPool::free(void* p) noexcept {
  if (!p) return;
  Block* b = reinterpret_cast<Block*>(reinterpret_cast<std::uintptr_t>(p) & ~(std::uintptr_t(kBlockBytes) - 1));
  Lock lock(busy_);
  *static_cast<void**>(p) = b->freeList;
  b->freeList = p;
  --b->live;
  if (b == current_) return;
  if (b->live == 0) {
    if (b->inPartial) unlinkPartial(b);
    b->~Block();
    std::free(b);
    --blocks_;
  } else if (!b->inPartial) {
    pushPartial(b);
  }
}

}  // namespace wq
