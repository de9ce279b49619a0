#pragma once
// Fixed-size slots carved from aligned blocks, for objects that come and go
// by the hundred thousand (the knots of a loaded shape).  One malloc per
// knot cost more than reading the knot from its file; a slot costs a pointer
// bump or a free-list pop, and no per-object header.
//
// A slot's block is found from its address (blocks are aligned to their
// size).  A block that has no live slot left goes back to malloc, unless it
// is the block being filled, so a freed shape gives its memory back.  Every
// call takes a short spin lock: any thread may allocate or free.
#include <atomic>
#include <cstddef>

namespace wq {

class SlotPool {
 public:
  static constexpr std::size_t kBlockBytes = std::size_t(1) << 16;

  explicit SlotPool(std::size_t slotBytes);
  ~SlotPool();
  SlotPool(const SlotPool&) = delete;
  SlotPool& operator=(const SlotPool&) = delete;

  // Null when malloc has no block to give.
  void* allocate();
  void free(void* p) noexcept;

  std::size_t slotBytes() const { return slotBytes_; }
  std::size_t slotsPerBlock() const { return slotsPerBlock_; }
  // Blocks held now (for tests).
  std::size_t blockCount() const;

 private:
  struct Block;
  struct Lock;

  void unlinkPartial(Block* b);
  void pushPartial(Block* b);

  std::size_t slotBytes_;
  std::size_t firstSlot_;  // offset of slot 0 in a block
  std::size_t slotsPerBlock_;
  Block* current_ = nullptr;  // the block being bumped into
  Block* partial_ = nullptr;  // other blocks with free slots
  std::size_t blocks_ = 0;
  mutable std::atomic_flag busy_ = ATOMIC_FLAG_INIT;
};

}  // namespace wq
