/*
 * Paints the drawing cursor in code on first use and stacks it over the application's cursor, so
 * each push needs its own pop.
 */
#include "Lanternfly/Sessions/PenCursor.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPixmap>

namespace lanternfly::sessions {

const QCursor& penCursor() {
  static const QCursor cursor = [] {
    // 24 x 24 pixels at device pixel ratio 2: 12 x 12 points.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    {
      // The inner scope ends the painter before the image is converted, so painting is finished by
      // then.
      QPainter painter(&image);
      painter.setRenderHint(QPainter::Antialiasing, true);
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgbF(0, 0, 0, 0.28f));
      painter.drawEllipse(QRectF(2, 2, 20, 20));
      painter.setBrush(Qt::white);
      painter.drawEllipse(QRectF(4, 4, 16, 16));
    }
    QPixmap pixmap = QPixmap::fromImage(image);
    pixmap.setDevicePixelRatio(2.0);
    // The hot spot counts in points, not pixels: 24 / 2.0 = 12 across, so the centre is 6.
    return QCursor(pixmap, 6, 6);
  }();
  return cursor;
}

void pushPenCursor() { QGuiApplication::setOverrideCursor(penCursor()); }

void popPenCursor() { QGuiApplication::restoreOverrideCursor(); }

} // namespace lanternfly::sessions
