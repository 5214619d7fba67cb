#include "shared/Slides/PageImageCache.h"

#include <cstdint>
#include <cstring>
#include <random>
#include <string>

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

namespace {

// A 1024 x 576 slide (2.4 MB): a flat background with a few bars of text
// colour, which pack to a small fraction of their size.
ImageRef flatSlide(uint32_t background, int width = 1024, int height = 576) {
  auto image = lanternfly::platform::makeImageToOverwrite(width, height);
  for (int y = 0; y < image->height; ++y) {
    for (int x = 0; x < image->width; ++x) {
      const uint32_t pixel = (y / 40) % 3 == 1 && x % 50 < 30 ? 0xff202020u : background;
      std::memcpy(image->bgra.data() + image->stride * size_t(y) + 4 * size_t(x), &pixel, 4);
    }
  }
  image->premultiplied = true;
  image->drawnArea = lanternfly::platform::PixelRect{0, 0, width, height};
  return image;
}

// The same size of noise, which does not pack.
ImageRef photograph() {
  auto image = lanternfly::platform::makeImageToOverwrite(1024, 576);
  std::mt19937 random(7);
  for (uint8_t& byte : image->bgra)
    byte = static_cast<uint8_t>(random());
  return image;
}

void expectSameImage(const ImageRef& got, const ImageRef& want, const char* what) {
  ASSERT_TRUE(got) << what;
  EXPECT_EQ(got->identity, want->identity) << what;
  EXPECT_EQ(got->generation, want->generation) << what;
  EXPECT_EQ(got->width, want->width) << what;
  EXPECT_EQ(got->height, want->height) << what;
  EXPECT_EQ(got->stride, want->stride) << what;
  EXPECT_EQ(got->premultiplied, want->premultiplied) << what;
  EXPECT_EQ(got->drawnArea, want->drawnArea) << what;
  EXPECT_TRUE(got->bgra == want->bgra) << what << ": the pixels differ";
}

} // namespace

TEST(PageImageCache, KeepsThePageShownWholeAndPacksTheOthersWherePackingPays) {
  struct Case {
    const char* what;
    ImageRef page;
    bool packs;
  } cases[] = {
      {"a slide of flat colour", flatSlide(0xff3060a0u), true},
      {"a photograph", photograph(), false},
      {"a page too small to be worth it", makeImage(100, 100), false},
  };
  for (const Case& c : cases) {
    PageImageCache cache(size_t{64} << 20, PageImageCache::Keep::packed);
    cache.insert(0, c.page);
    EXPECT_EQ(cache.packedCount(), 0u) << c.what << ": the page shown stays whole";
    const ImageRef next = flatSlide(0xff000000u);
    cache.insert(1, next);
    EXPECT_EQ(cache.packedCount(), c.packs ? 1u : 0u) << c.what;
    if (c.packs) {
      EXPECT_LT(cache.bytes(), next->bgra.size() + c.page->bgra.size() / 10) << c.what;
    }
    // Turning back gives the same picture, whole, and packs the page left.
    expectSameImage(cache.find(0), c.page, c.what);
    EXPECT_EQ(cache.find(0), cache.find(0)) << c.what << ": unpacked once, then kept whole while shown";
    EXPECT_EQ(cache.packedCount(), 1u) << c.what;
    expectSameImage(cache.find(1), next, c.what);
  }
}

TEST(PageImageCache, CountsPackedPagesAgainstItsBudget) {
  const ImageRef shown = flatSlide(0xffffffffu);
  const size_t packedSize = PageImageCache::pack(*flatSlide(0xff000001u), SIZE_MAX)->bytes();
  // Room for the page shown and three packed pages, not four.
  PageImageCache cache(shown->bgra.size() + 3 * packedSize + packedSize / 2, PageImageCache::Keep::packed);
  for (int index = 0; index < 5; ++index) {
    cache.insert(index, flatSlide(0xff000001u + uint32_t(index)));
  }
  cache.insert(5, shown);
  EXPECT_EQ(cache.count(), 4u);
  EXPECT_EQ(cache.packedCount(), 3u);
  EXPECT_EQ(cache.bytes(), shown->bgra.size() + 3 * packedSize);
  EXPECT_FALSE(cache.contains(1));
  EXPECT_TRUE(cache.contains(2));
  EXPECT_LE(cache.bytes(), cache.byteBudget());
}

TEST(PageImageCache, UnpacksIntoTheBufferOfAPageLetGo) {
  // Pages 0 and 2 are the same size, page 1 smaller, page 3 larger.
  const ImageRef pages[] = {flatSlide(0xff101010u), flatSlide(0xff202020u, 800, 450), flatSlide(0xff303030u),
                            flatSlide(0xff404040u, 1280, 720)};
  PageImageCache cache(size_t{64} << 20, PageImageCache::Keep::packed);
  for (int index = 0; index < 4; ++index) {
    cache.insert(index, pages[index]);
  }
  cache.insert(4, flatSlide(0xffffffffu)); // packs page 3
  enum class Buffer { fresh, reused, either };
  struct Turn {
    int index;
    Buffer buffer; // the one the page turned from before held, or another
  } turns[] = {
      {0, Buffer::fresh},  // no page let go yet
      {2, Buffer::fresh},  // page 0 is still held
      {0, Buffer::reused}, // page 0's first buffer: the same size
      {1, Buffer::reused}, // page 2's: larger than it needs
      {3, Buffer::either}, // page 0's is too small: a new one (the system may map it at the same place)
  };
  ImageRef held;
  const uint8_t* spare = nullptr;
  for (const Turn& turn : turns) {
    const std::string what = "page " + std::to_string(turn.index);
    ImageRef shown = cache.find(turn.index);
    expectSameImage(shown, pages[turn.index], what.c_str());
    if (turn.buffer != Buffer::either) {
      EXPECT_EQ(shown->bgra.data() == spare, turn.buffer == Buffer::reused) << what;
    }
    EXPECT_EQ(cache.spareCount(), 0u) << what;
    // The page turned from before is let go once this one shows.
    spare = held ? held->bgra.data() : nullptr;
    held = shown;
  }
  {
    ImageRef a = cache.find(0), b = cache.find(1);
    cache.find(2); // a and b are let go together
  }
  EXPECT_EQ(cache.spareCount(), PageImageCache::spareBuffers) << "no more are kept than that";

  // Once released, a page let go is freed too, until pages turn again.
  ImageRef shown = cache.find(3);
  cache.releaseSpares();
  EXPECT_EQ(cache.spareCount(), 0u);
  cache.insert(5, flatSlide(0xff505050u));
  shown.reset();
  EXPECT_EQ(cache.spareCount(), 0u) << "let go after the release";
  shown = cache.find(3);
  cache.find(0);
  shown.reset();
  EXPECT_EQ(cache.spareCount(), 1u) << "let go once pages turn again";
}

TEST(PageImageCache, AnImageMayOutliveItsCache) {
  ImageRef outliving;
  {
    PageImageCache cache(size_t{64} << 20, PageImageCache::Keep::packed);
    cache.insert(0, flatSlide(0xff101010u));
    cache.insert(1, flatSlide(0xff202020u));
    outliving = cache.find(0);
  }
  EXPECT_EQ(outliving->pixel(0, 0)[0], 0x10);
  outliving.reset(); // its buffer is freed, not handed to the cache gone
}
