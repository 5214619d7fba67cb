#pragma once
// One still image file (PNG, JPEG, HEIC, GIF, TIFF, BMP, WebP) as a deck of
// exactly one slide. The slide is the file's first image, upright (its
// recorded orientation applied) and at most ImageFile::maxDecodedSide pixels
// on its longer side; its thumbnail is decoded from the file again, small,
// and turned the same way.
//
// Created on the main thread (opening reads and decodes the file there).
// Thumbnails are decoded on the source's own worker queue, which alone
// touches the slide and thumbnail after creation; answers come through the
// completion executor
// given at creation. Destroying the source answers requests still queued
// with nothing and waits for a decode in progress. The executor must outlive
// the source.

#include <atomic>
#include <filesystem>
#include <memory>
#include <set>
#include <string>

#include "platform/SerialQueue.h"
#include "platform/image/ImageFile.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

class ImageSlideSource final : public SlideSource {
public:
  // The lower-case file extensions opened as images; callers compare a
  // file's extension, lower-cased, against them.
  static const std::set<std::string, std::less<>>& supportedExtensions();
  // True when `file`'s extension, lower-cased, is one of them.
  static bool hasSupportedExtension(const std::filesystem::path& file);

  // Opens `file` and decodes its slide, so that a picture that cannot be
  // shown is refused here and never goes on deck or live; nothing (with the
  // reason logged, and put in `whyNot` when given) when it is not a readable
  // regular file holding an image of a slide format within the size limits
  // that decodes.
  static std::unique_ptr<ImageSlideSource> open(const std::filesystem::path& file,
                                                platform::MainExecutor& completions, std::string* whyNot = nullptr);
  ~ImageSlideSource() override;

  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return 1; }
  int currentIndex() const override { return currentIndex_.load(); }
  void setCurrentIndex(int index) override { currentIndex_.store(index); }
  const std::filesystem::path& filePath() const { return filePath_; }
  // The picture's size as the file's header declares it (stored pixels).
  const platform::ImageFile::Header& header() const { return header_; }

  // Slide 0 at its own size (the requested size is ignored); nothing for any
  // other index.
  void texture(int index, PixelSize size, ImageCallback done) override;
  // The slide is decoded from the start: answers once the queue gets to it.
  void precache(SlideRange indices, DoneCallback done) override;
  // The first thumbnail made is kept and answers every later request,
  // whatever its maximum dimension. A maximum at least the picture's longer
  // side gives the slide itself; otherwise the file is decoded again to fit
  // the maximum, and the slide stands in when that fails.
  void thumbnail(int index, double maxDimension, ImageCallback done) override;

private:
  ImageSlideSource(const platform::ImageFile::Header& header, platform::ImageRef slide, std::filesystem::path path,
                   platform::MainExecutor& completions);
  platform::ImageRef slide();
  platform::ImageRef makeThumbnail(double maxDimension);
  void deliver(ImageCallback done, platform::ImageRef image);

  const platform::Uuid id_;
  const std::filesystem::path filePath_;
  const platform::ImageFile::Header header_;
  platform::MainExecutor& completions_;
  std::atomic<int> currentIndex_{0};
  std::atomic<bool> closing_{false};

  // Decoded when the source is opened, never changed after.
  const platform::ImageRef slide_;
  // Touched only on queue_.
  platform::ImageRef thumbnail_;

  platform::SerialQueue queue_;
};

} // namespace lanternfly
