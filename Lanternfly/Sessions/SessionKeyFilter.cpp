#include "Lanternfly/Sessions/SessionKeyFilter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWindow>

#include <algorithm>

#include "platform/Clock.h"

namespace lanternfly::sessions {

namespace {

SessionKeyCode codeOf(int key) {
  switch (key) {
  case Qt::Key_T:
    return SessionKeyCode::t;
  case Qt::Key_D:
    return SessionKeyCode::d;
  case Qt::Key_A:
    return SessionKeyCode::a;
  case Qt::Key_C:
    return SessionKeyCode::c;
  case Qt::Key_Semicolon:
    return SessionKeyCode::semicolon;
  case Qt::Key_Return:
    return SessionKeyCode::returnKey;
  case Qt::Key_Enter:
    return SessionKeyCode::enter;
  case Qt::Key_Backspace:
    return SessionKeyCode::backspace;
  case Qt::Key_Escape:
    return SessionKeyCode::escape;
  case Qt::Key_Control:
    return SessionKeyCode::control;
  case Qt::Key_Shift:
    return SessionKeyCode::shift;
  case Qt::Key_Alt:
    return SessionKeyCode::alt;
  case Qt::Key_Meta:
    return SessionKeyCode::meta;
  default:
    return SessionKeyCode::other;
  }
}

// A focused object that takes text input (line edits, text editors).
bool textInputHasFocus() {
  QObject* focus = QGuiApplication::focusObject();
  if (!focus) {
    return false;
  }
  QInputMethodQueryEvent query(Qt::ImEnabled);
  QCoreApplication::sendEvent(focus, &query);
  return query.value(Qt::ImEnabled).toBool();
}

} // namespace

SessionKeyFilter::SessionKeyFilter(QObject* parent) : QObject(parent) {
  releaseTimer_.setSingleShot(true);
  releaseTimer_.setTimerType(Qt::PreciseTimer);
  releaseTimer_.setInterval(repeatPairWindowMs);
  QObject::connect(&releaseTimer_, &QTimer::timeout, this, [this] { deliverHeldReleases(); });
}

SessionKey SessionKeyFilter::translate(const QKeyEvent& event) {
  SessionKey key;
  key.code = codeOf(event.key());
  const Qt::KeyboardModifiers m = event.modifiers();
  key.modifiers.shift = m.testFlag(Qt::ShiftModifier);
  key.modifiers.ctrl = m.testFlag(Qt::ControlModifier);
  key.modifiers.alt = m.testFlag(Qt::AltModifier);
  key.modifiers.meta = m.testFlag(Qt::MetaModifier);
  key.text = event.text().toStdString();
  key.autoRepeat = event.isAutoRepeat();
  return key;
}

bool SessionKeyFilter::eventFilter(QObject* watched, QEvent* event) {
  const bool press = event->type() == QEvent::KeyPress;
  const auto* window = qobject_cast<QWindow*>(watched);
  if ((!press && event->type() != QEvent::KeyRelease) || !window) {
    return false;
  }
  // An open popup (a menu, the completion list under a file name being
  // typed) has the keyboard to itself: its keys are its own, or the presenter
  // typing a path would put it in the caption on camera, and arrows meant
  // for a menu would page the slides.
  if (window->type() == Qt::Popup || textInputHasFocus()) {
    return false;
  }
  const auto* keyEvent = static_cast<QKeyEvent*>(event);
  SessionKey key = translate(*keyEvent);
  // Stamped on arrival: a release may be held back before it is handed on.
  key.occurredAtNs = platform::Clock::system().nowNanoseconds();
  const int code = keyEvent->key();
  const unsigned long long timestamp = keyEvent->timestamp();
  if (press) {
    const auto held =
        std::find_if(released_.begin(), released_.end(), [code](const HeldRelease& r) { return r.code == code; });
    if (held != released_.end() && timestamp != 0 && timestamp == held->timestamp) {
      // The second half of a repeat pair: the key never went up.
      released_.erase(held);
      key.autoRepeat = true;
      offer(key, true);
      return taken_.count(code) > 0;
    }
    if (key.autoRepeat) {
      return offer(key, true);
    }
    if (!released_.empty()) {
      // Another press: the releases before it were real and go first.
      deliverHeldReleases();
    }
    down_.insert(code);
    const bool taken = offer(key, true);
    if (taken) {
      taken_.insert(code);
    }
    return taken;
  }
  if (key.autoRepeat || !down_.count(code)) {
    return offer(key, false);
  }
  released_.push_back(HeldRelease{code, key, timestamp});
  releaseTimer_.start();
  return taken_.count(code) > 0;
}

bool SessionKeyFilter::offer(const SessionKey& key, bool pressed) {
  for (const auto& handler : handlers_) {
    if (handler(key, pressed)) {
      return true;
    }
  }
  return false;
}

void SessionKeyFilter::deliverHeldReleases() {
  releaseTimer_.stop();
  auto held = std::move(released_);
  released_.clear();
  for (const HeldRelease& release : held) {
    down_.erase(release.code);
    taken_.erase(release.code);
    offer(release.key, false);
  }
}

} // namespace lanternfly::sessions
