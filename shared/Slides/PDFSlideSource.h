#pragma once
// The slides of one PDF file: each page rendered on demand into an image
// fitted to the size asked for, on a white background, and kept by page
// index (the size asked for later does not change a cached page).
//
// Created on any thread (opening reads the file there). The document and both
// caches live on the source's own worker queue and are touched only there;
// results are handed to the completion executor given at creation. Destroying
// the source answers requests still queued with nothing and cancels the page
// being rendered, if any. The executor must outlive the source.
//
// A page change (setCurrentIndex, any thread) cancels the render in progress
// unless it is of the new page, and page images asked for before the change
// for other pages are answered with nothing instead of rendered: a page that
// takes long to draw holds the queue only while it is the one shown. A
// thumbnail whose render a page change cancelled is rendered again once the
// next page image has been served (or answered with nothing when the source
// goes first).

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/pdf/PdfDocument.h"
#include "shared/Slides/PageImageCache.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

// Memory a slide source's two caches may hold; the least recently used
// pages leave first. Page images are kept packed but for the page shown
// (PageImageCache): a slide at 2048 x 1152 is 9.4 MB whole and about a tenth
// of that packed, so the page shown and some twenty others fit in 32 MB,
// where pages kept whole held every page visited (a five-page deck, 47 MB).
// Pages that do not pack (photographs) are kept whole, three in the budget.
struct SlideCacheBudget {
  size_t pageBytes = size_t{32} << 20;      // page images, bytes
  size_t thumbnailBytes = size_t{32} << 20; // thumbnails, bytes
};

class PDFSlideSource final : public SlideSource {
public:
  using CacheBudget = SlideCacheBudget;

  // Pages are precached at this size.
  static constexpr PixelSize precacheSize{2048, 2048};
  // The page cache keeps a page buffer warm for the next turn (see
  // PageImageCache), and the document what its last render set up, until no
  // page has been asked for or rendered this long.
  static constexpr std::chrono::seconds spareKeep{5};

  // Opens `file`; nothing (with the reason logged) when it cannot be opened as
  // a PDF, is encrypted, or has no pages.
  static std::unique_ptr<PDFSlideSource> open(const std::filesystem::path& file,
                                              platform::MainExecutor& completions, CacheBudget budget = {});
  // The same over a document opened elsewhere (`document` may be null, which
  // fails as a file that cannot be opened).
  static std::unique_ptr<PDFSlideSource> open(std::unique_ptr<platform::PdfDocument> document,
                                              const std::filesystem::path& file,
                                              platform::MainExecutor& completions, CacheBudget budget = {});
  ~PDFSlideSource() override;

  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return slideCount_; }
  int currentIndex() const override { return currentIndex_.load(); }
  void setCurrentIndex(int index) override;
  const std::filesystem::path& filePath() const { return filePath_; }

  void texture(int index, PixelSize size, ImageCallback done) override;
  void precache(SlideRange indices, DoneCallback done) override;
  void thumbnail(int index, double maxDimension, ImageCallback done) override;

private:
  PDFSlideSource(std::unique_ptr<platform::PdfDocument> document, std::filesystem::path file,
                 platform::MainExecutor& completions, CacheBudget budget);
  // On the queue: the cached image of `index`, or a new one rendered for
  // `size` and cached. Nothing (and nothing cached) when it cannot be made,
  // and nothing with `cancelled` set when the deck moved to another page
  // since `pageChange` (the count of page changes when the request was
  // made) or during the render.
  platform::ImageRef pageImage(int index, PixelSize size, PageImageCache& cache, uint64_t pageChange,
                               bool& cancelled);
  uint64_t pageChanges() const;
  void deliver(ImageCallback done, platform::ImageRef image);

  const platform::Uuid id_;
  const std::filesystem::path filePath_;
  const int slideCount_;
  platform::MainExecutor& completions_;
  std::atomic<int> currentIndex_{0};
  std::atomic<bool> closing_{false};

  // The render in progress, which a page change or the source's end cancels.
  mutable std::mutex renderMutex_;
  uint64_t pageChanges_ = 0;                            // guarded
  std::shared_ptr<platform::PdfRenderCancel> render_;   // guarded; null when none
  int renderIndex_ = -1;                                // guarded

  // Touched only on queue_.
  const std::unique_ptr<platform::PdfDocument> document_;
  PageImageCache cache_;
  PageImageCache thumbnailCache_;
  struct DeferredThumbnail {
    int index;
    double maxDimension;
    ImageCallback done;
  };
  std::vector<DeferredThumbnail> deferredThumbnails_;
  // What page turns and renders keep warm goes at this, spareKeep after the
  // last of them: the page cache's spare buffer and what the document keeps
  // from its last render. Re-armed by each on the queue (armIdleRelease()).
  platform::CancelToken idleRelease_;
  void armIdleRelease();

  platform::SerialQueue queue_;
};

} // namespace lanternfly
