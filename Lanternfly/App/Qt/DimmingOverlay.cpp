/*
 * Paints a black veil whose alpha follows a level from 0 to 1, letting mouse events through to
 * what lies beneath.
 */
#include "Lanternfly/App/Qt/DimmingOverlay.h"

#include <QPaintEvent>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace lanternfly {

DimmingOverlay::DimmingOverlay(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  // Translucent: the widgets under it are painted first, nothing erases them.
  setAttribute(Qt::WA_NoSystemBackground);
}

void DimmingOverlay::setLevel(qreal level) {
  level = std::clamp(level, qreal(0), qreal(1));
  if (level != level_) {
    level_ = level;
    update();
  }
}

void DimmingOverlay::paintEvent(QPaintEvent* event) {
  // Level 0.5 gives alpha 28; a level below about 0.009 rounds to 0 and paints nothing.
  const int alpha = static_cast<int>(std::lround(fullAlpha * level_));
  if (alpha <= 0) {
    return;
  }
  QPainter painter(this);
  painter.fillRect(event->rect(), QColor(0, 0, 0, alpha));
}

} // namespace lanternfly
