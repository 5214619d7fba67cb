#include "platform/PixelBufferPool.h"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(PixelBufferPool, HandsOutAtMostCapacityAndReusesReturnedBuffers) {
  PixelBufferPool pool(64, 32, 2);
  PixelBufferRef a = pool.acquire();
  PixelBufferRef b = pool.acquire();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->width(), 64);
  EXPECT_EQ(a->height(), 32);
  EXPECT_GE(a->stride(), 64u * 4);
  EXPECT_EQ(pool.acquire(), nullptr);
  EXPECT_EQ(pool.buffersOut(), 2u);

  PixelBuffer* first = a.get();
  a.reset();
  EXPECT_EQ(pool.buffersOut(), 1u);
  PixelBufferRef again = pool.acquire();
  EXPECT_EQ(again.get(), first);
}

TEST(PixelBufferPool, BuffersOutliveThePoolAndReturnFromOtherThreads) {
  PixelBufferRef survivor;
  {
    PixelBufferPool pool(8, 8, 4);
    std::vector<PixelBufferRef> taken;
    for (int i = 0; i < 3; ++i) taken.push_back(pool.acquire());
    std::thread releaser([moved = std::move(taken)]() mutable { moved.clear(); });
    releaser.join();
    EXPECT_EQ(pool.buffersOut(), 0u);
    survivor = pool.acquire();
  }
  survivor->fill(1, 2, 3, 4);
  EXPECT_EQ(survivor->row(7)[4 * 7 + 3], 4);
  survivor.reset(); // freed, not returned to the destroyed pool (ASan checks)
}

TEST(PixelBufferPool, ReleasingIdleBuffersKeepsThoseOutAndTheCapacity) {
  PixelBufferPool pool(16, 16, 3);
  PixelBufferRef kept = pool.acquire();
  pool.acquire().reset();
  pool.acquire().reset();
  EXPECT_EQ(pool.buffersIdle(), 1u);
  pool.releaseIdle();
  EXPECT_EQ(pool.buffersIdle(), 0u);
  EXPECT_EQ(pool.buffersOut(), 1u);
  kept->fill(9, 9, 9, 9); // still usable, and it comes back to the pool
  kept.reset();
  EXPECT_EQ(pool.buffersIdle(), 1u);
  std::vector<PixelBufferRef> all;
  for (int i = 0; i < 4; ++i) {
    all.push_back(pool.acquire());
  }
  EXPECT_EQ(all[3], nullptr) << "still at most the capacity";
  EXPECT_TRUE(all[0] && all[1] && all[2]);
}

TEST(PixelBufferPool, BuffersABurstMadeAreFreedOnceTheSteadyFlowLeavesThemIdle) {
  PixelBufferPool pool(16, 16, 3);
  {
    std::vector<PixelBufferRef> burst;
    for (int i = 0; i < 3; ++i) {
      burst.push_back(pool.acquire());
    }
  }
  EXPECT_EQ(pool.buffersIdle(), 3u);
  // One frame at a time: the burst's extra buffers are not freed at once,
  // but after a while they are, and the flow's own buffer stays.
  int frames = 0;
  for (; frames < 1000 && pool.buffersIdle() > 1; ++frames) {
    pool.acquire().reset();
  }
  EXPECT_GT(frames, 30) << "freed only after being left idle a while";
  EXPECT_EQ(pool.buffersIdle(), 1u);
  for (int i = 0; i < 100; ++i) {
    pool.acquire().reset();
  }
  EXPECT_EQ(pool.buffersIdle(), 1u);
  std::vector<PixelBufferRef> again;
  for (int i = 0; i < 3; ++i) {
    again.push_back(pool.acquire());
  }
  EXPECT_TRUE(again[0] && again[1] && again[2]) << "a new burst gets the whole capacity";
}
