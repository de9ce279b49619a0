#include <gtest/gtest.h>

#include <QVector>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "spline/Knot.h"
#include "spline/KnotPool.h"

namespace {

// Slots are distinct, aligned, writable over their whole size, reused after
// being freed, and a block goes back once none of its taken is live (except
// the block being filled).
TEST(SlotPool, SlotsAreDistinctReusedAndBlocksGoBack) {
  wq::SlotPool pool(sizeof(Knot));
  const std::size_t perBlock = pool.slotsPerBlock();
  ASSERT_GT(perBlock, 100u);
  std::vector<void*> taken;
  for (std::size_t i = 0; i < perBlock * 6; ++i) {
    void* p = pool.allocate();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % alignof(Knot), 0u);
    std::memset(p, int(i & 0xff), pool.slotBytes());
    taken.push_back(p);
  }
  EXPECT_EQ(std::set<void*>(taken.begin(), taken.end()).size(), taken.size());
  EXPECT_EQ(pool.blockCount(), 6u);
  // Every slot keeps what was written into it.
  for (std::size_t i = 0; i < taken.size(); ++i)
    EXPECT_EQ(static_cast<unsigned char*>(taken[i])[pool.slotBytes() - 1], (i & 0xff)) << i;

  std::mt19937 random(7);
  std::shuffle(taken.begin(), taken.end(), random);
  const std::vector<void*> freed(taken.begin(), taken.begin() + long(taken.size() / 2));
  taken.erase(taken.begin(), taken.begin() + long(taken.size() / 2));
  for (void* p : freed) pool.free(p);
  // Freed taken come back before any new block is taken.
  const std::size_t blocks = pool.blockCount();
  const std::set<void*> freedSet(freed.begin(), freed.end());
  for (std::size_t i = 0; i < freed.size(); ++i) {
    void* p = pool.allocate();
    EXPECT_TRUE(freedSet.count(p)) << i;
    taken.push_back(p);
  }
  EXPECT_EQ(pool.blockCount(), blocks);

  for (void* p : taken) pool.free(p);
  EXPECT_LE(pool.blockCount(), 1u);
}

TEST(SlotPool, ThreadsAllocateAndFreeTogether) {
  wq::SlotPool pool(40);
  std::vector<std::thread> threads;
  std::vector<std::vector<void*>> kept(4);
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&pool, &kept, t] {
      std::vector<void*> mine;
      for (int i = 0; i < 20000; ++i) {
        void* p = pool.allocate();
        std::memset(p, t, 40);
        mine.push_back(p);
        if (i % 3 == 2) {
          pool.free(mine[mine.size() - 2]);
          mine.erase(mine.end() - 2);
        }
      }
      kept[std::size_t(t)] = mine;
    });
  for (std::thread& t : threads) t.join();
  std::set<void*> all;
  for (int t = 0; t < 4; ++t)
    for (void* p : kept[std::size_t(t)]) {
      EXPECT_EQ(*static_cast<unsigned char*>(p), t);
      all.insert(p);
    }
  EXPECT_EQ(all.size(), 4u * kept[0].size());
  // Freed from another thread than the one that took them.
  for (int t = 0; t < 4; ++t) {
    std::thread([&pool, &kept, t] {
      for (void* p : kept[std::size_t(3 - t)]) pool.free(p);
    }).join();
  }
  EXPECT_LE(pool.blockCount(), 1u);
}

// Knots by new and delete and by value in containers go through the same
// class: one of each keeps its fields.
TEST(SlotPool, KnotsByNewAndInContainers) {
  std::vector<Knot*> knots;
  for (int i = 0; i < 3000; ++i) knots.push_back(new Knot(Point3d(i, 2 * i, 0), 0.5, 0));
  for (int i = 0; i < 3000; i += 2) {
    delete knots[std::size_t(i)];
    knots[std::size_t(i)] = new Knot(*knots[std::size_t(i + 1)]);
  }
  for (int i = 0; i < 3000; ++i) {
    const int expect = i % 2 == 0 ? i + 1 : i;
    EXPECT_EQ(knots[std::size_t(i)]->point.x, expect);
    EXPECT_EQ(knots[std::size_t(i)]->point.y, 2.0 * expect);
  }
  for (Knot* k : knots) delete k;
  QVector<Knot> byValue(5, Knot(KnotType::Smooth));
  byValue.append(Knot(Point3d(1, 2, 3), 0.0, 0));
  EXPECT_EQ(byValue.last().point.z, 3.0);
  EXPECT_EQ(byValue.first().type, int(KnotType::Smooth));
}

}  // namespace
