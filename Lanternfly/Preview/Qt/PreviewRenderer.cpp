#include "Lanternfly/Preview/Qt/PreviewRenderer.h"

#include <QImage>
#include <QPainter>

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include "Lanternfly/Preview/Model/PreviewFit.h"

namespace lanternfly::preview {

bool PreviewRenderer::draw(QPainter& painter, const QRect& area) const {
  const platform::PixelBufferRef frame = preview_.latest();
  if (!frame || frame->width() <= 0 || frame->height() <= 0 || area.isEmpty()) {
    return false;
  }
  const PreviewFit fit = PreviewFit::of(area.width(), area.height(), frame->width(), frame->height());
  const FitRect r = fitRect(area.width(), area.height(), fit);
  // The size in the device's pixels, so that Qt lays the picture down
  // without scaling it again.
  const double ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const int width = std::max(1, static_cast<int>(std::lround(r.width * ratio)));
  const int height = std::max(1, static_cast<int>(std::lround(r.height * ratio)));
  const QPointF at(area.x() + r.x, area.y() + r.y);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // BGRA bytes are Qt's 32-bit ARGB words on a little-endian machine; the
  // composite is premultiplied.
  if (width == frame->width() && height == frame->height()) {
    // The image only borrows the bytes; `frame` keeps them alive until the
    // paint is done.
    QImage image(std::as_const(*frame).data(), frame->width(), frame->height(),
                 static_cast<qsizetype>(frame->stride()), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    painter.drawImage(at, image);
    painter.restore();
    return true;
  }
  const bool sameFrame = !scaledFrom_.owner_before(frame) && !frame.owner_before(scaledFrom_);
  if (!sameFrame || scaled_.width() != width || scaled_.height() != height) {
    if (scaled_.width() != width || scaled_.height() != height) {
      scaled_ = QImage(width, height, QImage::Format_ARGB32_Premultiplied);
    }
    libyuv::ARGBScale(std::as_const(*frame).data(), static_cast<int>(frame->stride()), frame->width(),
                      frame->height(), scaled_.bits(), static_cast<int>(scaled_.bytesPerLine()), width, height,
                      libyuv::kFilterBilinear);
    scaledFrom_ = frame;
  }
  scaled_.setDevicePixelRatio(ratio);
  painter.drawImage(at, scaled_);
  painter.restore();
  return true;
}

} // namespace lanternfly::preview
