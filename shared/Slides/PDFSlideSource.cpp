/*
 * Renders the pages of a PDF on one serial queue and posts the results to a completion executor.
 * Requests for page images, precaching and thumbnails all end in pageImage(), which looks in a
 * cache, checks whether the page is still wanted, renders and stores. A page change comes from any
 * thread and meets the queue in the state guarded by renderMutex_: the count of changes, the
 * render in progress and its page. A request carries the count it saw, which is how a stale one is
 * recognised.
 */
#include "shared/Slides/PDFSlideSource.h"

#include <algorithm>
#include <utility>

#include "platform/Log.h"
#include "shared/Slides/PageRaster.h"

namespace lanternfly {

namespace {
const platform::Logger& sourceLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "PDFSlideSource");
  return log;
}
} // namespace

using platform::ImageRef;
using platform::Log;

std::unique_ptr<PDFSlideSource> PDFSlideSource::open(const std::filesystem::path& file,
                                                     platform::MainExecutor& completions, CacheBudget budget) {
  platform::PdfDocument::Opened opened = platform::PdfDocument::open(file);
  if (!opened.document) {
    sourceLog().error("cannot open {} as a slide deck: {}", Log::priv(file.string()), Log::pub(opened.error));
    return nullptr;
  }
  return open(std::move(opened.document), file, completions, budget);
}

std::unique_ptr<PDFSlideSource> PDFSlideSource::open(std::unique_ptr<platform::PdfDocument> document,
                                                     const std::filesystem::path& file,
                                                     platform::MainExecutor& completions, CacheBudget budget) {
  if (!document) {
    sourceLog().error("cannot open {} as a slide deck: no document", Log::priv(file.string()));
    return nullptr;
  }
  // A deck without slides has nothing to show or go live with.
  if (document->pageCount() <= 0) {
    sourceLog().error("cannot open {} as a slide deck: the document has no pages", Log::priv(file.string()));
    return nullptr;
  }
  return std::unique_ptr<PDFSlideSource>(new PDFSlideSource(std::move(document), file, completions, budget));
}

// slideCount_ is declared before document_, so it is initialised while the parameter still owns
// the document; swapping those members in the class would read a moved-from pointer.
PDFSlideSource::PDFSlideSource(std::unique_ptr<platform::PdfDocument> document, std::filesystem::path file,
                               platform::MainExecutor& completions, CacheBudget budget)
    : id_(platform::Uuid::random()), filePath_(std::move(file)), slideCount_(document->pageCount()),
      completions_(completions), document_(std::move(document)),
      cache_(budget.pageBytes, PageImageCache::Keep::packed), thumbnailCache_(budget.thumbnailBytes),
      queue_("studio.quillmere.Lanternfly.PDFSlideSource") {}

// The order matters. closing_ is set first so that jobs which start from now on answer with
// nothing, then the running render is cancelled so that the shutdown need not wait for a slow
// page. Only after the shutdown may this thread touch the deferred list.
PDFSlideSource::~PDFSlideSource() {
  closing_.store(true);
  {
    std::lock_guard lock(renderMutex_);
    if (render_) {
      render_->cancel();
    }
  }
  queue_.shutdown();
  // The queue's thread is gone: this thread is the only one left.
  for (DeferredThumbnail& deferred : deferredThumbnails_) {
    deliver(std::move(deferred.done), nullptr);
  }
}

// The index, the count and the cancel change under one lock, so pageImage() sees a move either
// before it registers its render or as a cancel of it. Setting the same index again counts as no
// change. Moving to page 4 while page 4 is being precached lets that render finish.
void PDFSlideSource::setCurrentIndex(int index) {
  std::lock_guard lock(renderMutex_);
  if (currentIndex_.exchange(index) == index) {
    return;
  }
  ++pageChanges_;
  if (render_ && renderIndex_ != index) {
    render_->cancel();
  }
}

uint64_t PDFSlideSource::pageChanges() const {
  std::lock_guard lock(renderMutex_);
  return pageChanges_;
}

void PDFSlideSource::texture(int index, PixelSize size, ImageCallback done) {
  // The count of page changes is taken here, on the caller's thread, not when the job runs; a
  // change made while the job waits in the queue is therefore noticed.
  queue_.async([this, index, size, asked = pageChanges(), done = std::move(done)]() mutable {
    bool cancelled = false;
    ImageRef image = closing_.load() ? nullptr : pageImage(index, size, cache_, asked, cancelled);
    deliver(std::move(done), std::move(image));
    // While pages turn, the buffer of the page left is kept for the next
    // one; once they stop, it goes.
    armIdleRelease();
    // Thumbnails a page change cancelled come after the page it brought.
    for (DeferredThumbnail& deferred : std::exchange(deferredThumbnails_, {})) {
      thumbnail(deferred.index, deferred.maxDimension, std::move(deferred.done));
    }
  });
}

void PDFSlideSource::thumbnail(int index, double maxDimension, ImageCallback done) {
  queue_.async([this, index, maxDimension, done = std::move(done)]() mutable {
    if (closing_.load()) {
      deliver(std::move(done), nullptr);
      return;
    }
    // A thumbnail is wanted whatever page is shown: never skipped for a page
    // change, and when one cancels it, asked for again once the next page
    // image is served.
    bool cancelled = false;
    // The count is read as the job runs, unlike in texture(), so earlier page changes do not make
    // the thumbnail stale. One size for both sides fits the page into a square.
    ImageRef image = pageImage(index, {maxDimension, maxDimension}, thumbnailCache_, pageChanges(), cancelled);
    if (cancelled && !closing_.load()) {
      deferredThumbnails_.push_back({index, maxDimension, std::move(done)});
      return;
    }
    deliver(std::move(done), std::move(image));
  });
}

// Must run on the queue. Each call replaces the pending timer, so the release comes only after
// spareKeep has passed without another call.
void PDFSlideSource::armIdleRelease() {
  idleRelease_.cancel();
  idleRelease_ = queue_.asyncAfter(spareKeep, [this] {
    cache_.releaseSpares();
    document_->releaseWorkingMemory();
  });
}

void PDFSlideSource::precache(SlideRange indices, DoneCallback done) {
  queue_.async([this, indices, asked = pageChanges(), done = std::move(done)]() mutable {
    // Indices outside the document are skipped; clamping first keeps a huge
    // range from looping over them one by one.
    const int upper = std::min(indices.upper, slideCount_);
    // The upper bound is exclusive: with 3 slides, a range from -2 to 10 visits 0, 1 and 2. After
    // a page change, pages other than the current one are skipped in pageImage(), and `done` is
    // posted all the same.
    for (int index = std::max(indices.lower, 0); index < upper && !closing_.load(); ++index) {
      if (!cache_.contains(index)) {
        bool cancelled = false;
        pageImage(index, precacheSize, cache_, asked, cancelled);
      }
    }
    if (done) {
      completions_.post(std::move(done));
    }
  });
}

ImageRef PDFSlideSource::pageImage(int index, PixelSize size, PageImageCache& cache, uint64_t pageChange,
                                   bool& cancelled) {
  // The cache is asked first, so a page already held is served even when the deck has moved on.
  if (ImageRef cached = cache.find(index)) {
    return cached;
  }
  if (index < 0 || index >= slideCount_) {
    return nullptr;
  }
  auto cancel = std::make_shared<platform::PdfRenderCancel>();
  {
    std::lock_guard lock(renderMutex_);
    // Checking the count and registering the render share one lock; with a gap between them, a
    // page change could find no render to cancel. A request for the page now shown goes ahead
    // however old it is.
    if (pageChanges_ != pageChange && currentIndex_.load() != index) {
      sourceLog().debug("page {} is not rendered: the deck moved to page {}", index, currentIndex_.load());
      cancelled = true;
      return nullptr;
    }
    render_ = cancel;
    renderIndex_ = index;
  }
  auto pageSize = document_->pageSize(index);
  // A page whose size cannot be read, or that gives no usable raster, leaves the image null and
  // ends in the warning below.
  auto raster = pageSize ? PageRaster::fitting(*pageSize, size) : std::nullopt;
  ImageRef image =
      raster ? document_->renderPage(index, raster->width, raster->height, raster->scale, cancel.get()) : nullptr;
  armIdleRelease(); // what the render kept goes once renders stop
  {
    std::lock_guard lock(renderMutex_);
    render_.reset();
    renderIndex_ = -1;
  }
  // Tested before the image, so that a cancelled render is neither logged as a failure nor cached,
  // even if it did produce an image.
  if (cancel->cancelled()) {
    cancelled = true;
    sourceLog().info("page {} of {} was not finished: the deck moved on", index, Log::priv(filePath_.string()));
    return nullptr;
  }
  if (!image) {
    sourceLog().warning("page {} of {} could not be rendered at {}x{}", index, Log::priv(filePath_.string()),
                        size.width, size.height);
    return nullptr;
  }
  cache.insert(index, image);
  return image;
}

// The callback is posted and not called here, so it does not run on the worker queue or under a
// lock. A null callback is dropped.
void PDFSlideSource::deliver(ImageCallback done, ImageRef image) {
  if (done) {
    completions_.post([done = std::move(done), image = std::move(image)] { done(image); });
  }
}

} // namespace lanternfly
