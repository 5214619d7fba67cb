/*
 * Paints one image, fitted into the widget, from a cached copy at the drawn size. Setters store a
 * value and ask for a repaint; the image and the saturation are baked into the copy, so their
 * setters also drop it through rebuild(), while flip, opacity and corner radius are applied while
 * painting. paintEvent() calls ensureShown(), which makes the copy again if it was dropped or
 * drawnPixelSize() has changed, so a resize needs no handler.
 */
#include "Lanternfly/MainWindow/Qt/SlideView.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QPainterPath>

#include "Lanternfly/MainWindow/Model/SlideViewGeometry.h"

namespace lanternfly::mainwindow {

SlideView::SlideView(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setAutoFillBackground(false);
}

void SlideView::setImage(platform::ImageRef image) {
  if (image == image_) {
    return;
  }
  image_ = std::move(image);
  rebuild();
}

void SlideView::setFlippedVertically(bool flipped) {
  if (flipped != flipped_) {
    flipped_ = flipped;
    update();
  }
}

void SlideView::setSaturation(double saturation) {
  if (saturation != saturation_) {
    saturation_ = saturation;
    rebuild();
  }
}

void SlideView::setImageOpacity(double opacity) {
  if (opacity != opacity_) {
    opacity_ = opacity;
    update();
  }
}

void SlideView::setCornerRadius(double radius) {
  cornerRadius_ = radius;
  update();
}

void SlideView::rebuild() {
  // A null image measures 0x0, which never equals a non-empty drawn size, so the next paint makes
  // the copy. Several setter calls before that paint cost one scaling.
  shown_ = QImage();
  update();
}

QSize SlideView::drawnPixelSize() const {
  if (!image_ || image_->width <= 0 || image_->height <= 0) {
    return {};
  }
  // A 1920x1080 image fitted to 320x180 at scale 2 gives 640x360; a 100x50 image in the same view
  // stays 100x50.
  const QRectF target = imageRect();
  const double scale = devicePixelRatioF();
  // Never larger than the image itself: a small image is drawn scaled up.
  return {std::clamp(static_cast<int>(std::ceil(target.width() * scale)), 1, image_->width),
          std::clamp(static_cast<int>(std::ceil(target.height() * scale)), 1, image_->height)};
}

void SlideView::ensureShown() {
  const QSize size = drawnPixelSize();
  if (size.isEmpty() || shown_.size() == size) {
    return;
  }
  // BGRA bytes in memory are Qt's ARGB32 on a little-endian machine.
  const QImage::Format format =
      image_->premultiplied ? QImage::Format_ARGB32_Premultiplied : QImage::Format_ARGB32;
  // Borrows the bytes held by image_, with its row stride, so it must not outlive this call.
  // scaled() to an equal size would still share them, hence the explicit copy().
  const QImage wrapped(image_->bgra.data(), image_->width, image_->height,
                       static_cast<qsizetype>(image_->stride), format);
  // A copy the image may outlive, the size it is drawn at: a slide is made
  // for the 1920x1080 picture, many times the pixels of this view.
  const QImage sized = size == wrapped.size()
                           ? wrapped.copy()
                           : wrapped.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
  // Straight alpha lets the loop below change colours without regard to alpha.
  shown_ = sized.convertToFormat(QImage::Format_ARGB32);
  if (saturation_ != 1) {
    for (int y = 0; y < shown_.height(); ++y) {
      auto* row = reinterpret_cast<QRgb*>(shown_.scanLine(y));
      for (int x = 0; x < shown_.width(); ++x) {
        const QRgb px = row[x];
        // At saturation 0.7 the pixel (200, 100, 50) has grey 117.65 and becomes (175, 105, 70).
        const double grey = 0.2126 * qRed(px) + 0.7152 * qGreen(px) + 0.0722 * qBlue(px);
        auto mix = [&](int c) {
          return qBound(0, static_cast<int>(grey + (c - grey) * saturation_ + 0.5), 255);
        };
        row[x] = qRgba(mix(qRed(px)), mix(qGreen(px)), mix(qBlue(px)), qAlpha(px));
      }
    }
  }
}

QRectF SlideView::imageRect() const {
  if (!image_ || image_->width <= 0 || image_->height <= 0) {
    return {};
  }
  const FitRect r = aspectFitRect(image_->width, image_->height, width(), height());
  return {r.x, r.y, r.width, r.height};
}

void SlideView::paintEvent(QPaintEvent*) {
  const QRectF target = imageRect();
  if (target.isEmpty()) {
    return;
  }
  ensureShown();
  if (shown_.isNull()) {
    return;
  }
  QPainter p(this);
  p.setRenderHint(QPainter::SmoothPixmapTransform);
  p.setRenderHint(QPainter::Antialiasing);
  if (cornerRadius_ > 0) {
    QPainterPath clip;
    clip.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
    p.setClipPath(clip);
  }
  p.setOpacity(opacity_);
  if (flipped_) {
    // Together these map y to height() - y: in a view 200 high, 10 lands on 190.
    p.translate(0, height());
    p.scale(1, -1);
  }
  p.drawImage(target, shown_);
}

} // namespace lanternfly::mainwindow
