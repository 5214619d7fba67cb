#pragma once
// Shows one upright slide image letterboxed or pillarboxed in the widget,
// keeping its aspect, with everything around it transparent so what lies
// behind shows through. It repaints only when the image or its size
// changes. Optionally turned upside down (a captured window whose
// application the presenter flipped), dimmed and desaturated (the live
// thumbnail). It keeps one copy of the image, scaled to the size it is drawn
// at (never larger than the image), made at the first paint after the image,
// the saturation or the drawn size changed.
//
// GUI thread only.

#include <QImage>
#include <QWidget>

#include "platform/ImageRef.h"

namespace lanternfly::mainwindow {

class SlideView final : public QWidget {
  Q_OBJECT

public:
  explicit SlideView(QWidget* parent = nullptr);

  // None shows nothing (transparent).
  void setImage(platform::ImageRef image);
  const platform::ImageRef& image() const { return image_; }
  void setFlippedVertically(bool flipped);
  bool isFlippedVertically() const { return flipped_; }
  // 1 keeps the colours; 0.7 keeps 70 % of the saturation.
  void setSaturation(double saturation);
  void setImageOpacity(double opacity);
  // Corner radius of the clip around the widget's bounds (0: none).
  void setCornerRadius(double radius);

  // Where the image is drawn in the widget's coordinates (empty without one).
  QRectF imageRect() const;
  // The size in device pixels of the copy it draws: imageRect() at the
  // screen's scale, at most the image's own size (empty without an image).
  QSize drawnPixelSize() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void rebuild();
  void ensureShown();

  platform::ImageRef image_;
  QImage shown_;
  bool flipped_ = false;
  double saturation_ = 1;
  double opacity_ = 1;
  double cornerRadius_ = 0;
};

} // namespace lanternfly::mainwindow
