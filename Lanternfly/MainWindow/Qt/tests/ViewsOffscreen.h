#pragma once
// One QApplication on the offscreen platform for the views' widget tests,
// with XDG directories of its own under a temporary directory removed at
// exit; a bounded event wait; and screenshots kept when LF_SCREENSHOT_DIR
// names a folder.

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QWidget>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Lanternfly/tests/OffscreenQt.h"

namespace lanternfly::mainwindow::testing {

inline QApplication& viewsApp() {
  return lanternfly::testing::offscreenApplication<QApplication>();
}

using lanternfly::testing::processEventsUntil;

// Draws `widget` on the window's dark backdrop and keeps it as a PNG.
inline void keepScreenshot(QWidget& widget, const char* name) {
  if (const char* dir = std::getenv("LF_SCREENSHOT_DIR")) {
    QImage shot(widget.size() * 2, QImage::Format_ARGB32);
    shot.setDevicePixelRatio(2);
    shot.fill(QColor(0x24, 0x24, 0x28));
    if (widget.graphicsEffect() != nullptr) {
      // render() into an image leaves out a widget drawn through an effect;
      // grab() goes through it.
      QPainter painter(&shot);
      painter.drawPixmap(QPoint(), widget.grab());
    } else {
      widget.render(&shot, QPoint(), QRegion(), QWidget::DrawChildren);
    }
    shot.save(QString::fromUtf8(dir) + "/" + name + ".png");
  }
}

} // namespace lanternfly::mainwindow::testing
