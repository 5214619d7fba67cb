#pragma once
// Draws the preview mailbox's newest frame: the BGRA buffer wrapped as a
// QImage without a copy (the buffer stays referenced while it is drawn),
// fitted into the area with its aspect kept and centred. Nothing is drawn
// outside the frame, nor anywhere before the first publication, so what lies
// behind shows through. The renderer adds no mirroring: a published frame is
// already mirrored or not.
//
// GUI thread; the mailbox is read under its own lock for the copy of the
// reference only.

#include "Lanternfly/FramePump/CompositePreview.h"

class QPainter;
class QRect;

namespace lanternfly::preview {

class PreviewRenderer final {
public:
  // `preview` must outlive the renderer.
  explicit PreviewRenderer(const CompositePreview& preview) : preview_(preview) {}

  // Draws into `area` of `painter`; returns whether a frame was drawn.
  bool draw(QPainter& painter, const QRect& area) const;

private:
  const CompositePreview& preview_;
};

} // namespace lanternfly::preview
