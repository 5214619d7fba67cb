#pragma once
// The slides of one PDF file: each page rendered on demand into an image
// fitted to the size asked for, on a white background, and kept by page
// index (the size asked for later does not change a cached page).
//
// Created on any thread (opening reads the file there). The document and both
// caches live on the source's own worker queue and are touched only there;
// results are handed to the completion executor given at creation. Destroying
// the source answers requests still queued with nothing and waits for the page
// being rendered, if any. The executor must outlive the source.

#include <atomic>
#include <filesystem>
#include <memory>

#include "platform/SerialQueue.h"
#include "platform/pdf/PdfDocument.h"
#include "shared/Slides/PageImageCache.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

// Memory a slide source's two caches may hold; the least recently used
// pages leave first.
struct SlideCacheBudget {
  size_t pageBytes = size_t{256} << 20;     // page images, bytes
  size_t thumbnailBytes = size_t{32} << 20; // thumbnails, bytes
};

class PDFSlideSource final : public SlideSource {
public:
  using CacheBudget = SlideCacheBudget;

  // Pages are precached at this size.
  static constexpr PixelSize precacheSize{2048, 2048};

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
  void setCurrentIndex(int index) override { currentIndex_.store(index); }
  const std::filesystem::path& filePath() const { return filePath_; }

  void texture(int index, PixelSize size, ImageCallback done) override;
  void precache(SlideRange indices, DoneCallback done) override;
  void thumbnail(int index, double maxDimension, ImageCallback done) override;

private:
  PDFSlideSource(std::unique_ptr<platform::PdfDocument> document, std::filesystem::path file,
                 platform::MainExecutor& completions, CacheBudget budget);
  // On the queue: the cached image of `index`, or a new one rendered for
  // `size` and cached. Nothing (and nothing cached) when it cannot be made.
  platform::ImageRef pageImage(int index, PixelSize size, PageImageCache& cache);
  void deliver(ImageCallback done, platform::ImageRef image);

  const platform::Uuid id_;
  const std::filesystem::path filePath_;
  const int slideCount_;
  platform::MainExecutor& completions_;
  std::atomic<int> currentIndex_{0};
  std::atomic<bool> closing_{false};

  // Touched only on queue_.
  const std::unique_ptr<platform::PdfDocument> document_;
  PageImageCache cache_;
  PageImageCache thumbnailCache_;

  platform::SerialQueue queue_;
};

} // namespace lanternfly
