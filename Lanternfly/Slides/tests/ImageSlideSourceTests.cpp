/*
 * Tests a single picture served as a deck of one slide. Each test writes a picture file, opens it
 * as an ImageSlideSource and asks for a texture or a thumbnail; await() turns the callback into a
 * return value by driving the manual executor until it has answered. Several checks compare the
 * image references themselves, because they are about which cached image is handed out and not
 * only about its size.
 */
#include "Lanternfly/Slides/ImageSlideSource.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "Lanternfly/Slides/tests/SlideTestSupport.h"
#include "platform/image/tests/TestImages.h"

namespace ti = lanternfly::testimages;
using namespace lanternfly;
using lanternfly::slidetest::runUntil;
using lanternfly::slidetest::TempDir;
using platform::ImageRef;

namespace {

class ImageSlideSourceTest : public ::testing::Test {
protected:
  std::filesystem::path write(const std::string& name, const std::string& bytes) {
    ti::writeBytes(dir / name, bytes);
    return dir / name;
  }
  // The answer of one asynchronous request, waited for on the executor.
  template <class Request> ImageRef await(Request request) {
    // A separate flag is needed because a null image is a valid answer, for example for a slide
    // that does not exist. An answer given inside the request itself works too.
    bool answered = false;
    ImageRef result;
    request([&](ImageRef image) {
      answered = true;
      result = std::move(image);
    });
    EXPECT_TRUE(runUntil(executor, [&] { return answered; }));
    return result;
  }
  ImageRef textureOf(ImageSlideSource& source, int index = 0) {
    return await([&](auto done) { source.texture(index, {2048, 2048}, done); });
  }
  ImageRef thumbnailOf(ImageSlideSource& source, double maxDimension, int index = 0) {
    return await([&](auto done) { source.thumbnail(index, maxDimension, done); });
  }

  TempDir dir;
  platform::ManualExecutor executor;
};

} // namespace

// The slide and the thumbnail both show the picture upright, whatever
// orientation the file records.
TEST_F(ImageSlideSourceTest, SlideAndThumbnailAreUprightForEveryOrientation) {
  const QImage upright = ti::uprightPattern(120, 60);
  // These are the four EXIF orientations that only rotate. For 6 and 8 the stored picture is
  // turned on its side, so a reader that ignores the tag would give 60 x 120 instead of 120 x 60.
  for (int orientation : {1, 3, 6, 8}) {
    SCOPED_TRACE(orientation);
    auto source = ImageSlideSource::open(
        write("photo.jpg", ti::jpegWithOrientation(ti::storedFor(upright, orientation), orientation)), executor);
    ASSERT_TRUE(source);
    EXPECT_EQ(source->slideCount(), 1);
    ImageRef slide = textureOf(*source);
    ASSERT_TRUE(slide);
    EXPECT_EQ(slide->width, 120);
    EXPECT_EQ(slide->height, 60);
    EXPECT_TRUE(ti::showsUprightPattern(*slide));
    ImageRef thumbnail = thumbnailOf(*source, 40);
    ASSERT_TRUE(thumbnail);
    // The longer side is brought to the maximum and the shape is kept: 120 x 60 with a maximum of
    // 40 is scaled by a third to 40 x 20.
    EXPECT_EQ(thumbnail->width, 40);
    EXPECT_EQ(thumbnail->height, 20);
    EXPECT_TRUE(ti::showsUprightPattern(*thumbnail));
  }
}

TEST_F(ImageSlideSourceTest, ThumbnailRules) {
  // A picture no larger than the maximum is its own thumbnail.
  auto small = ImageSlideSource::open(write("small.png", ti::qtBytes(ti::uprightPattern(200, 100), "png")), executor);
  ASSERT_TRUE(small);
  ImageRef slide = textureOf(*small);
  // 200 x 100 already fits within 256, so the slide's own image is returned and not a copy.
  EXPECT_EQ(thumbnailOf(*small, 256), slide);

  // The first thumbnail stays: a later, larger request gets the 256 one.
  auto large = ImageSlideSource::open(write("large.png", ti::qtBytes(ti::uprightPattern(1000, 500), "png")), executor);
  ASSERT_TRUE(large);
  ImageRef first = thumbnailOf(*large, 256);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->width, 256);
  EXPECT_EQ(first->height, 128);
  // The cached thumbnail is not tied to the size asked for, so whoever asks first decides its size
  // for later callers.
  EXPECT_EQ(thumbnailOf(*large, 1024), first);

  // When the file can no longer be read, the slide stands in.
  auto gone = ImageSlideSource::open(write("gone.png", ti::qtBytes(ti::uprightPattern(600, 300), "png")), executor);
  ASSERT_TRUE(gone);
  // The slide has to be decoded before the file is removed, otherwise there would be nothing to
  // fall back on. The fallback comes at full size, not scaled to 64.
  ImageRef goneSlide = textureOf(*gone);
  std::filesystem::remove(dir / "gone.png");
  EXPECT_EQ(thumbnailOf(*gone, 64), goneSlide);
}

TEST_F(ImageSlideSourceTest, OnlySlideZeroExists) {
  auto source = ImageSlideSource::open(write("one.bmp", ti::qtBytes(ti::uprightPattern(20, 10), "bmp")), executor);
  ASSERT_TRUE(source);
  EXPECT_FALSE(textureOf(*source, 1));
  EXPECT_FALSE(thumbnailOf(*source, 256, 3));

  bool precached = false;
  source->precache({1, 5}, [&] { precached = true; });
  // Checked without driving the executor: the callback has to run inside the call itself.
  EXPECT_TRUE(precached) << "a range without slide 0 has nothing to do";
  precached = false;
  source->precache({0, 1}, [&] { precached = true; });
  EXPECT_TRUE(runUntil(executor, [&] { return precached; }));
  ImageRef slide = textureOf(*source);
  ASSERT_TRUE(slide);
  EXPECT_EQ(textureOf(*source), slide) << "decoded once, then cached";
}

TEST_F(ImageSlideSourceTest, WhatCannotBeOpenedYieldsNoSource) {
  // Opening a pipe for reading normally blocks until someone writes to it, so a source that opened
  // it like a plain file would hang this test.
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.png");
  for (const char* name : {"pipe.jpg", "folder.png", "missing.png"}) {
    EXPECT_FALSE(ImageSlideSource::open(dir / name, executor)) << name;
  }
  EXPECT_FALSE(ImageSlideSource::open(write("notes.png", "not a picture"), executor));
}

TEST_F(ImageSlideSourceTest, ExtensionsAreComparedInLowerCase) {
  // Only the name is looked at; none of these files exists.
  for (const char* name : {"photo.HEIC", "a.jpeg", "b.JPG", "c.Tif", "d.webp", "e.gif", "f.bmp", "g.heif", "h.png"}) {
    EXPECT_TRUE(ImageSlideSource::hasSupportedExtension(name)) << name;
  }
  // A name that is only ".png" counts as a file name without an extension, and for archive.png.zip
  // just the last part decides.
  for (const char* name : {"deck.pdf", "noextension", ".png", "movie.mov", "archive.png.zip"}) {
    EXPECT_FALSE(ImageSlideSource::hasSupportedExtension(name)) << name;
  }
}

TEST_F(ImageSlideSourceTest, ReleasingTheSourceAnswersWhatWasAsked) {
  auto source = ImageSlideSource::open(write("p.png", ti::qtBytes(ti::uprightPattern(300, 200), "png")), executor);
  ASSERT_TRUE(source);
  int answers = 0;
  source->texture(0, {2048, 2048}, [&](ImageRef) { ++answers; });
  source->thumbnail(0, 64, [&](ImageRef) { ++answers; });
  // Releases the source while both requests are open and before the executor has run. Each
  // callback must still be called, or a caller waiting for its answer would wait for good.
  source.reset();
  executor.runAll();
  EXPECT_EQ(answers, 2);
}
