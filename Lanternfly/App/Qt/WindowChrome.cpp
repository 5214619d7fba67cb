#include "Lanternfly/App/Qt/WindowChrome.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

#include "Lanternfly/App/Model/WindowSizeRule.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {

namespace Rule = WindowSizeRule;

bool WindowChrome::platformKnowsPositions() {
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

WindowChrome::WindowChrome(QWidget* window, platform::Settings& settings, int initialWidth, bool positionsKnown)
    : QObject(window), window_(window), settings_(settings), positionsKnown_(positionsKnown) {
  const auto minimum = Rule::minimumContentSize();
  const auto maximum = Rule::maximumContentSize();
  window_->setMinimumSize(static_cast<int>(minimum.width), static_cast<int>(minimum.height));
  window_->setMaximumSize(static_cast<int>(maximum.width), static_cast<int>(maximum.height));
  window_->setBaseSize(0, static_cast<int>(Rule::heightAllowance));

  ruleTimer_.setSingleShot(true);
  ruleTimer_.setInterval(0);
  connect(&ruleTimer_, &QTimer::timeout, this, [this] {
    applySizeRule();
    publishX11SizeHints();
  });
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(500);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { saveFrame(); });

  restoreFrame(initialWidth);
  window_->installEventFilter(this);
}

void WindowChrome::restoreFrame(int initialWidth) {
  const auto saved = settings_.dictionary(Rule::frameSettingsKey);
  auto number = [&](const char* key) -> std::optional<int> {
    if (!saved) {
      return std::nullopt;
    }
    auto it = saved->find(key);
    if (it == saved->end()) {
      return std::nullopt;
    }
    if (const auto* v = it->second.get<int64_t>()) {
      return static_cast<int>(*v);
    }
    return std::nullopt;
  };
  const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
  if (x && y && width && height) {
    if (positionsKnown_) {
      window_->move(*x, *y);
    }
    window_->resize(*width, *height);
  } else {
    const double width = Rule::clampedWidth(initialWidth);
    window_->resize(static_cast<int>(width), static_cast<int>(Rule::heightFor(width)));
    window_->move(0, 0);
  }
  // A window at the origin (no saved frame) is centred once sized.
  if (!applySizeRule() && window_->pos() == QPoint(0, 0)) {
    centre();
  }
}

bool WindowChrome::applySizeRule() {
  const QSize content = window_->size();
  const auto corrected =
      Rule::correctedContentSize({static_cast<double>(content.width()), static_cast<double>(content.height())});
  if (!corrected) {
    return false;
  }
  window_->resize(static_cast<int>(corrected->width), static_cast<int>(corrected->height));
  if (window_->pos() == QPoint(0, 0)) {
    centre();
  }
  return true;
}

void WindowChrome::centre() {
  if (QScreen* screen = window_->screen() ? window_->screen() : QGuiApplication::primaryScreen()) {
    QRect frame = window_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window_->move(frame.topLeft());
  }
}

void WindowChrome::saveFrame() {
  QPoint position = window_->pos();
  if (!positionsKnown_) {
    // The window's place is unknown here: the one saved before stays (at the
    // origin, which an X11 session centres, when none was).
    position = QPoint(0, 0);
    if (const auto saved = settings_.dictionary(Rule::frameSettingsKey)) {
      for (auto [key, coordinate] : {std::pair{"x", &position.rx()}, std::pair{"y", &position.ry()}}) {
        auto it = saved->find(key);
        if (const int64_t* v = it != saved->end() ? it->second.get<int64_t>() : nullptr) {
          *coordinate = static_cast<int>(*v);
        }
      }
    }
  }
  const QSize size = window_->size();
  platform::SettingsValue::Dictionary frame;
  frame.emplace("x", platform::SettingsValue(position.x()));
  frame.emplace("y", platform::SettingsValue(position.y()));
  frame.emplace("width", platform::SettingsValue(size.width()));
  frame.emplace("height", platform::SettingsValue(size.height()));
  settings_.set(Rule::frameSettingsKey, frame);
}

bool WindowChrome::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_) {
    switch (event->type()) {
    case QEvent::Resize:
      ruleTimer_.start();
      saveTimer_.start();
      break;
    case QEvent::Move:
      saveTimer_.start();
      break;
    case QEvent::Show:
      ruleTimer_.start();
      break;
    default:
      break;
    }
  }
  return QObject::eventFilter(watched, event);
}

// Qt writes WM_NORMAL_HINTS without an aspect; add ours to what it wrote.
void WindowChrome::publishX11SizeHints() {
  if (QGuiApplication::platformName() != QStringLiteral("xcb") || !window_->windowHandle() || !window_->isVisible()) {
    return;
  }
  auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
  xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
  if (!connection) {
    return;
  }
  const auto window = static_cast<xcb_window_t>(window_->winId());
  constexpr uint32_t fieldCount = 18; // the ICCCM WM_SIZE_HINTS record
  constexpr uint32_t pAspect = 1u << 7, pBaseSize = 1u << 8;
  uint32_t hints[fieldCount] = {};
  auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, fieldCount);
  if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    const int length = xcb_get_property_value_length(reply);
    std::memcpy(hints, xcb_get_property_value(reply), std::min<size_t>(static_cast<size_t>(std::max(length, 0)), sizeof hints));
    std::free(reply);
  }
  hints[0] |= pAspect | pBaseSize;
  hints[11] = 16; // min aspect numerator, denominator
  hints[12] = 9;
  hints[13] = 16; // max aspect
  hints[14] = 9;
  hints[15] = 0; // base width, height
  hints[16] = static_cast<uint32_t>(Rule::heightAllowance);
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      fieldCount, hints);
  xcb_flush(connection);
}

} // namespace lanternfly::app
