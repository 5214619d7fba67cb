#include "shared/Slides/PDFSlideSource.h"

#include <algorithm>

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

PDFSlideSource::PDFSlideSource(std::unique_ptr<platform::PdfDocument> document, std::filesystem::path file,
                               platform::MainExecutor& completions, CacheBudget budget)
    : id_(platform::Uuid::random()), filePath_(std::move(file)), slideCount_(document->pageCount()),
      completions_(completions), document_(std::move(document)), cache_(budget.pageBytes),
      thumbnailCache_(budget.thumbnailBytes), queue_("studio.quillmere.Lanternfly.PDFSlideSource") {}

PDFSlideSource::~PDFSlideSource() {
  closing_.store(true);
  queue_.shutdown();
}

void PDFSlideSource::texture(int index, PixelSize size, ImageCallback done) {
  queue_.async([this, index, size, done = std::move(done)]() mutable {
    ImageRef image = closing_.load() ? nullptr : pageImage(index, size, cache_);
    deliver(std::move(done), std::move(image));
  });
}

void PDFSlideSource::thumbnail(int index, double maxDimension, ImageCallback done) {
  queue_.async([this, index, maxDimension, done = std::move(done)]() mutable {
    ImageRef image = closing_.load() ? nullptr : pageImage(index, {maxDimension, maxDimension}, thumbnailCache_);
    deliver(std::move(done), std::move(image));
  });
}

void PDFSlideSource::precache(SlideRange indices, DoneCallback done) {
  queue_.async([this, indices, done = std::move(done)]() mutable {
    // Indices outside the document are skipped; clamping first keeps a huge
    // range from looping over them one by one.
    const int upper = std::min(indices.upper, slideCount_);
    for (int index = std::max(indices.lower, 0); index < upper && !closing_.load(); ++index) {
      if (!cache_.contains(index)) {
        pageImage(index, precacheSize, cache_);
      }
    }
    if (done) {
      completions_.post(std::move(done));
    }
  });
}

ImageRef PDFSlideSource::pageImage(int index, PixelSize size, PageImageCache& cache) {
  if (ImageRef cached = cache.find(index)) {
    return cached;
  }
  if (index < 0 || index >= slideCount_) {
    return nullptr;
  }
  auto pageSize = document_->pageSize(index);
  auto raster = pageSize ? PageRaster::fitting(*pageSize, size) : std::nullopt;
  ImageRef image = raster ? document_->renderPage(index, raster->width, raster->height, raster->scale) : nullptr;
  if (!image) {
    sourceLog().warning("page {} of {} could not be rendered at {}x{}", index, Log::priv(filePath_.string()),
                        size.width, size.height);
    return nullptr;
  }
  cache.insert(index, image);
  return image;
}

void PDFSlideSource::deliver(ImageCallback done, ImageRef image) {
  if (done) {
    completions_.post([done = std::move(done), image = std::move(image)] { done(image); });
  }
}

} // namespace lanternfly
