#include "Lanternfly/App/Qt/SessionsHook.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QWidget>

#include <algorithm>

#include "Lanternfly/Sessions/SessionKeyFilter.h"

namespace lanternfly::app {

SessionsHook::SessionsHook(PresenterSessionsPort& sessions, QWidget* preview, QObject* parent)
    : QObject(parent), sessions_(sessions), preview_(preview), keys_(std::make_unique<sessions::SessionKeyFilter>()) {
  keys_->addHandler([this](const sessions::SessionKey& key, bool pressed) { return sessions_.handleKey(key, pressed); });
  QCoreApplication::instance()->installEventFilter(keys_.get());
  if (preview_) {
    preview_->installEventFilter(this);
  }
}

SessionsHook::~SessionsHook() {
  if (QCoreApplication* app = QCoreApplication::instance()) {
    app->removeEventFilter(keys_.get());
  }
}

QRect SessionsHook::pictureRect(const QRect& area) {
  QSize size = QSize(16, 9).scaled(area.size(), Qt::KeepAspectRatio);
  QRect picture(QPoint(0, 0), size);
  picture.moveCenter(area.center());
  return picture;
}

bool SessionsHook::eventFilter(QObject* watched, QEvent* event) {
  if (watched != preview_) {
    return false;
  }
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) {
    return false;
  }
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QRect picture = pictureRect(preview_->rect());
  if (picture.width() <= 0 || picture.height() <= 0) {
    return false;
  }
  const QPointF p = mouse->position();
  const double x = std::clamp((p.x() - picture.left()) / picture.width(), 0.0, 1.0);
  const double y = std::clamp((p.y() - picture.top()) / picture.height(), 0.0, 1.0);
  switch (type) {
  case QEvent::MouseButtonPress:
    if (mouse->button() != Qt::LeftButton || !sessions_.isDrawModeActive()) {
      return false;
    }
    drawing_ = true;
    sessions_.drawBegan(x, y);
    return true;
  case QEvent::MouseMove:
    if (!drawing_) {
      return false;
    }
    sessions_.drawMoved(x, y);
    return true;
  default: // release
    if (!drawing_ || mouse->button() != Qt::LeftButton) {
      return false;
    }
    drawing_ = false;
    sessions_.drawEnded();
    return true;
  }
}

} // namespace lanternfly::app
