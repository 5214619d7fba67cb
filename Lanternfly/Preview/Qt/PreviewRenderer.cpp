#include "Lanternfly/Preview/Qt/PreviewRenderer.h"

#include <QImage>
#include <QPainter>

#include <utility>

#include "Lanternfly/Preview/Model/PreviewFit.h"

namespace lanternfly::preview {

bool PreviewRenderer::draw(QPainter& painter, const QRect& area) const {
  const platform::PixelBufferRef frame = preview_.latest();
  if (!frame || frame->width() <= 0 || frame->height() <= 0 || area.isEmpty()) {
    return false;
  }
  // BGRA bytes are Qt's 32-bit ARGB words on a little-endian machine; the
  // composite is premultiplied. The image only borrows the bytes, and
  // `frame` keeps them alive until the paint is done.
  const QImage image(std::as_const(*frame).data(), frame->width(), frame->height(), static_cast<qsizetype>(frame->stride()),
                     QImage::Format_ARGB32_Premultiplied);
  const PreviewFit fit = PreviewFit::of(area.width(), area.height(), frame->width(), frame->height());
  const FitRect r = fitRect(area.width(), area.height(), fit);
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(QRectF(area.x() + r.x, area.y() + r.y, r.width, r.height), image);
  painter.restore();
  return true;
}

} // namespace lanternfly::preview
