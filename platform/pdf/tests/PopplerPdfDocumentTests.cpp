/*
 * Checks PdfDocument against PDFs written on the spot, and against the welcome deck where memory
 * is measured. Most cases write a file into a TempDir, open it, then ask for page counts, sizes
 * and small renders, whose pixels they read through at(). Refusals, a broken page and cancelled
 * renders are followed by a good request to the same document, because one failure must not spoil
 * it for later calls.
 */
#include "platform/pdf/PdfDocument.h"

#include <malloc.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/pdf/tests/TestPdf.h"

using namespace lanternfly::platform;
namespace testpdf = lanternfly::testpdf;

namespace {

// B, G, R, A of one pixel.
std::vector<int> at(const ImageRef& image, int x, int y) {
  // The bytes widen to int so that a failed comparison prints plain numbers. Blue comes first, so
  // opaque red reads as {0, 0, 255, 255}.
  const uint8_t* p = image->pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

// Three pages: a red portrait letter page with a blue top-left mark, a
// landscape page with nothing drawn, and a green 16:9 slide.
std::filesystem::path writeDeck(const testpdf::TempDir& dir, const std::string& name = "deck.pdf") {
  auto path = dir / name;
  // The tests rely on these sizes, and on the second page having no fill: only a transparent page
  // can show that the renderer puts white underneath.
  testpdf::write(path, {{612, 792, testpdf::Rgb{255, 0, 0}, testpdf::Rgb{0, 0, 255}},
                        {792, 612, std::nullopt, std::nullopt},
                        {960, 540, testpdf::Rgb{0, 255, 0}, std::nullopt}});
  return path;
}

// handWritten() numbers objects from 1 and names object 1 as the root, so this goes first in the
// list and the page tree second.
const std::string kCatalog = "<< /Type /Catalog /Pages 2 0 R >>";

} // namespace

TEST(PdfDocument, ReportsPagesAndRendersThemOnWhiteWithTheFirstRowAtTheTop) {
  testpdf::TempDir dir;
  auto opened = PdfDocument::open(writeDeck(dir));
  // ASSERT rather than EXPECT, since the next line dereferences the document.
  ASSERT_TRUE(opened.document) << opened.error;
  PdfDocument& doc = *opened.document;
  ASSERT_EQ(doc.pageCount(), 3);
  auto size = doc.pageSize(1);
  ASSERT_TRUE(size);
  EXPECT_DOUBLE_EQ(size->width, 792);
  EXPECT_DOUBLE_EQ(size->height, 612);

  // 612 x 792 points at 0.5 give 306 x 396 pixels. The mark is a quarter of each side, 76.5 x 99
  // pixels, so (10, 10) falls inside it while (200, 300) and (10, 300) fall on the red.
  ImageRef page0 = doc.renderPage(0, 306, 396, 0.5);
  ASSERT_TRUE(page0);
  EXPECT_EQ(page0->width, 306);
  EXPECT_EQ(page0->height, 396);
  // A row may be padded, so the stride is only bounded from below: 306 pixels of 4 bytes make
  // 1224.
  EXPECT_GE(page0->stride, 306u * 4);
  EXPECT_TRUE(page0->premultiplied);
  EXPECT_EQ(at(page0, 10, 10), (std::vector<int>{255, 0, 0, 255})) << "blue mark at the top left";
  EXPECT_EQ(at(page0, 200, 300), (std::vector<int>{0, 0, 255, 255})) << "red page body";
  EXPECT_EQ(at(page0, 10, 300), (std::vector<int>{0, 0, 255, 255})) << "the mark is not at the bottom";

  // 792 x 612 points at 0.125 are 99 x 76.5 pixels, rounded up to 77 rows. The sample at (98, 76)
  // is the last pixel, in a row the page covers only by half, and it must be white too.
  ImageRef blank = doc.renderPage(1, 99, 77, 0.125);
  ASSERT_TRUE(blank);
  for (auto [x, y] : {std::pair{0, 0}, {50, 40}, {98, 76}}) {
    EXPECT_EQ(at(blank, x, y), (std::vector<int>{255, 255, 255, 255})) << "transparent page shows white";
  }

  ImageRef again = doc.renderPage(2, 96, 54, 0.1);
  ImageRef twice = doc.renderPage(2, 96, 54, 0.1);
  ASSERT_TRUE(again && twice);
  EXPECT_EQ(at(again, 48, 27), (std::vector<int>{0, 255, 0, 255}));
  EXPECT_NE(again->identity, twice->identity) << "each render is a new image";
}

TEST(PdfDocument, RefusesPagesAndSizesItCannotRender) {
  testpdf::TempDir dir;
  auto opened = PdfDocument::open(writeDeck(dir));
  ASSERT_TRUE(opened.document) << opened.error;
  PdfDocument& doc = *opened.document;
  EXPECT_FALSE(doc.pageSize(-1));
  EXPECT_FALSE(doc.pageSize(3));
  struct Case {
    int index, width, height;
    double scale;
  };
  // Each row breaks one argument and keeps the others valid. Index 3 is the first past the three
  // pages, and 40000 is positive but still too large. NaN needs its own row because it compares
  // false with everything, so a test for scale <= 0 would let it through.
  for (Case c : std::vector<Case>{{-1, 10, 10, 1},
                                  {3, 10, 10, 1},
                                  {0, 0, 10, 1},
                                  {0, 10, -5, 1},
                                  {0, 40000, 10, 1},
                                  {0, 10, 10, 0},
                                  {0, 10, 10, std::nan("")},
                                  {0, 10, 10, INFINITY}}) {
    EXPECT_FALSE(doc.renderPage(c.index, c.width, c.height, c.scale))
        << c.index << " " << c.width << "x" << c.height << " @" << c.scale;
  }
  EXPECT_TRUE(doc.renderPage(0, 1, 1, 0.001)) << "the document still works";
}

TEST(PdfDocument, OpensNamesWithSpacesHashesAndPercents) {
  testpdf::TempDir dir;
  // Were the path put into a URI unescaped, the '#' would begin a fragment and the '%' a malformed
  // escape, and the file would not be found.
  auto opened = PdfDocument::open(writeDeck(dir, "my deck #2 100%.pdf"));
  ASSERT_TRUE(opened.document) << opened.error;
  EXPECT_EQ(opened.document->pageCount(), 3);
}

TEST(PdfDocument, AppliesThePageRotationToSizeAndPicture) {
  testpdf::TempDir dir;
  // A 200 x 100 page rotated a quarter turn clockwise, its left half black:
  // shown upright it is 100 x 200 with the black half on top.
  std::string content = "0 0 0 rg 0 0 100 100 re f";
  auto path = dir / "rotated.pdf";
  testpdf::writeBytes(path, testpdf::handWritten(
                                {kCatalog, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                 "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Rotate 90 /Contents 4 0 R >>",
                                 "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                     "\nendstream"}));
  auto opened = PdfDocument::open(path);
  ASSERT_TRUE(opened.document) << opened.error;
  auto size = opened.document->pageSize(0);
  ASSERT_TRUE(size);
  EXPECT_DOUBLE_EQ(size->width, 100);
  EXPECT_DOUBLE_EQ(size->height, 200);
  ImageRef image = opened.document->renderPage(0, 100, 200, 1);
  ASSERT_TRUE(image);
  // Row 50 lies in the upper half and row 150 in the lower, so a page turned the wrong way would
  // swap the two colours and fail.
  EXPECT_EQ(at(image, 50, 50), (std::vector<int>{0, 0, 0, 255}));
  EXPECT_EQ(at(image, 50, 150), (std::vector<int>{255, 255, 255, 255}));
}

TEST(PdfDocument, FailsCleanlyOnFilesThatAreNotReadablePdfs) {
  testpdf::TempDir dir;
  auto good = writeDeck(dir);
  std::string bytes = testpdf::readBytes(good);
  testpdf::writeBytes(dir / "empty.pdf", "");
  testpdf::writeBytes(dir / "garbage.pdf", "%PDF-1.7\nthis is not a document at all\n");
  testpdf::writeBytes(dir / "text.pdf", "hello, world\n");
  // The first third lacks the cross-reference table and trailer, which stand at the end of the
  // file.
  testpdf::writeBytes(dir / "truncated.pdf", bytes.substr(0, bytes.size() / 3));
  testpdf::writeBytes(dir / "encrypted.pdf", testpdf::encrypted());
  // Opening a FIFO for reading normally blocks until a writer comes, and none does here, so the
  // type has to be found out without such a wait.
  ASSERT_EQ(mkfifo((dir / "fifo.pdf").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.pdf");

  struct Case {
    std::string name;
    std::string reason; // a part of the error text
  };
  // missing.pdf is deliberately never created. The reasons are matched as substrings, so the rest
  // of each message may change freely.
  for (const Case& c : std::vector<Case>{{"missing.pdf", "cannot open"},
                                         {"folder.pdf", "not a regular file"},
                                         {"fifo.pdf", "not a regular file"},
                                         {"empty.pdf", "empty"},
                                         {"garbage.pdf", "not a PDF"},
                                         {"text.pdf", "not a PDF"},
                                         {"truncated.pdf", "not a PDF"},
                                         {"encrypted.pdf", "encrypted"}}) {
    auto opened = PdfDocument::open(dir / c.name);
    EXPECT_FALSE(opened.document) << c.name;
    EXPECT_NE(opened.error.find(c.reason), std::string::npos) << c.name << ": " << opened.error;
  }
}

TEST(PdfDocument, OneBrokenPageLeavesTheOthersWorking) {
  testpdf::TempDir dir;
  auto path = dir / "broken-page.pdf";
  // The second kid of the page tree is a number, not a page.
  testpdf::writeBytes(path, testpdf::handWritten({kCatalog, "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
                                                  "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 50] >>",
                                                  "42"}));
  auto opened = PdfDocument::open(path);
  ASSERT_TRUE(opened.document) << opened.error;
  PdfDocument& doc = *opened.document;
  // The broken kid still counts as a page, so callers learn of it only when they ask for that
  // page's size or picture.
  ASSERT_EQ(doc.pageCount(), 2);
  EXPECT_FALSE(doc.pageSize(1));
  EXPECT_FALSE(doc.renderPage(1, 100, 50, 1));
  EXPECT_TRUE(doc.pageSize(0));
  EXPECT_TRUE(doc.renderPage(0, 100, 50, 1));
}

TEST(PdfDocument, OpensADocumentWithoutPages) {
  testpdf::TempDir dir;
  auto path = dir / "no-pages.pdf";
  testpdf::writeBytes(path, testpdf::withoutPages());
  auto opened = PdfDocument::open(path);
  ASSERT_TRUE(opened.document) << opened.error;
  // Having no pages is not an error for open(), so callers must check the count; even index 0 is
  // out of range here.
  EXPECT_EQ(opened.document->pageCount(), 0);
  EXPECT_FALSE(opened.document->renderPage(0, 10, 10, 1));
}

// A page that takes many seconds to draw is given up as soon as its render
// is cancelled, whether the cancel comes first or while it draws; the
// document goes on rendering completely.
TEST(PdfDocument, ACancelledRenderGivesNothingAndLeavesTheDocumentWhole) {
  testpdf::TempDir dir;
  auto path = dir / "slow.pdf";
  // Page 0 is the slow one and page 1 plain green, which makes a complete render easy to recognise
  // after a cancelled one.
  testpdf::writeBytes(path, testpdf::withContents({testpdf::manyStrokes(100'000), testpdf::filledWith({0, 255, 0})}));
  auto opened = PdfDocument::open(path);
  ASSERT_TRUE(opened.document) << opened.error;
  PdfDocument& doc = *opened.document;

  for (bool whileDrawing : {false, true}) {
    // The thread holds a reference to this object, so it must be joined before the round ends and
    // the object goes.
    PdfRenderCancel cancel;
    std::thread canceller;
    if (whileDrawing) {
      // Any time after the render started does; the page takes far longer.
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        cancel.cancel();
      });
    } else {
      cancel.cancel();
    }
    // 1000 pixels across 600 points is a scale of about 1.67. This must stay an EXPECT: returning
    // early with the thread still joinable would end the process in std::terminate.
    EXPECT_FALSE(doc.renderPage(0, 1000, 1000, 1000.0 / 600, &cancel)) << "cancelled while drawing: " << whileDrawing;
    if (canceller.joinable()) {
      canceller.join();
    }
    ImageRef green = doc.renderPage(1, 60, 60, 0.1);
    ASSERT_TRUE(green) << "cancelled while drawing: " << whileDrawing;
    EXPECT_EQ(at(green, 30, 30), (std::vector<int>{0, 255, 0, 255}));
    EXPECT_TRUE(doc.pageSize(0));
  }
}

namespace {

// The application's anonymous memory in bytes, free heap handed back first.
int64_t anonymousBytes() {
  // Without the trim, pages freed earlier but still resident would count as in use and blur the
  // difference between two readings.
  malloc_trim(0);
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("RssAnon:", 0) == 0) {
      // The label is 8 characters long; stoll skips the blanks after it and stops at the unit.
      // "RssAnon: 2048 kB" gives 2048 * 1024 = 2097152.
      return std::stoll(line.substr(8)) * 1024;
    }
  }
  // If both readings end here their difference is 0, so the check for bytes handed back fails
  // instead of passing unnoticed.
  return -1;
}

} // namespace

// The renderer keeps the working surfaces of the last page it drew with the
// document: for a page with a soft mask, as the welcome deck's are, one as
// large as the page. Handed back once renders stop, and the page renders
// the same afterwards.
TEST(PdfDocument, HandsBackWhatItsRendererKeptAndRendersTheSameAfter) {
  auto opened = PdfDocument::open(std::filesystem::path(LF_SOURCE_DIR) / "resources" / "Welcome to Lanternfly.pdf");
  ASSERT_TRUE(opened.document) << opened.error;
  PdfDocument& doc = *opened.document;
  const std::optional<PdfPageSize> size = doc.pageSize(0);
  ASSERT_TRUE(size);
  // Makes the page 2048 pixels wide whatever its size in points: a 960 x 540 page would get a
  // height of 1152, and a 4-byte surface that large takes 9 MiB.
  const double scale = 2048 / size->width;
  const int height = static_cast<int>(std::lround(size->height * scale));
  ImageRef before = doc.renderPage(0, 2048, height, scale);
  ASSERT_TRUE(before);
  // The image in `before` stays alive through both readings, so its pixels count in each and
  // cancel out of the difference.
  const int64_t kept = anonymousBytes();
  doc.releaseWorkingMemory();
  const int64_t released = anonymousBytes();
#if !defined(__SANITIZE_ADDRESS__)
  // (Under the address sanitizer freed memory is held back on purpose.)
  EXPECT_GT(kept - released, int64_t{4} << 20) << "bytes handed back";
#else
  (void)kept, (void)released;
#endif
  ImageRef after = doc.renderPage(0, 2048, height, scale);
  ASSERT_TRUE(after);
  EXPECT_EQ(after->bgra, before->bgra);
}
