#pragma once
// The corner handle laid over the live preview: while a slide corner is
// hovered or dragged, a bracket glyph hugs that corner of the slide as drawn
// now (the dragged corner wins over the hovered one). It redraws with the
// animated slide at most 60 times a second, and only while a glyph shows or
// fades; otherwise no timer runs. Appearing, leaving and changing corner
// fade with ease-out over 0.12 s. The glyph's shadow is drawn once per
// corner and radius into an image and reused.
//
// GUI thread only. Transparent for the mouse: the preview under it gets
// every event.

#include <QElapsedTimer>
#include <QHash>
#include <QImage>
#include <QTimer>
#include <QWidget>

#include <optional>

#include "Lanternfly/Preview/Model/PreviewController.h"
#include "platform/observation/Subscription.h"

namespace lanternfly::preview {

class SlideCornerHandleOverlay final : public QWidget {
public:
  // `controller` must outlive the overlay.
  SlideCornerHandleOverlay(PreviewController& controller, QWidget* parent);
  ~SlideCornerHandleOverlay() override;

  // The corner whose glyph shows (none while only a fade-out runs).
  std::optional<SlideCorner> shownCorner() const { return shown_; }
  bool isAnimating() const { return frameTimer_.isActive(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void cornersChanged();
  void tick();
  double fadeProgress() const; // eased 0...1 since the last change
  void paintGlyph(QPainter& painter, SlideCorner corner, const SlideCornerPoints& points, double opacity);
  // Where the shown and the leaving glyph draw now, shadow included.
  QRect glyphArea() const;
  // Repaints what the glyphs covered and cover now, and nothing else: the
  // preview under the overlay repaints only there.
  void repaintGlyphs();
  const QImage& shadowImage(SlideCorner corner, double radius);

  PreviewController& controller_;
  platform::Subscription hoveredSubscription_;
  platform::Subscription activeSubscription_;
  std::optional<SlideCorner> shown_;
  std::optional<SlideCorner> leaving_;
  QElapsedTimer sinceChange_;
  QTimer frameTimer_;
  QHash<quint64, QImage> shadows_;
  QRect lastGlyphArea_;
};

} // namespace lanternfly::preview
