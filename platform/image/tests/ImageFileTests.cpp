/*
 * Exercises opening and decoding through real files: the tests build image bytes in memory with
 * the TestImages helpers, write them to a directory of their own, open them by path and decode
 * what was opened. Opening gives a file or an error text, and decoding gives an image or an error
 * text, so a success is asserted before its pointer is used. The HEIC checks depend on an encoder
 * being present and end in a skip without one. TGA bytes enter through the texture entry point
 * instead, and the last test checks the size arithmetic without any file.
 */
#include "platform/image/ImageFile.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/image/tests/TestImages.h"

namespace fs = std::filesystem;
namespace ti = lanternfly::testimages;
using lanternfly::platform::FittedSize;
using lanternfly::platform::ImageFile;
using lanternfly::platform::fitWithin;

namespace {

class ImageFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // Process id and test name together keep tests that run in parallel processes out of one
    // another's files.
    dir = fs::temp_directory_path() / ("lf-image-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died before TearDown may have left a directory of this
    // name.
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  // This also removes the file that one test makes unreadable, since deleting needs write
  // permission on the directory, not on the file.
  void TearDown() override { fs::remove_all(dir); }

  // Returns the full path so that the call can sit inside ImageFile::open(). Writing a name again
  // replaces the old content, which the loops that reuse one name rely on.
  fs::path write(const std::string& name, const std::string& bytes) {
    fs::path path = dir / name;
    ti::writeBytes(path, bytes);
    return path;
  }

  fs::path dir;
};

} // namespace

TEST_F(ImageFileTest, EverySlideFormatDecodesUpright) {
  // The sides differ so that swapped width and height would show, and the four colours reveal a
  // flip or a turn.
  const QImage pattern = ti::uprightPattern(64, 32);
  struct Case {
    const char* name;
    std::string bytes;
    const char* format;
  };
  std::vector<Case> cases = {
      {"a.png", ti::qtBytes(pattern, "png"), "png"},   {"a.jpg", ti::qtBytes(pattern, "jpeg"), "jpeg"},
      {"a.bmp", ti::qtBytes(pattern, "bmp"), "bmp"},   {"a.tiff", ti::qtBytes(pattern, "tiff"), "tiff"},
      {"a.webp", ti::qtBytes(pattern, "webp"), "webp"},
  };
  std::string why;
  std::string heic = ti::heicBytes(pattern, 1, why);
  // Without an encoder the other five formats are still checked; the skip comes after the loop for
  // that reason. The expected format name is "heif", not the file's extension.
  if (!heic.empty()) {
    cases.push_back({"a.heic", heic, "heif"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageFile::Opened opened = ImageFile::open(write(c.name, c.bytes));
    ASSERT_TRUE(opened.file) << opened.error;
    EXPECT_EQ(opened.file->header().format, c.format);
    EXPECT_EQ(opened.file->header().width, 64);
    EXPECT_EQ(opened.file->header().height, 32);
    ImageFile::Decoded decoded = opened.file->decode();
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width, 64);
    EXPECT_EQ(decoded.image->height, 32);
    EXPECT_TRUE(ti::showsUprightPattern(*decoded.image));
    EXPECT_FALSE(decoded.image->premultiplied);
  }
  if (heic.empty()) {
    GTEST_SKIP() << "HEIC not checked: " << why;
  }
}

// The stored pixels are turned so that only a reader that applies the
// orientation exactly once shows the upright pattern, at full size and as
// a small decode alike.
TEST_F(ImageFileTest, OrientationIsAppliedOnceForJpegAndHeic) {
  // For orientations 6 and 8 the stored picture is 48x96, so a reader that ignores them already
  // fails on the size. Orientation 3 keeps 96x48, and only the colours tell.
  const QImage upright = ti::uprightPattern(96, 48);
  std::string why;
  for (int orientation : {1, 3, 6, 8}) {
    const QImage stored = ti::storedFor(upright, orientation);
    std::vector<std::pair<std::string, std::string>> files = {
        {"o.jpg", ti::jpegWithOrientation(stored, orientation)}};
    std::string heic = ti::heicBytes(stored, orientation, why);
    if (!heic.empty()) {
      files.emplace_back("o.heic", heic);
    }
    for (const auto& [name, bytes] : files) {
      SCOPED_TRACE(name + " orientation " + std::to_string(orientation));
      ImageFile::Opened opened = ImageFile::open(write(name, bytes));
      ASSERT_TRUE(opened.file) << opened.error;
      // One opened file is decoded twice, so the first decode must not use it up. With a limit of
      // 48 the upright 96x48 picture halves to 48x24.
      for (int maxSide : {ImageFile::maxDecodedSide, 48}) {
        ImageFile::Decoded decoded = opened.file->decode(maxSide);
        ASSERT_TRUE(decoded.image) << decoded.error;
        EXPECT_EQ(decoded.image->width, maxSide == 48 ? 48 : 96);
        EXPECT_EQ(decoded.image->height, maxSide == 48 ? 24 : 48);
        EXPECT_TRUE(ti::showsUprightPattern(*decoded.image));
      }
    }
  }
  // The reason is filled in only when heicBytes() gave up, and by now the JPEG checks have run for
  // all four orientations.
  if (!why.empty()) {
    GTEST_SKIP() << "HEIC not checked: " << why;
  }
}

TEST_F(ImageFileTest, HeaderBeyondTheLimitsIsRefusedBeforeDecoding) {
  // Either would need gigabytes if anything tried to allocate the picture
  // (the sanitizer aborts on such a request); the header alone refuses them.
  for (auto [w, h] : {std::pair{100'000u, 100'000u}, std::pair{15'000u, 15'000u}, std::pair{70'000u, 10u}}) {
    // The cases differ in kind: 100,000 squared is 10 billion pixels, more than 32 bits can count;
    // 15,000 squared is 225 million, about twice what the next test expects to be accepted;
    // 70,000x10 is only 700,000 pixels, so its side length must be the reason.
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    ImageFile::Opened opened = ImageFile::open(write("huge.png", ti::pngDeclaring(w, h)));
    EXPECT_FALSE(opened.file);
    EXPECT_NE(opened.error.find("too large"), std::string::npos) << opened.error;
  }
}

TEST_F(ImageFileTest, LargePictureIsScaledDownToTheSlideLimit) {
  QImage grey(12000, 9000, QImage::Format_Grayscale8);
  grey.fill(128);
  ImageFile::Opened opened = ImageFile::open(write("big.jpg", ti::qtBytes(grey, "jpeg", 50)));
  ASSERT_TRUE(opened.file) << opened.error;
  // The header keeps the size stored in the file; only the decoded image is scaled.
  EXPECT_EQ(opened.file->header().width, 12000);
  ImageFile::Decoded decoded = opened.file->decode();
  ASSERT_TRUE(decoded.image) << decoded.error;
  // The longer side shrinks from 12000 to 8192, and the other follows in proportion: 9000 * 8192 /
  // 12000 = 6144.
  EXPECT_EQ(decoded.image->width, 8192);
  EXPECT_EQ(decoded.image->height, 6144);
  EXPECT_NEAR(ti::pixelOf(*decoded.image, 4000, 3000).g, 128, 3);
}

TEST_F(ImageFileTest, OnlyTheFirstFrameOfGifAndTiffIsRead) {
  // The two frames have clearly different colours, so a later frame, or a blend of both, would
  // miss the small tolerance below.
  const std::vector<ti::Rgb> frames = {ti::topLeft, ti::topRight};
  for (const auto& [name, bytes] : {std::pair{std::string("anim.gif"), ti::gifFrames(6, 4, frames)},
                                    std::pair{std::string("pages.tif"), ti::tiffPages(6, 4, frames)}}) {
    SCOPED_TRACE(name);
    ImageFile::Opened opened = ImageFile::open(write(name, bytes));
    ASSERT_TRUE(opened.file) << opened.error;
    ImageFile::Decoded decoded = opened.file->decode();
    ASSERT_TRUE(decoded.image) << decoded.error;
    EXPECT_EQ(decoded.image->width, 6);
    EXPECT_TRUE(ti::near(ti::pixelOf(*decoded.image, 3, 2), ti::topLeft, 2));
  }
}

TEST_F(ImageFileTest, WhatIsNotAReadableSlideImageFailsAtOnce) {
  // The names end in .png although a pipe and a folder stand behind them, so the extension alone
  // must not decide.
  const fs::path fifo = dir / "pipe.png";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(dir / "folder.png");
  const fs::path unreadable = write("locked.png", ti::qtBytes(ti::uprightPattern(8, 8), "png"));
  fs::permissions(unreadable, fs::perms::none);
  struct Case {
    fs::path path;
    const char* error;
  };
  // Root can read a file whatever its permission bits say, so the locked file is a failing case
  // only for other users.
  const bool root = ::geteuid() == 0;
  // The cut PNG keeps 20 bytes: 8 of signature, 8 of chunk length and type, and the 4 of the
  // width, so the header ends before the height. Its expected text is empty, which find() matches
  // in any message; the check above still requires that there is one.
  std::vector<Case> cases = {
      {fifo, "not a regular file"},
      {dir / "folder.png", "not a regular file"},
      {dir / "missing.png", "cannot open"},
      {write("empty.png", ""), "empty"},
      {write("text.png", "just some words, no picture"), "not an image"},
      {write("icon.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'/>"), "not an image"},
      {write("cut.png", ti::qtBytes(ti::uprightPattern(8, 8), "png").substr(0, 20)), ""},
  };
  if (!root) {
    cases.push_back({unreadable, "cannot open"});
  }
  const auto started = std::chrono::steady_clock::now();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.filename().string());
    ImageFile::Opened opened = ImageFile::open(c.path);
    EXPECT_FALSE(opened.file);
    EXPECT_FALSE(opened.error.empty());
    EXPECT_NE(opened.error.find(c.error), std::string::npos) << opened.error;
  }
  // Reached only because nothing above blocked (a FIFO would hang a plain
  // open until a writer came).
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
}

// An uncompressed true-colour TGA (version 2, with its footer), bottom-up,
// its header starting 00 00 02 00 as most writers make it: a texture, never
// a slide.
TEST_F(ImageFileTest, TgaDecodesAsATextureOnly) {
  // The 18-byte header stays zero apart from the fields set below; the zero descriptor in the last
  // byte is what makes the rows run from the bottom up.
  std::string tga(18, '\0');
  tga[2] = 2;  // true colour, uncompressed
  tga[12] = 2; // width 2
  tga[14] = 2; // height 2
  tga[16] = 24;
  // Bottom row first (BGR): blue, white; then the top row: red, green.
  for (int v : {255, 0, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0}) tga.push_back(char(v));
  // Two zero offsets of four bytes, the 17-character signature and a terminating zero make up the
  // 26-byte footer.
  tga += std::string(8, '\0') + "TRUEVISION-XFILE." + '\0'; // the version-2 footer
  ImageFile::Opened texture = ImageFile::fromTextureBytes(tga);
  ASSERT_TRUE(texture.file) << texture.error;
  ImageFile::Decoded decoded = texture.file->decode();
  ASSERT_TRUE(decoded.image) << decoded.error;
  ASSERT_EQ(decoded.image->width, 2);
  // Red is the first pixel of the second stored row. A reader that took the rows from the top down
  // would show blue here and green at (1, 1).
  EXPECT_TRUE(ti::near(ti::pixelOf(*decoded.image, 0, 0), {255, 0, 0}, 1));
  EXPECT_TRUE(ti::near(ti::pixelOf(*decoded.image, 1, 1), {255, 255, 255}, 1));
  // The same bytes that just decoded as a texture must be refused when opened by path.
  EXPECT_FALSE(ImageFile::open(write("picture.tga", tga)).file);
}

TEST(ImageFitTest, FitsTheLongerSideAndNeverEnlarges) {
  struct Case {
    int w, h, side;
    FittedSize expected;
  };
  // The edge cases are 200x100 in 256, which stays as it is; 10000x1 in 100, where the height
  // would round to 0 but is held at 1; and a side of 0, which still gives 1x1.
  for (const Case& c : {Case{12000, 9000, 8192, {8192, 6144}}, Case{9000, 12000, 8192, {6144, 8192}},
                        Case{200, 100, 256, {200, 100}}, Case{4000, 3000, 256, {256, 192}},
                        Case{10000, 1, 100, {100, 1}}, Case{5, 5, 0, {1, 1}}}) {
    EXPECT_EQ(fitWithin(c.w, c.h, c.side), c.expected) << c.w << "x" << c.h << " in " << c.side;
  }
}
