#include "platform/KeptImages.h"

#include <gtest/gtest.h>

using namespace lanternfly::platform;

// A producer hands each image on and draws into it again once nobody else
// holds it; after a burst that held them all, the ones nobody holds go, and
// never one from under its holder.
TEST(KeptImages, ReusesFreeImagesAndLetsThoseNobodyHoldsGoAfterABurst) {
  KeptImages kept(3);
  const PixelRect box{2, 2, 4, 4};
  // A burst: every image still held downstream.
  std::shared_ptr<Image> held[4];
  for (auto& image : held) {
    image = kept.take(16, 16, box);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->heldArea(), box);
  }
  EXPECT_EQ(kept.keptCount(), 3u); // the fourth was fresh and not kept
  const Image* second = held[1].get();
  held[1].reset(), held[2].reset(), held[3].reset();
  // Free again, an image is drawn into anew for the next box.
  std::shared_ptr<Image> next = kept.take(16, 16, {0, 0, 8, 8});
  EXPECT_EQ(next.get(), second);
  EXPECT_EQ(next->heldArea(), (PixelRect{0, 0, 8, 8}));
  // The burst over: the one nobody holds goes; the held ones stay.
  kept.releaseUnheld();
  EXPECT_EQ(kept.keptCount(), 2u);
  held[0].reset(), next.reset();
  kept.releaseUnheld();
  EXPECT_EQ(kept.keptCount(), 0u);
  // A free image of another size is never handed out for this one.
  kept.take(16, 16, box);
  EXPECT_EQ(kept.take(32, 16, box)->width, 32);
}
