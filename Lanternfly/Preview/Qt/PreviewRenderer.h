#pragma once
// Draws the preview mailbox's newest frame fitted into the area with its
// aspect kept and centred. A frame of another size than the area shows it
// at is scaled once per frame and area size and drawn unscaled: Qt's smooth
// scaling of every paint cost more than the preview's whole composite. An
// opaque frame (every composite of a camera picture) enlarged for a paint
// that nothing clips within the window's buffer is enlarged straight into
// that buffer, saving a copy of the picture a frame. A frame of the area's
// size is drawn as it is, the BGRA buffer wrapped without a copy. Otherwise
// an opaque frame is handed to Qt as an opaque image, which Qt copies row by
// row into the window; a frame with any see-through pixel is blended.
// Nothing is drawn outside the frame, nor anywhere before the first
// publication, so what lies behind shows through. The renderer adds no
// mirroring: a published frame is already mirrored or not.
//
// GUI thread; the mailbox is read under its own lock for the copy of the
// reference only.

#include <QImage>

#include <memory>

#include "Lanternfly/FramePump/CompositePreview.h"
#include "shared/Compositor/BilinearScaler.h"

class QPainter;
class QPointF;
class QRect;

namespace lanternfly::preview {

class PreviewRenderer final {
public:
  // `preview` must outlive the renderer.
  explicit PreviewRenderer(const CompositePreview& preview) : preview_(preview) {}

  // Draws into `area` of `painter`; returns whether a frame was drawn.
  bool draw(QPainter& painter, const QRect& area) const;
  // Whether the last draw() covered its whole area with opaque pixels, so
  // nothing behind it needs painting.
  bool lastDrawCoveredArea() const { return lastCoveredArea_; }

private:
  // Whether every pixel of `frame` is opaque; worked out once per frame.
  bool isOpaque(const platform::PixelBufferRef& frame) const;

  // Fills scaled_ with `frame` at width x height.
  void scaleFrame(const platform::PixelBuffer& frame, int width, int height) const;
  // Enlarges opaque `frame` to width x height straight into the image
  // `painter` draws into, its top left corner at `at` (logical), when the
  // painter's device is such an image, maps logical to device pixels by the
  // device pixel ratio and a whole-pixel shift, and nothing clips the
  // picture's rectangle. False, having written nothing, otherwise.
  bool enlargeIntoDevice(QPainter& painter, const platform::PixelBuffer& frame, QPointF at, int width,
                         int height) const;

  const CompositePreview& preview_;
  // The frame last scaled (by its publication, not its memory: buffers are
  // pooled) and its scaled picture.
  mutable std::weak_ptr<platform::PixelBuffer> scaledFrom_;
  mutable QImage scaled_;
  mutable BilinearScaler enlarger_;
  mutable std::weak_ptr<platform::PixelBuffer> checkedFrom_;
  mutable bool checkedOpaque_ = false;
  mutable bool lastCoveredArea_ = false;
};

} // namespace lanternfly::preview
