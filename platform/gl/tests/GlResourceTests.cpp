/*
 * Runs render targets and the image texture cache against a real GL context and checks the pixels
 * read back. The fixture builds images whose channels encode column, row and generation, so a
 * wrong stride or a stale upload shows up as a wrong number. The cache tests also follow upload
 * counts and held entries, since a needless upload would leave the pixels right.
 */
#include <GLES3/gl32.h>

#include <gtest/gtest.h>

#include <vector>

#include "platform/ImageRef.h"
#include "platform/gl/ImageTextureCache.h"
#include "platform/gl/RenderTarget.h"
#include "platform/gl/tests/GlTestSupport.h"

using namespace lanternfly::platform;
using lanternfly::testing::Bgra;
using lanternfly::testing::near;
using lanternfly::testing::pixelAt;

namespace {

class GlResources : public lanternfly::testing::GlContextTest {
protected:
  // Reads a texture back through a temporary framebuffer.
  static std::unique_ptr<PixelBuffer> readTexture(const BgraTexture& texture) {
    GlFramebuffer fbo = GlFramebuffer::generate();
    glBindFramebuffer(GL_FRAMEBUFFER, fbo.get());
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture.name(), 0);
    auto out = std::make_unique<PixelBuffer>(texture.width(), texture.height());
    // Row length is context state counted in pixels; it is put back to 0 below so that later reads
    // take their row length from the width again.
    glPixelStorei(GL_PACK_ROW_LENGTH, static_cast<GLint>(out->stride() / 4));
    glReadPixels(0, 0, texture.width(), texture.height(), GL_BGRA_EXT, GL_UNSIGNED_BYTE, out->data());
    glPixelStorei(GL_PACK_ROW_LENGTH, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    return out;
  }

  // Pixel (x, y) gets blue x * 10, green y * 10 and the generation as red: (4, 2) of generation 1
  // reads {40, 20, 1, 255}. `stride` is in bytes and must be at least 4 * width, or rows would
  // overwrite each other.
  static ImageRef gradientImage(uint64_t identity, uint64_t generation, int width, int height, size_t stride) {
    auto image = makeImage(width, height);
    image->identity = identity;
    image->generation = generation;
    image->stride = stride;
    image->bgra.assign(stride * static_cast<size_t>(height), 0xEE); // padding stays 0xEE
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        uint8_t* p = image->bgra.data() + stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
        p[0] = static_cast<uint8_t>(x * 10);
        p[1] = static_cast<uint8_t>(y * 10);
        p[2] = static_cast<uint8_t>(generation);
        p[3] = 255;
      }
    }
    return image;
  }

  std::shared_ptr<GpuContext> context_;
};

} // namespace

TEST_F(GlResources, ReadbackIsBgraWithFramebufferRowZeroFirst) {
  RenderTarget target = RenderTarget::create(16, 8);
  ASSERT_TRUE(target);
  target.bindForDrawing();
  glClearColor(0.0f, 0.0f, 1.0f, 1.0f); // blue
  glClear(GL_COLOR_BUFFER_BIT);
  glEnable(GL_SCISSOR_TEST);
  // A clear obeys the scissor box, so two rows at one end differ from the rest and show which end
  // comes out as row 0.
  glScissor(0, 0, 16, 2); // framebuffer rows 0 and 1
  glClearColor(1.0f, 0.5f, 0.0f, 1.0f);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);

  PixelBuffer out(16, 8, 128); // a stride wider than the rows
  ASSERT_TRUE(target.readInto(out));
  // The clear colour 1.0, 0.5, 0.0 becomes 0, about 128, 255 in BGRA order; the default tolerance
  // of 2 absorbs how 127.5 is rounded.
  EXPECT_TRUE(near(pixelAt(out, 3, 0), {0, 128, 255, 255}));
  EXPECT_TRUE(near(pixelAt(out, 15, 1), {0, 128, 255, 255}));
  EXPECT_TRUE(near(pixelAt(out, 0, 2), {255, 0, 0, 255}));
  EXPECT_TRUE(near(pixelAt(out, 15, 7), {255, 0, 0, 255}));

  PixelBuffer wrongSize(16, 9);
  EXPECT_FALSE(target.readInto(wrongSize));
}

TEST_F(GlResources, CacheUploadsOncePerGenerationHonouringTheStride) {
  ImageTextureCache cache;
  // Five pixels take 20 bytes, so a stride of 32 leaves 12 bytes of 0xEE after each row; reading
  // those as pixels would fail the exact comparisons below.
  ImageRef first = gradientImage(7, 1, 5, 3, 32);
  const BgraTexture* texture = cache.textureFor(first);
  ASSERT_NE(texture, nullptr);
  auto seen = readTexture(*texture);
  EXPECT_TRUE(near(pixelAt(*seen, 4, 2), {40, 20, 1, 255}, 0));
  EXPECT_TRUE(near(pixelAt(*seen, 0, 0), {0, 0, 1, 255}, 0));

  EXPECT_EQ(cache.textureFor(first), texture);
  EXPECT_EQ(cache.textureFor(gradientImage(7, 1, 5, 3, 32)), texture) << "same identity and generation";
  EXPECT_EQ(cache.uploadCount(), 1u);

  // The new generation also comes with tight rows of 20 bytes, so the stride has to be taken from
  // each image, not remembered per identity.
  const BgraTexture* second = cache.textureFor(gradientImage(7, 2, 5, 3, 20));
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(cache.uploadCount(), 2u);
  EXPECT_TRUE(near(pixelAt(*readTexture(*second), 4, 2), {40, 20, 2, 255}, 0));

  const BgraTexture* resized = cache.textureFor(gradientImage(7, 3, 9, 4, 36));
  ASSERT_NE(resized, nullptr);
  EXPECT_EQ(resized->width(), 9);
  EXPECT_EQ(cache.size(), 1u);
}

TEST_F(GlResources, CacheRefusesUnusableImagesAndDropsIdleTextures) {
  ImageTextureCache cache(2);
  EXPECT_EQ(cache.textureFor(nullptr), nullptr);
  auto odd = std::const_pointer_cast<Image>(gradientImage(1, 1, 5, 3, 32));
  odd->stride = 22; // not whole pixels
  EXPECT_EQ(cache.textureFor(odd), nullptr);
  auto truncated = std::const_pointer_cast<Image>(gradientImage(2, 1, 5, 3, 32));
  // Three rows of 32 bytes need 96; 40 bytes end inside the second row.
  truncated->bgra.resize(40);
  EXPECT_EQ(cache.textureFor(truncated), nullptr);
  auto huge = makeImage(1, 1);
  huge->width = 1 << 20; // larger than any GPU texture
  huge->stride = static_cast<size_t>(huge->width) * 4;
  huge->bgra.assign(huge->stride, 0);
  EXPECT_EQ(cache.textureFor(huge), nullptr);
  EXPECT_EQ(cache.size(), 0u);

  ImageRef kept = gradientImage(3, 1, 2, 2, 8);
  ImageRef dropped = gradientImage(4, 1, 2, 2, 8);
  cache.textureFor(kept);
  cache.textureFor(dropped);
  // `kept` is asked for before each endFrame(), so it stays in use, while `dropped` goes three
  // frames without a request, past the limit of 2.
  for (int frame = 0; frame < 3; ++frame) {
    cache.textureFor(kept);
    cache.endFrame();
  }
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.uploadCount(), 2u);
  // Same generation as before, but its entry is gone, so the pixels have to go up a third time.
  cache.textureFor(dropped);
  EXPECT_EQ(cache.uploadCount(), 3u);
}

TEST_F(GlResources, CoverageAloneUploadsNothingAndKeepsNoTextureAlive) {
  ImageTextureCache cache(2);
  // Asked for its coverage only (a layer made on the CPU): no upload.
  EXPECT_TRUE(cache.coverageFor(gradientImage(5, 1, 4, 3, 16)).opaque);
  EXPECT_EQ(cache.uploadCount(), 0u);

  // A GL draw of the next generation uploads that generation, whatever the
  // entry's coverage was of.
  const BgraTexture* texture = cache.textureFor(gradientImage(5, 2, 4, 3, 16));
  ASSERT_NE(texture, nullptr);
  EXPECT_TRUE(near(pixelAt(*readTexture(*texture), 3, 2), {30, 20, 2, 255}, 0));
  // The coverage is now of generation 3 while the texture still holds 2. The texture's own
  // generation has to decide about the upload, or the next call would hand back old pixels.
  EXPECT_TRUE(cache.coverageFor(gradientImage(5, 3, 4, 3, 16)).opaque);
  texture = cache.textureFor(gradientImage(5, 3, 4, 3, 16));
  ASSERT_NE(texture, nullptr);
  EXPECT_EQ(cache.uploadCount(), 2u);
  EXPECT_TRUE(near(pixelAt(*readTexture(*texture), 3, 2), {30, 20, 3, 255}, 0)) << "not the older generation's";

  // Then asked only for its coverage, frame after frame: the texture goes,
  // the image stays known, and a later draw uploads it again.
  for (int frame = 0; frame < 4; ++frame) {
    // Each pass builds a new Image object, which the cache recognises by identity and generation.
    // Four frames without a texture request exceed the limit of 2, yet the coverage requests keep
    // the entry itself.
    cache.coverageFor(gradientImage(5, 3, 4, 3, 16));
    cache.endFrame();
  }
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_EQ(cache.uploadCount(), 2u);
  ASSERT_NE(cache.textureFor(gradientImage(5, 3, 4, 3, 16)), nullptr);
  EXPECT_EQ(cache.uploadCount(), 3u);
}

TEST_F(GlResources, ImagesNamingWhereTheyDrewGoUpOverThatAndWhatTheTextureHeldBefore) {
  // A producer redrawing one image slot: each generation draws a block
  // somewhere else and names where; the texture must show this generation's
  // block alone, whatever the earlier ones left. Over again with images
  // that hold their block's pixels alone, as the 3D renderer keeps them.
  auto blockAt = [](uint64_t generation, PixelRect block, bool named, bool boxOnly) {
    auto image = boxOnly ? makeImageHolding(12, 8, block) : makeImage(12, 8);
    image->identity = 9;
    image->generation = generation;
    // Coordinates are those of the full 12 x 8 image in both forms; pixel() finds the place when
    // only the block is stored.
    for (int y = block.y; y < block.y + block.height; ++y) {
      for (int x = block.x; x < block.x + block.width; ++x) {
        uint8_t* p = const_cast<uint8_t*>(image->pixel(x, y));
        p[0] = p[3] = 255;
        p[2] = static_cast<uint8_t>(generation);
      }
    }
    if (named) image->drawnArea = block;
    return image;
  };
  // No block overlaps the one before it, so each step has to show its own pixels and clear the
  // previous ones. The empty third block must leave the texture fully transparent. The fourth
  // names no area, and the fifth must still clear what the fourth left at (5, 2) to (6, 3).
  struct Step {
    PixelRect block;
    bool named;
  } steps[] = {{{1, 1, 3, 2}, true}, {{7, 4, 4, 3}, true}, {{0, 0, 0, 0}, true}, {{5, 2, 2, 2}, false},
               {{2, 5, 3, 2}, true}};
  for (const bool boxOnly : {false, true}) {
    SCOPED_TRACE(boxOnly ? "images holding their block alone" : "whole images");
    ImageTextureCache cache;
    uint64_t generation = 0;
    for (const Step& step : steps) {
      // The unnamed step stays a whole image in both rounds, so the second round also switches
      // between the two ways of storing pixels.
      ImageRef image = blockAt(++generation, step.block, step.named, boxOnly && step.named);
      const BgraTexture* texture = cache.textureFor(image);
      ASSERT_NE(texture, nullptr);
      auto seen = readTexture(*texture);
      std::vector<uint8_t> expected(12 * 8 * 4);
      // Expands either form to tight 12 x 8 rows, so one comparison over the full picture also
      // catches leftovers outside the block.
      readPixels(*image, {0, 0, 12, 8}, expected.data(), 12 * 4);
      for (int y = 0; y < 8; ++y) {
        for (int x = 0; x < 12; ++x) {
          const uint8_t* p = expected.data() + 4 * (12 * y + x);
          EXPECT_TRUE(near(pixelAt(*seen, x, y), {p[0], p[1], p[2], p[3]}, 0)) << "generation " << generation << " at " << x << "," << y;
        }
      }
      const ImageCoverage coverage = cache.coverageFor(image);
      // An empty block has no visible pixel and is expected as the default rectangle. The other
      // blocks are smaller than the image, so transparent pixels remain around them and the image
      // is not opaque.
      EXPECT_EQ(coverage.visible, step.block.isEmpty() ? PixelRect{} : step.block) << "generation " << generation;
      EXPECT_FALSE(coverage.opaque);
    }
  }
}
