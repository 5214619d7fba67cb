#include "Lanternfly/Sessions/SessionKeyFilter.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QWindow>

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

SessionKeyFilter::SessionKeyFilter(QObject* parent) : QObject(parent) {}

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
  if ((!press && event->type() != QEvent::KeyRelease) || !qobject_cast<QWindow*>(watched)) {
    return false;
  }
  if (textInputHasFocus()) {
    return false;
  }
  const SessionKey key = translate(*static_cast<QKeyEvent*>(event));
  for (const auto& handler : handlers_) {
    if (handler(key, press)) {
      return true;
    }
  }
  return false;
}

} // namespace lanternfly::sessions
