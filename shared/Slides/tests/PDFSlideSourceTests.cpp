/*
 * Checks a PDF-backed slide source from the outside: pages and thumbnails are asked for, and the
 * tests look at the answered images and at the list of renders the request cost. Requests are
 * asynchronous, so the await helpers turn a callback into a blocking call through a promise, which
 * works because the inline executor needs no pumping from the test thread. A counting wrapper
 * around a real document sits between source and renderer, records page and pixel size, and can
 * fail a render or signal its start. The later tests use that signal to change page or destroy the
 * source while a deliberately slow page is being drawn.
 */
#include "shared/Slides/PDFSlideSource.h"

#include <stdexcept>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <limits>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/pdf/tests/TestPdf.h"

using namespace lanternfly;
using platform::ImageRef;
using platform::PdfPageSize;
namespace testpdf = lanternfly::testpdf;
using namespace std::chrono_literals;

namespace {

// Runs completions on the thread that posts them (the source's worker).
struct InlineExecutor final : platform::MainExecutor {
  // Running the work at once lets a test thread block on a future: a queue that this thread had to
  // pump would never deliver while it waits. The price is that callbacks can run on another
  // thread, so tests pass results through promises, atomics or a mutex.
  void post(std::function<void()> work) override { work(); }
  // A source that starts to use timers fails loudly here instead of losing its work silently.
  platform::CancelToken postAfter(Duration, Work) override { throw std::logic_error("no delayed work here"); }
  platform::CancelToken postRepeating(Duration, Work, Duration) override {
    throw std::logic_error("no repeating work here");
  }
};

// A real document that counts renders per page and can fail the next ones.
class CountingDocument final : public platform::PdfDocument {
public:
  explicit CountingDocument(std::unique_ptr<platform::PdfDocument> inner) : inner_(std::move(inner)) {}
  int pageCount() const override { return inner_->pageCount(); }
  std::optional<PdfPageSize> pageSize(int index) override { return inner_->pageSize(index); }
  ImageRef renderPage(int index, int width, int height, double scale,
                      platform::PdfRenderCancel* cancel = nullptr) override {
    // The hook is copied under the lock and called after it is released, so it may call renders()
    // or onRender() without deadlocking on the mutex. The inner render runs unlocked too, which
    // lets a test read the records while a slow page is still being drawn.
    std::function<void(int)> started;
    {
      std::lock_guard lock(mutex_);
      // Recorded before the outcome is known, so failed and cancelled renders count as well.
      renders_.push_back({index, width, height});
      // A forced failure returns before the hook is copied, so onRender does not hear of it.
      if (failuresLeft_ > 0) {
        --failuresLeft_;
        return nullptr;
      }
      started = onRender_;
    }
    if (started) {
      started(index);
    }
    return inner_->renderPage(index, width, height, scale, cancel);
  }
  // Called on the rendering thread as each render starts.
  void onRender(std::function<void(int)> started) {
    std::lock_guard lock(mutex_);
    // Replaces the earlier hook. A render that has already taken its copy still calls the old one.
    onRender_ = std::move(started);
  }
  struct Render {
    int index, width, height;
    // Lets tests compare whole render lists, so an expectation covers page, pixel size and order
    // at once.
    friend bool operator==(const Render&, const Render&) = default;
  };
  std::vector<Render> renders() const {
    std::lock_guard lock(mutex_);
    return renders_;
  }
  void failNext(int count) {
    std::lock_guard lock(mutex_);
    // Sets the number of failures still to come rather than adding to it; renderPage uses up one
    // per call, whichever page is asked for.
    failuresLeft_ = count;
  }

private:
  std::unique_ptr<platform::PdfDocument> inner_;
  // Guards the three fields below, which the test thread and the rendering thread share. It is
  // mutable because renders() is const yet has to lock.
  mutable std::mutex mutex_;
  std::vector<Render> renders_;
  int failuresLeft_ = 0;
  std::function<void(int)> onRender_;
};

// Waits (bounded) for one asynchronous image request.
ImageRef awaitImage(const std::function<void(SlideSource::ImageCallback)>& request) {
  std::promise<ImageRef> promise;
  auto result = promise.get_future();
  // The promise lives on this stack frame and is captured by reference, so the request must answer
  // exactly once: a second set_value would throw std::future_error.
  request([&](ImageRef image) { promise.set_value(std::move(image)); });
  EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
  return result.get();
}

ImageRef awaitTexture(SlideSource& source, int index, PixelSize size) {
  return awaitImage([&](auto done) { source.texture(index, size, std::move(done)); });
}

ImageRef awaitThumbnail(SlideSource& source, int index, double maxDimension) {
  return awaitImage([&](auto done) { source.thumbnail(index, maxDimension, std::move(done)); });
}

// The completion carries no result, so callers judge a precache by the renders recorded
// afterwards.
void awaitPrecache(SlideSource& source, SlideRange range) {
  std::promise<void> promise;
  auto result = promise.get_future();
  source.precache(range, [&] { promise.set_value(); });
  EXPECT_EQ(result.wait_for(20s), std::future_status::ready);
}

// The bytes come in memory order blue, green, red, alpha: opaque pure blue reads {255, 0, 0, 255}
// and opaque pure red {0, 0, 255, 255}.
std::vector<int> bgra(const ImageRef& image, int x, int y) {
  const uint8_t* p = image->pixel(x, y);
  return {p[0], p[1], p[2], p[3]};
}

class PDFSlideSourceTest : public ::testing::Test {
protected:
  // Page 0: red letter portrait, blue mark top left; page 1: landscape with
  // nothing drawn; page 2: a green 16:9 slide.
  void SetUp() override {
    deck_ = dir_ / "deck.pdf";
    testpdf::write(deck_, {{612, 792, testpdf::Rgb{255, 0, 0}, testpdf::Rgb{0, 0, 255}},
                           {792, 612, std::nullopt, std::nullopt},
                           {960, 540, testpdf::Rgb{0, 255, 0}, std::nullopt}});
  }

  // A source over `deck` (the test deck when empty) whose renders `counting` records.
  std::unique_ptr<PDFSlideSource> countingSource(CountingDocument*& counting,
                                                 PDFSlideSource::CacheBudget budget = {},
                                                 std::filesystem::path deck = {}) {
    if (deck.empty()) {
      deck = deck_;
    }
    auto opened = platform::PdfDocument::open(deck);
    auto document = std::make_unique<CountingDocument>(std::move(opened.document));
    // The raw pointer is taken before ownership moves to the source. It stays valid only while
    // that source lives, so a test must not use it after resetting the source.
    counting = document.get();
    return PDFSlideSource::open(std::move(document), deck, executor_, budget);
  }

  // The fixture members outlive the sources, which are locals of the test bodies, so the executor
  // is still there when a source's destructor answers its remaining requests.
  testpdf::TempDir dir_;
  std::filesystem::path deck_;
  InlineExecutor executor_;
};

} // namespace

TEST_F(PDFSlideSourceTest, DescribesTheDeck) {
  auto source = PDFSlideSource::open(deck_, executor_);
  ASSERT_TRUE(source);
  auto other = PDFSlideSource::open(deck_, executor_);
  EXPECT_EQ(source->slideCount(), 3);
  EXPECT_EQ(source->filePath(), deck_);
  EXPECT_EQ(source->id(), source->id());
  // The id belongs to the source object and not to the file: two sources over one deck differ,
  // while one source keeps its id between calls.
  EXPECT_NE(source->id(), other->id());
  EXPECT_EQ(source->currentIndex(), 0);
  source->setCurrentIndex(7); // stored as given: the owner clamps
  EXPECT_EQ(source->currentIndex(), 7);
}

TEST_F(PDFSlideSourceTest, RendersPagesFittedUprightOnWhiteAndServesThemFromTheCache) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  ASSERT_TRUE(source);

  ImageRef page0 = awaitTexture(*source, 0, {2048, 2048});
  ASSERT_TRUE(page0);
  // The height limits the fit: 2048 / 792 is about 2.586, and 612 times that is 1582.5, which
  // rounds to 1583.
  EXPECT_EQ(page0->width, 1583);
  EXPECT_EQ(page0->height, 2048);
  EXPECT_EQ(bgra(page0, 20, 20), (std::vector<int>{255, 0, 0, 255})) << "blue mark at the top left";
  EXPECT_EQ(bgra(page0, 20, 2000), (std::vector<int>{0, 0, 255, 255})) << "red below it";

  EXPECT_EQ(awaitTexture(*source, 0, {640, 480}), page0) << "a cached page is served whatever the size";
  ImageRef slide = awaitTexture(*source, 2, {1920, 1080});
  ASSERT_TRUE(slide);
  EXPECT_EQ(slide->width, 1920);
  EXPECT_EQ(slide->height, 1080);
  EXPECT_EQ(bgra(slide, 960, 540), (std::vector<int>{0, 255, 0, 255}));
  // Three requests but two renders, since the 640 x 480 request was met by the image already
  // cached for page 0.
  EXPECT_EQ(counting->renders(), (std::vector<CountingDocument::Render>{{0, 1583, 2048}, {2, 1920, 1080}}));
}

TEST_F(PDFSlideSourceTest, ThumbnailsFitTheLongerSideAndAreCachedApartFromPages) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  ImageRef thumb = awaitThumbnail(*source, 1, 200);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->width, 200);
  // The longer side, 792, becomes 200, so the height is 612 * 200 / 792 = 154.5, rounded to 155.
  EXPECT_EQ(thumb->height, 155);
  EXPECT_EQ(bgra(thumb, 100, 77), (std::vector<int>{255, 255, 255, 255})) << "transparent page shows white";
  // The size is not part of the thumbnail's cache key: asking for 50 returns the 200 pixel image.
  EXPECT_EQ(awaitThumbnail(*source, 1, 50), thumb);
  ImageRef page = awaitTexture(*source, 1, {792, 612});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->width, 792);
  // One render for the thumbnail and one for the page: neither cache answers for the other.
  EXPECT_EQ(counting->renders().size(), 2u);
}

TEST_F(PDFSlideSourceTest, IndicesOutsideTheDeckGiveNothingAndCacheNothing) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  // Valid indices run from 0 to 2, so -1 and 3 are the nearest misses on either side.
  for (int index : {-1, 3, 1000}) {
    EXPECT_FALSE(awaitTexture(*source, index, {100, 100})) << index;
    EXPECT_FALSE(awaitThumbnail(*source, index, 100)) << index;
  }
  EXPECT_TRUE(counting->renders().empty());
}

TEST_F(PDFSlideSourceTest, PrecachesOnlyPagesInTheDeckAndNotYetCached) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  // Page 1 is cached first at a small size, so the precaches below must pass over it.
  ImageRef page1 = awaitTexture(*source, 1, {400, 400});
  awaitPrecache(*source, {-2, 3});
  awaitPrecache(*source, {0, 2});
  awaitPrecache(*source, {2, 2});
  // Bounds at the ends of int must neither overflow nor be walked one by one: the call has to
  // finish within the helper's 20 s and add no render.
  awaitPrecache(*source, {std::numeric_limits<int>::min(), std::numeric_limits<int>::max()});
  // Page 1 comes from the texture request: 400 * 612 / 792 = 309. Pages 0 and 2 were precached
  // into a 2048 x 2048 box, which for the 16:9 page gives 2048 * 540 / 960 = 1152 rows.
  EXPECT_EQ(counting->renders(),
            (std::vector<CountingDocument::Render>{{1, 400, 309}, {0, 1583, 2048}, {2, 2048, 1152}}));
  // Precaching did not replace the small image, and a larger request still gets it.
  EXPECT_EQ(awaitTexture(*source, 1, {2048, 2048}), page1);
  EXPECT_EQ(counting->renders().size(), 3u);
}

TEST_F(PDFSlideSourceTest, AFailedRenderCachesNothingAndTheNextRequestTriesAgain) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  // The two failures are spent on the texture and the thumbnail of page 0, so the request for page
  // 2 reaches the real renderer.
  counting->failNext(2);
  EXPECT_FALSE(awaitTexture(*source, 0, {100, 100}));
  EXPECT_FALSE(awaitThumbnail(*source, 0, 100));
  EXPECT_TRUE(awaitTexture(*source, 2, {100, 100})) << "other pages still render";
  ImageRef retried = awaitTexture(*source, 0, {100, 100});
  ASSERT_TRUE(retried);
  EXPECT_EQ(awaitTexture(*source, 0, {100, 100}), retried);
  EXPECT_FALSE(awaitTexture(*source, 0, {0, 0}) == nullptr) << "cached: the size no longer matters";
  // Page 1 has not been cached, so here the empty target does reach the fitting step and yields no
  // raster.
  EXPECT_FALSE(awaitTexture(*source, 1, {0, 0})) << "a target without area renders nothing";
}

TEST_F(PDFSlideSourceTest, KeepsThePageCacheWithinItsByteBudget) {
  // Rewrites the deck before a source opens it: four equal pages make the byte count depend on the
  // number of cached images alone.
  testpdf::write(deck_, std::vector<testpdf::Page>(4, {100, 100, testpdf::Rgb{9, 9, 9}, std::nullopt}));
  // Room for two 100 x 100 page images (40,000 bytes each), not three.
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting, {100'000, 100'000});
  // Page 2 evicts 0; the second 2 is a hit; 0 is rendered again and evicts 1; the next 2 is a hit
  // and makes 0 the oldest; 1 is rendered again. That leaves the renders 0, 1, 2, 0, 1.
  for (int index : {0, 1, 2, 2, 0, 2, 1}) {
    ASSERT_TRUE(awaitTexture(*source, index, {100, 100})) << index;
  }
  std::vector<int> rendered;
  for (const auto& render : counting->renders()) rendered.push_back(render.index);
  EXPECT_EQ(rendered, (std::vector<int>{0, 1, 2, 0, 1}));
}

TEST_F(PDFSlideSourceTest, TurningBackToAPageShowsItAgainWithoutRenderingIt) {
  // Five slides at the size the deck asks for (2048 x 1152, 9.4 MB each),
  // more than the default budget holds whole: the pages left are kept packed.
  testpdf::write(deck_, {{960, 540, testpdf::Rgb{200, 30, 30}, testpdf::Rgb{0, 0, 255}},
                         {960, 540, testpdf::Rgb{30, 200, 30}, std::nullopt},
                         {960, 540, std::nullopt, testpdf::Rgb{10, 10, 10}},
                         {960, 540, testpdf::Rgb{30, 30, 200}, testpdf::Rgb{255, 255, 0}},
                         {960, 540, testpdf::Rgb{90, 90, 90}, std::nullopt}});
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  const PixelSize deckSize{2048, 2048};
  std::map<int, ImageRef> first;
  // Walks forward through the deck, back to the start, then jumps from page 0 to page 4, so later
  // requests cover neighbours as well as a distant page.
  for (int index : {0, 1, 2, 3, 4, 3, 2, 1, 0, 4}) {
    ImageRef page = awaitTexture(*source, index, deckSize);
    ASSERT_TRUE(page) << index;
    if (!first.count(index)) {
      first[index] = page;
      continue;
    }
    // The returned object may be a newly unpacked one, so the test compares identity, width and
    // pixels instead of pointers.
    EXPECT_EQ(page->identity, first[index]->identity) << index;
    EXPECT_EQ(page->width, first[index]->width) << index;
    EXPECT_TRUE(page->bgra == first[index]->bgra)
        << "page " << index << " looks different when turned back to";
  }
  std::vector<int> rendered;
  for (const auto& render : counting->renders())
    rendered.push_back(render.index);
  EXPECT_EQ(rendered, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(PDFSlideSourceTest, ConcurrentRequestsForOnePageRenderItOnce) {
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting);
  std::vector<std::thread> threads;
  // Sized before the threads start, so the vector never reallocates under them. Each thread writes
  // its own element, and the joins come before the first read.
  std::vector<ImageRef> results(8);
  for (size_t t = 0; t < results.size(); ++t) {
    // The widths 320 to 327 differ, but the height of 180 limits the 16:9 page to 320 x 180 for
    // all of them. Whichever request is served first, the others must share its image.
    threads.emplace_back([&, t] { results[t] = awaitTexture(*source, 2, {320 + double(t), 180}); });
  }
  for (auto& thread : threads) thread.join();
  ASSERT_TRUE(results[0]);
  for (const ImageRef& result : results) EXPECT_EQ(result, results[0]);
  EXPECT_EQ(counting->renders().size(), 1u);
}

TEST_F(PDFSlideSourceTest, HandsResultsToTheCompletionExecutor) {
  // Declared before the source so that it outlives it: the worker may post to the executor until
  // the source is gone.
  platform::ManualExecutor main;
  auto source = PDFSlideSource::open(deck_, main);
  ASSERT_TRUE(source);
  std::thread::id answeredOn;
  ImageRef image;
  // Plain variables are enough here, because the callback runs inside runAll() on the test thread.
  source->texture(2, {96, 54}, [&](ImageRef result) {
    answeredOn = std::this_thread::get_id();
    image = std::move(result);
  });
  auto deadline = std::chrono::steady_clock::now() + 20s;
  // Waits for the worker to post its completion without running it, so the check below can show
  // that the image is still undelivered.
  while (main.pending() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_FALSE(image) << "nothing is delivered before the executor runs";
  EXPECT_EQ(main.runAll(), 1u);
  ASSERT_TRUE(image);
  EXPECT_EQ(answeredOn, std::this_thread::get_id());
}

TEST_F(PDFSlideSourceTest, DestroyingTheSourceAnswersEveryQueuedRequest) {
  std::atomic<int> answered{0};
  {
    auto source = PDFSlideSource::open(deck_, executor_);
    ASSERT_TRUE(source);
    for (int i = 0; i < 30; ++i) {
      // The requests come faster than pages are drawn, so some are likely still queued when the
      // scope ends. They may be answered with or without an image; the test counts answers only.
      source->texture(i % 3, {1000 + double(i), 1000}, [&](ImageRef) { answered.fetch_add(1); });
    }
    source->precache({0, 3}, [&] { answered.fetch_add(1); });
  }
  // 30 textures and one precache. The counter is read right after the destructor, so an answer
  // given later than that would be missed.
  EXPECT_EQ(answered.load(), 31);
}

// Page 0 takes many seconds to draw, page 1 is green, page 2 blue. While
// page 0 renders, the deck moves to page 1: the render is given up, the
// request for page 0 that waited behind it is answered without rendering,
// and page 1 comes at once. A request made after the change for a page
// other than the shown one still renders.
TEST_F(PDFSlideSourceTest, APageChangeCancelsTheRenderOfThePageLeft) {
  auto slow = dir_ / "slow.pdf";
  testpdf::writeBytes(slow, testpdf::withContents({testpdf::manyStrokes(100'000), testpdf::filledWith({0, 255, 0}),
                                                   testpdf::filledWith({0, 0, 255})}));
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting, {}, slow);
  ASSERT_TRUE(source);
  std::promise<void> started;
  // The hook runs for each render, but a promise can be set once. The flag is held by shared_ptr
  // because std::function needs a copyable callable, and so the copies made by renderPage share
  // one flag.
  counting->onRender([&, once = std::make_shared<std::once_flag>()](int) {
    std::call_once(*once, [&] { started.set_value(); });
  });
  std::promise<ImageRef> first, waiting;
  source->texture(0, {1920, 1080}, [&](ImageRef image) { first.set_value(std::move(image)); });
  source->texture(0, {1000, 1000}, [&](ImageRef image) { waiting.set_value(std::move(image)); });
  // The page may change only after the render has begun. Otherwise page 0 could be dropped while
  // still queued, and its render would be missing from the list checked at the end.
  ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  source->setCurrentIndex(1);
  ImageRef green = awaitTexture(*source, 1, {60, 60});
  EXPECT_FALSE(first.get_future().get()) << "the render of the page left is given up";
  EXPECT_FALSE(waiting.get_future().get()) << "a request for the page left is not rendered";
  ASSERT_TRUE(green);
  EXPECT_EQ(bgra(green, 30, 30), (std::vector<int>{0, 255, 0, 255}));
  ImageRef blue = awaitThumbnail(*source, 2, 30);
  ASSERT_TRUE(blue) << "asked for after the change, page 2 renders";
  EXPECT_EQ(bgra(blue, 15, 15), (std::vector<int>{255, 0, 0, 255}));
  // The pages are square, so the 1920 x 1080 box gives 1080 x 1080. The waiting request would have
  // shown up as {0, 1000, 1000}; its absence proves it never reached the document.
  EXPECT_EQ(counting->renders(), (std::vector<CountingDocument::Render>{{0, 1080, 1080}, {1, 60, 60}, {2, 30, 30}}));
}

// A thumbnail of the slow page, cancelled by a page change, is not answered
// then: it is rendered again once the new page's image is served.
TEST_F(PDFSlideSourceTest, AThumbnailCancelledByAPageChangeIsRenderedAgainAfterThePage) {
  auto slow = dir_ / "slow.pdf";
  testpdf::writeBytes(slow,
                      testpdf::withContents({testpdf::manyStrokes(100'000), testpdf::filledWith({0, 255, 0})}));
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting, {}, slow);
  ASSERT_TRUE(source);
  std::mutex mutex;
  std::condition_variable rendering;
  int slowRenders = 0;
  counting->onRender([&](int index) {
    std::lock_guard lock(mutex);
    // Counts renders of page 0 alone: the comparison adds 1 or 0.
    slowRenders += index == 0;
    rendering.notify_all();
  });
  auto slowRendersReach = [&](int count) {
    std::unique_lock lock(mutex);
    // The predicate is checked before sleeping, so a render that started earlier is not missed,
    // and `>=` accepts a count that has already moved on.
    return rendering.wait_for(lock, 20s, [&] { return slowRenders >= count; });
  };
  std::atomic<int> answers{0};
  source->thumbnail(0, 400, [&](ImageRef) { answers.fetch_add(1); });
  ASSERT_TRUE(slowRendersReach(1));
  source->setCurrentIndex(1);
  EXPECT_TRUE(awaitTexture(*source, 1, {60, 60}));
  EXPECT_EQ(answers.load(), 0) << "the cancelled thumbnail waits for its second render";
  ASSERT_TRUE(slowRendersReach(2)) << "rendered again after the page";
  source.reset(); // cancels it again: now answered, with nothing
  EXPECT_EQ(answers.load(), 1);
}

TEST_F(PDFSlideSourceTest, DestroyingTheSourceCancelsThePageBeingRendered) {
  auto slow = dir_ / "slow.pdf";
  testpdf::writeBytes(slow, testpdf::withContents({testpdf::manyStrokes(100'000)}));
  CountingDocument* counting = nullptr;
  auto source = countingSource(counting, {}, slow);
  ASSERT_TRUE(source);
  std::promise<void> started;
  // No once-guard is needed: a single request is made, so the hook fires once.
  counting->onRender([&](int) { started.set_value(); });
  std::promise<ImageRef> answer;
  source->texture(0, {1920, 1080}, [&](ImageRef image) { answer.set_value(std::move(image)); });
  ASSERT_EQ(started.get_future().wait_for(20s), std::future_status::ready);
  // Resets the source in the middle of a render. The destructor has to cancel the drawing, answer
  // the request with nothing, and only then return.
  source.reset();
  auto result = answer.get_future();
  ASSERT_EQ(result.wait_for(0s), std::future_status::ready) << "answered before the source was gone";
  EXPECT_FALSE(result.get());
}

TEST_F(PDFSlideSourceTest, FilesThatAreNotUsableDecksMakeNoSource) {
  std::string bytes = testpdf::readBytes(deck_);
  testpdf::writeBytes(dir_ / "corrupt.pdf", "%PDF-1.4\n1 0 obj << /Type /Catalog >> endobj\ntrailer\n");
  // Half of the valid deck loses the end of the file, where a PDF keeps its trailer.
  testpdf::writeBytes(dir_ / "truncated.pdf", bytes.substr(0, bytes.size() / 2));
  testpdf::writeBytes(dir_ / "no-pages.pdf", testpdf::withoutPages());
  testpdf::writeBytes(dir_ / "encrypted.pdf", testpdf::encrypted());
  struct Case {
    std::string name;
    std::string logged;
  };
  for (const Case& c : std::vector<Case>{{"missing.pdf", "cannot open the file"},
                                         {"corrupt.pdf", "not a PDF"},
                                         {"truncated.pdf", "not a PDF"},
                                         {"no-pages.pdf", "the document has no pages"},
                                         {"encrypted.pdf", "the document is encrypted"}}) {
    EXPECT_FALSE(PDFSlideSource::open(dir_ / c.name, executor_)) << c.name;
    // The newest log entry must be the refusal just made, so each case is checked right after its
    // own open().
    auto entries = platform::Log::recentEntries(1);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].category, "PDFSlideSource");
    EXPECT_NE(entries[0].message.find(c.logged), std::string::npos) << entries[0].message;
    EXPECT_EQ(entries[0].message.find(c.name), std::string::npos) << "the path is private: " << entries[0].message;
  }
  // The overload that takes a document also refuses null, as when opening the file failed.
  EXPECT_FALSE(PDFSlideSource::open(nullptr, deck_, executor_));
}

TEST(SlideSource, ASourceWithoutThumbnailsAnswersNothingAtOnce) {
  // Does not override thumbnail(), so the call below reaches the base class. texture() does give
  // an image, which shows that the default does not fall back on it.
  struct OneSlide final : SlideSource {
    platform::Uuid uuid = platform::Uuid::random();
    const platform::Uuid& id() const override { return uuid; }
    int slideCount() const override { return 1; }
    int currentIndex() const override { return 0; }
    void setCurrentIndex(int) override {}
    void texture(int, PixelSize, ImageCallback done) override { done(platform::makeImage(1, 1)); }
    void precache(SlideRange, DoneCallback done) override { done(); }
  } source;
  bool answered = false;
  source.thumbnail(0, 256, [&](ImageRef image) {
    answered = true;
    EXPECT_FALSE(image);
  });
  // A plain bool checked straight after the call: the default must answer before it returns.
  EXPECT_TRUE(answered);
}
