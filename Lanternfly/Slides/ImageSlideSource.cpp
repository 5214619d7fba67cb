/*
 * Serves one decoded picture through the slide interface. open decodes it up front; texture,
 * precache and thumbnail then put their work on a serial queue and post the answer to the
 * completion executor. A request that does not cover slide 0 is answered at once, inside the call.
 * The queue lets thumbnail_ do without a lock, and closing_ tells tasks still queued at
 * destruction to skip their work.
 */
#include "Lanternfly/Slides/ImageSlideSource.h"

#include <algorithm>
#include <cctype>
#include <cmath>

#include "platform/Log.h"

namespace lanternfly {

namespace {
const platform::Logger& sourceLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "ImageSlideSource");
  return log;
}
} // namespace

using platform::ImageFile;
using platform::ImageRef;
using platform::Log;

const std::set<std::string, std::less<>>& ImageSlideSource::supportedExtensions() {
  static const std::set<std::string, std::less<>> extensions = {"png",  "jpg", "jpeg", "heic", "heif",
                                                                "gif",  "tiff", "tif", "bmp",  "webp"};
  return extensions;
}

bool ImageSlideSource::hasSupportedExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  // Empty for a name with no extension, and a lone dot for one ending in a dot: neither leaves
  // anything to look up.
  if (extension.size() < 2) {
    return false;
  }
  extension.erase(0, 1);
  // tolower is undefined for negative char values, hence the unsigned parameter.
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return supportedExtensions().contains(extension);
}

std::unique_ptr<ImageSlideSource> ImageSlideSource::open(const std::filesystem::path& file,
                                                         platform::MainExecutor& completions, std::string* whyNot) {
  ImageFile::Opened opened = ImageFile::open(file);
  if (!opened.file) {
    sourceLog().error("cannot open {} as an image slide: {}", Log::priv(file.string()), Log::pub(opened.error));
    if (whyNot) {
      *whyNot = opened.error;
    }
    return nullptr;
  }
  // A header can be whole over pixels that are not: only a decode tells.
  ImageFile::Decoded decoded = opened.file->decode();
  if (!decoded.image) {
    sourceLog().error("cannot open {} as an image slide: it could not be decoded: {}", Log::priv(file.string()),
                      Log::pub(decoded.error));
    if (whyNot) {
      *whyNot = "the picture could not be decoded (" + decoded.error + ")";
    }
    return nullptr;
  }
  // The constructor is private, so make_unique could not call it.
  return std::unique_ptr<ImageSlideSource>(
      new ImageSlideSource(opened.file->header(), std::move(decoded.image), file, completions));
}

ImageSlideSource::ImageSlideSource(const ImageFile::Header& header, ImageRef slide, std::filesystem::path path,
                                   platform::MainExecutor& completions)
    : id_(platform::Uuid::random()), filePath_(std::move(path)), header_(header), completions_(completions),
      slide_(std::move(slide)), queue_("studio.quillmere.Lanternfly.ImageSlideSource") {}

ImageSlideSource::~ImageSlideSource() {
  // Set before the shutdown, so that tasks still waiting see it and skip decoding. They hold a
  // bare this, so the queue has to finish before the members go.
  closing_.store(true);
  queue_.shutdown();
}

void ImageSlideSource::texture(int index, PixelSize, ImageCallback done) {
  if (index != 0) {
    if (done) {
      done(nullptr);
    }
    return;
  }
  queue_.async([this, done = std::move(done)]() mutable {
    deliver(std::move(done), closing_.load() ? nullptr : slide());
  });
}

void ImageSlideSource::precache(SlideRange indices, DoneCallback done) {
  // The upper bound is exclusive: 0 to 1 includes the slide, 1 to 3 does not.
  if (!(indices.lower <= 0 && 0 < indices.upper)) {
    if (done) {
      done();
    }
    return;
  }
  queue_.async([this, done = std::move(done)]() mutable {
    if (!closing_.load()) {
      slide();
    }
    if (done) {
      completions_.post(std::move(done));
    }
  });
}

void ImageSlideSource::thumbnail(int index, double maxDimension, ImageCallback done) {
  if (index != 0) {
    if (done) {
      done(nullptr);
    }
    return;
  }
  queue_.async([this, maxDimension, done = std::move(done)]() mutable {
    deliver(std::move(done), closing_.load() ? nullptr : makeThumbnail(maxDimension));
  });
}

ImageRef ImageSlideSource::slide() { return slide_; }

ImageRef ImageSlideSource::makeThumbnail(double maxDimension) {
  if (thumbnail_) {
    return thumbnail_;
  }
  // Written as a negation so that a NaN maximum also takes the slide. For a 4000 by 3000 picture,
  // 4000 gives the slide and 200 goes on to decode.
  if (!(maxDimension < std::max(header_.width, header_.height))) {
    thumbnail_ = slide();
    return thumbnail_;
  }
  ImageRef made;
  ImageFile::Opened opened = ImageFile::open(filePath_);
  if (opened.file) {
    // Clamped while still a double, since converting an out-of-range value to int is undefined.
    // 200.7 becomes 200, 0.4 becomes 1.
    const int side = static_cast<int>(std::clamp(std::floor(maxDimension), 1.0, double{ImageFile::maxDecodedSide}));
    ImageFile::Decoded decoded = opened.file->decode(side);
    made = std::move(decoded.image);
  }
  // The fallback is kept as well, so a failed decode is not tried again.
  thumbnail_ = made ? std::move(made) : slide();
  return thumbnail_;
}

void ImageSlideSource::deliver(ImageCallback done, ImageRef image) {
  if (done) {
    completions_.post([done = std::move(done), image = std::move(image)] { done(image); });
  }
}

} // namespace lanternfly
