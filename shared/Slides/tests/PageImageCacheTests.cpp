#include "shared/Slides/PageImageCache.h"

#include <gtest/gtest.h>

using lanternfly::PageImageCache;
using lanternfly::platform::ImageRef;
using lanternfly::platform::makeImage;

namespace {
ImageRef image100Bytes() { return makeImage(5, 5); }
} // namespace

TEST(PageImageCache, EvictsTheLeastRecentlyUsedPagesBeyondItsByteBudget) {
  PageImageCache cache(300);
  ImageRef page0 = image100Bytes();
  cache.insert(0, page0);
  cache.insert(1, image100Bytes());
  cache.insert(2, image100Bytes());
  EXPECT_EQ(cache.bytes(), 300u);
  EXPECT_EQ(cache.find(0), page0); // 0 is now the most recently used
  cache.insert(3, image100Bytes());
  EXPECT_TRUE(cache.contains(0));
  EXPECT_FALSE(cache.contains(1));
  EXPECT_TRUE(cache.contains(2));
  EXPECT_TRUE(cache.contains(3));
  EXPECT_EQ(cache.bytes(), 300u);
  EXPECT_EQ(cache.find(1), nullptr);

  cache.insert(2, makeImage(10, 5)); // replacing an entry counts its new size
  EXPECT_EQ(cache.count(), 2u);
  EXPECT_EQ(cache.bytes(), 300u);
}

TEST(PageImageCache, KeepsAnImageLargerThanTheBudgetUntilTheNextInsertion) {
  PageImageCache cache(150);
  cache.insert(0, image100Bytes());
  cache.insert(1, makeImage(20, 20));
  EXPECT_FALSE(cache.contains(0));
  EXPECT_TRUE(cache.contains(1));
  EXPECT_EQ(cache.bytes(), 1600u);
  cache.insert(2, image100Bytes());
  EXPECT_FALSE(cache.contains(1));
  EXPECT_EQ(cache.bytes(), 100u);
}
