#pragma once
// The one interface through which the deck, the on-deck queue and the views
// reach any kind of slide provider (PDF pages, captured windows, still
// images). Slides are handed out as immutable BGRA images, upright (first row
// at the top); the compositor uploads them once per identity and generation.
//
// Thread-safe: every member may be called from any thread. The three
// asynchronous operations never block the caller and never fail loudly:
// every failure is "nothing" (a null image). Each calls `done` exactly once,
// either later through the executor the source was made with (the main
// thread in the application), or at once on the caller's thread when the
// answer needs no work (as the default thumbnail does).

#include <functional>

#include "platform/ImageRef.h"
#include "platform/uuid/Uuid.h"
#include "shared/Slides/PixelSize.h"

namespace lanternfly {

// A half-open range of slide indices [lower, upper).
struct SlideRange {
  int lower = 0;
  int upper = 0;
};

class SlideSource {
public:
  using ImageCallback = std::function<void(platform::ImageRef)>;
  using DoneCallback = std::function<void()>;

  SlideSource() = default;
  virtual ~SlideSource() = default;
  SlideSource(const SlideSource&) = delete;
  SlideSource& operator=(const SlideSource&) = delete;

  // Stable for the life of the source.
  virtual const platform::Uuid& id() const = 0;
  virtual int slideCount() const = 0;
  // The slide the owner shows; stored as given, the owner keeps it in range.
  virtual int currentIndex() const = 0;
  virtual void setCurrentIndex(int index) = 0;

  // The image of slide `index` for a target of `size` pixels, or nothing.
  virtual void texture(int index, PixelSize size, ImageCallback done) = 0;
  // Prepares the images of `indices` ahead of need; `done` when finished.
  virtual void precache(SlideRange indices, DoneCallback done) = 0;
  // A small image of slide `index` whose longer side is at most
  // `maxDimension`, or nothing. Sources without thumbnails keep this default,
  // which answers nothing at once.
  virtual void thumbnail(int index, double maxDimension, ImageCallback done);
};

} // namespace lanternfly
