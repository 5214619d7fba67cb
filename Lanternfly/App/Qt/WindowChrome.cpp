/*
 * Keeps a window at the sizes WindowSizeRule allows, and restores and saves its frame. The event
 * filter drives it: the first Show places the window, and later events only start two timers, one
 * that applies the rule and publishes the X11 hints, one that saves the frame. Rule sizes are for
 * the content alone, so the menu bar's height is added on the way to the window and taken off on
 * the way back. column_ selects the rule in force; changing it calls for new size limits before
 * any resize.
 */
#include "Lanternfly/App/Qt/WindowChrome.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMenuBar>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <xcb/xcb.h>

#include <cstring>

#include "Lanternfly/App/Model/WindowSizeRule.h"
#include "platform/settings/Settings.h"

namespace lanternfly::app {

namespace Rule = WindowSizeRule;

// A prefix test, as the platform may also be called "wayland-egl".
bool WindowChrome::platformKnowsPositions() {
  return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"));
}

namespace {

// Until the window manager has framed the window, its title bar is guessed.
constexpr WindowPlacement::Margins guessedFrame{0, 32, 0, 0};
// How long after the first show the frame is checked against the screen
// again (the window manager has put its frame around the window by then).
constexpr int frameSettleMs = 500;

WindowPlacement::Rect toRect(const QRect& r) {
  return {static_cast<double>(r.x()), static_cast<double>(r.y()), static_cast<double>(r.width()),
          static_cast<double>(r.height())};
}

} // namespace

// The primary screen must come first: placeAtFirstShow() opens a first window on areas.front().
// With no screens the list is empty.
std::vector<QRect> WindowChrome::screenAreas() {
  std::vector<QRect> areas;
  QScreen* primary = QGuiApplication::primaryScreen();
  if (primary != nullptr) {
    areas.push_back(primary->availableGeometry());
  }
  for (QScreen* screen : QGuiApplication::screens()) {
    if (screen != primary) {
      areas.push_back(screen->availableGeometry());
    }
  }
  return areas;
}

WindowChrome::WindowChrome(QWidget* window, platform::Settings& settings, ScreenAreas areas, bool positionsKnown)
    : QObject(window), window_(window), settings_(settings), areas_(std::move(areas)), positionsKnown_(positionsKnown) {
  updateSizeLimits();

  ruleTimer_.setSingleShot(true);
  // At interval 0 the rule runs once the event loop is reached again, not inside the resize event,
  // and several resizes before then cost one pass.
  ruleTimer_.setInterval(0);
  connect(&ruleTimer_, &QTimer::timeout, this, [this] {
    applySizeRule();
    publishX11SizeHints();
  });
  saveTimer_.setSingleShot(true);
  // Each resize or move starts the 500 ms again, so a drag is written once, after it pauses.
  saveTimer_.setInterval(500);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { saveFrame(); });
  window_->installEventFilter(this);
}

int WindowChrome::barHeight() const {
  // Only a direct child counts, not a menu bar deeper in the content. The size hint is used
  // because the bar may not be laid out yet.
  auto* bar = window_->findChild<QMenuBar*>(QString(), Qt::FindDirectChildrenOnly);
  return bar != nullptr ? bar->sizeHint().height() : 0;
}

void WindowChrome::updateSizeLimits() {
  const int bar = barHeight();
  const auto minimum = Rule::minimumContentSize(column_);
  const auto maximum = Rule::maximumContentSize(column_);
  // With the full column and a bar 24 high, the minimum is 480x660 (636 + 24) and the maximum
  // 1280x1110 (1086 + 24).
  window_->setMinimumSize(static_cast<int>(minimum.width), static_cast<int>(minimum.height) + bar);
  window_->setMaximumSize(static_cast<int>(maximum.width), static_cast<int>(maximum.height) + bar);
  window_->setBaseSize(0, static_cast<int>(Rule::allowanceFor(column_)) + bar);
}

WindowPlacement::Margins WindowChrome::frameMargins() const {
  if (!positionsKnown_) {
    return {};
  }
  const QRect frame = window_->frameGeometry();
  const QRect inner = window_->geometry();
  if (frame == inner) {
    return guessedFrame; // not framed (yet)
  }
  // Left, top, right, bottom. A frame starting at y 100 around content at y 132 gives a top margin
  // of 32. QRect's right() and bottom() are one short of the true edge, which cancels out in the
  // differences.
  return {static_cast<double>(inner.left() - frame.left()), static_cast<double>(inner.top() - frame.top()),
          static_cast<double>(frame.right() - inner.right()), static_cast<double>(frame.bottom() - inner.bottom())};
}

void WindowChrome::applyPlacement(const WindowPlacement::Placement& placement) {
  // The limits change before the resize, or those of the old column would clamp the new size.
  if (placement.column != column_) {
    column_ = placement.column;
    updateSizeLimits();
  }
  window_->resize(static_cast<int>(placement.content.width), static_cast<int>(placement.content.height) + barHeight());
  if (positionsKnown_) {
    // move() takes the corner of the frame, which is also what pos() gives saveFrame(), so the
    // window does not drift by its title bar from one start to the next.
    window_->move(static_cast<int>(placement.x), static_cast<int>(placement.y));
  }
}

void WindowChrome::placeAtFirstShow() {
  placed_ = true;
  updateSizeLimits(); // the menu bar is there by now
  std::vector<WindowPlacement::Rect> areas;
  for (const QRect& area : areas_ ? areas_() : std::vector<QRect>{}) {
    areas.push_back(toRect(area));
  }
  const auto saved = settings_.dictionary(Rule::frameSettingsKey);
  // A missing dictionary, a missing key and a value not held as int64_t all come out as nullopt.
  auto number = [&](const char* key) -> std::optional<double> {
    if (!saved) {
      return std::nullopt;
    }
    auto it = saved->find(key);
    const int64_t* v = it != saved->end() ? it->second.get<int64_t>() : nullptr;
    return v != nullptr ? std::optional<double>(static_cast<double>(*v)) : std::nullopt;
  };
  const auto x = number("x"), y = number("y"), width = number("width"), height = number("height");
  const double bar = barHeight();
  // All four values must be there, or the saved frame is ignored as a whole. The height is only
  // checked, not passed on: it follows from the width.
  if (x && y && width && height) {
    applyPlacement(WindowPlacement::restored(*x, *y, *width, areas, frameMargins(), bar));
  } else if (!areas.empty()) {
    applyPlacement(WindowPlacement::first(areas.front(), frameMargins(), bar));
  } else {
    const double w = Rule::minimumWidth;
    applyPlacement({0, 0, {w, Rule::heightFor(w)}});
  }
}

void WindowChrome::keepOnScreen() {
  if (!positionsKnown_ || !window_->isVisible() || !areas_ || window_->isMaximized() || window_->isFullScreen()) {
    return;
  }
  std::vector<WindowPlacement::Rect> areas;
  for (const QRect& area : areas_()) {
    areas.push_back(toRect(area));
  }
  const QSize size = window_->size();
  const double bar = barHeight();
  const WindowPlacement::Placement now{static_cast<double>(window_->pos().x()),
                                       static_cast<double>(window_->pos().y()),
                                       {static_cast<double>(size.width()), size.height() - bar},
                                       column_};
  const auto placed = WindowPlacement::ontoScreen(now, areas, frameMargins(), bar);
  // A window that already fits is left alone; moving it would only set off more events.
  if (!(placed == now)) {
    applyPlacement(placed);
  }
}

bool WindowChrome::applySizeRule() {
  updateSizeLimits();
  const int bar = barHeight();
  const QSize size = window_->size();
  const auto corrected = Rule::correctedContentSize(
      {static_cast<double>(size.width()), static_cast<double>(size.height() - bar)}, column_);
  if (!corrected) {
    return false;
  }
  // Content 800 wide with the full column needs 800 * 9 / 16 + 366 = 816, so a bar of 24 makes the
  // window 840 high. This resize starts the rule timer again; the passes end when
  // correctedContentSize() has nothing to correct.
  window_->resize(static_cast<int>(corrected->width), static_cast<int>(corrected->height) + bar);
  return true;
}

void WindowChrome::saveFrame() {
  QPoint position = window_->pos();
  if (!positionsKnown_) {
    // The window's place is unknown here: the one saved before stays (at the
    // origin when none was).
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
  // The rule's content: the window without its menu bar.
  const QSize size = window_->size() - QSize(0, barHeight());
  // set() gets a whole new dictionary, and placeAtFirstShow() wants all four keys, so x and y are
  // written even where the place is unknown.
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
      // Sent before the window is mapped: placed now, it maps in place.
      if (!placed_) {
        placeAtFirstShow();
        // Once the window manager has framed it, its real title bar counts.
        QTimer::singleShot(frameSettleMs, this, [this] { keepOnScreen(); });
      }
      // Runs on every show: publishX11SizeHints() does nothing until the window is visible, which
      // it is by the time the timer fires.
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
  // Zeroed, so that fields a missing or shorter property does not supply stay 0.
  uint32_t hints[fieldCount] = {};
  auto cookie = xcb_get_property(connection, 0, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 0, fieldCount);
  if (auto* reply = xcb_get_property_reply(connection, cookie, nullptr)) {
    const int length = xcb_get_property_value_length(reply);
    // The length is in bytes and is capped at the 72 the array holds.
    std::memcpy(hints, xcb_get_property_value(reply), std::min<size_t>(static_cast<size_t>(std::max(length, 0)), sizeof hints));
    std::free(reply);
  }
  // The flags word: a window manager heeds the aspect and base size only with these bits set. The
  // other bits stay as read.
  hints[0] |= pAspect | pBaseSize;
  hints[11] = 16; // min aspect numerator, denominator
  hints[12] = 9;
  hints[13] = 16; // max aspect
  hints[14] = 9;
  hints[15] = 0; // base width, height
  // The base size is taken off before the aspect is compared: for 800x840 with a bar of 24, 840 -
  // 390 = 450, and 800:450 is 16:9.
  hints[16] = static_cast<uint32_t>(Rule::allowanceFor(column_)) + static_cast<uint32_t>(barHeight());
  // Replaces the whole property, which is why the fields Qt wrote were read first.
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                      fieldCount, hints);
  // xcb buffers requests; without the flush the hints could wait there unsent.
  xcb_flush(connection);
}

} // namespace lanternfly::app
