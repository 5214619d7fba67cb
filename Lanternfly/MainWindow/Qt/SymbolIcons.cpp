/*
 * Turns symbol names into tinted pixmaps or icons, and the views' colour enums into QColor. A name
 * passes through themeIconName() and then QIcon::fromTheme(); both drawing functions call
 * ensureTheme() first, because that lookup depends on the search paths and theme name it sets. If
 * either step finds nothing, symbolPixmap() draws a circle, and symbolIcon() wraps that pixmap.
 */
#include "Lanternfly/MainWindow/Qt/SymbolIcons.h"

#include <QIcon>
#include <QPainter>

#include <map>
#include <string>

namespace lanternfly::mainwindow {

namespace {

// Symbolic icons live in the desktop's theme. Without a desktop session
// (Xvfb, the offscreen platform) Qt knows neither a theme nor where themes
// are, so look where the XDG data directories say and use the theme the
// package lists install.
void ensureTheme() {
  // The static's initialiser runs once, at the first call, so a later change to XDG_DATA_DIRS has
  // no effect.
  static const bool done = [] {
    QStringList paths = QIcon::themeSearchPaths();
    QString dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty()) {
      dataDirs = QStringLiteral("/usr/local/share:/usr/share");
    }
    // "/opt/share::/usr/share" adds "/opt/share/icons" and "/usr/share/icons"; the empty part is
    // skipped, as it would give "/icons". New paths go last, so those Qt already knew are searched
    // first.
    for (const QString& dir : dataDirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
      const QString icons = dir + QStringLiteral("/icons");
      if (!paths.contains(icons)) {
        paths << icons;
      }
    }
    QIcon::setThemeSearchPaths(paths);
    // hicolor is the common fallback that other themes build on, so it counts as no theme here.
    // Any other theme already set is kept.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QLatin1String("hicolor")) {
      QIcon::setThemeName(QStringLiteral("Adwaita"));
    }
    return true;
  }();
  (void)done;
}

} // namespace

// Returns an empty string for a name not in the table, which callers take as the sign to draw the
// circle.
QString themeIconName(std::string_view name) {
  // std::less<> lets find() compare a string_view directly, without building a std::string. Some
  // on/off pairs, such as "pin.fill" and "pin.slash", differ in icon, but others, such as
  // "cube.fill" and "cube.transparent", share one, so there the icon alone can't show the state.
  static const std::map<std::string, const char*, std::less<>> names{
      {"eye", "view-reveal-symbolic"},
      {"eye.slash", "view-conceal-symbolic"},
      {"cube.fill", "package-x-generic-symbolic"},
      {"cube.transparent", "package-x-generic-symbolic"},
      {"rotate.3d", "object-rotate-right-symbolic"},
      {"rotate.3d.fill", "object-rotate-right-symbolic"},
      {"arrow.counterclockwise", "object-rotate-left-symbolic"},
      {"hand.raised", "input-touchpad-symbolic"},
      {"hand.raised.slash", "input-touchpad-symbolic"},
      {"lock.open", "changes-allow-symbolic"},
      {"lock.fill", "changes-prevent-symbolic"},
      {"paintbrush.pointed", "document-edit-symbolic"},
      {"paintbrush.pointed.fill", "document-edit-symbolic"},
      {"pin.fill", "view-pin-symbolic"},
      {"pin.slash", "edit-clear-symbolic"},
      {"captions.bubble", "insert-text-symbolic"},
      {"captions.bubble.fill", "insert-text-symbolic"},
      {"rectangle.2.swap", "camera-switch-symbolic"},
      {"arrow.left.and.right.righttriangle.left.righttriangle.right", "object-flip-horizontal-symbolic"},
      {"video.fill", "camera-video-symbolic"},
      {"chevron.down", "pan-down-symbolic"},
      {"chevron.left", "pan-start-symbolic"},
      {"chevron.right", "pan-end-symbolic"},
      {"questionmark", "dialog-question-symbolic"},
      {"info.circle", "dialog-information-symbolic"},
      {"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
      {"square.and.arrow.down.on.square", "folder-download-symbolic"},
      {"macwindow.on.rectangle", "window-new-symbolic"},
      {"xmark.circle.fill", "window-close-symbolic"},
      {"xmark", "window-close-symbolic"},
      {"hand.point.up", "input-touchpad-symbolic"},
  };
  const auto it = names.find(name);
  return it == names.end() ? QString() : QString::fromLatin1(it->second);
}

QPixmap symbolPixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio) {
  ensureTheme();
  // Size 16 at ratio 2 gives 32x32 device pixels. All drawing below is in device pixels, which
  // holds because the pixmap gets its ratio only at the end; set earlier, it would make the
  // painter scale these coordinates again.
  const QSize pixels = QSize(size, size) * devicePixelRatio;
  QPixmap pixmap(pixels);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QString iconName = themeIconName(name);
  const QIcon icon = iconName.isEmpty() ? QIcon() : QIcon::fromTheme(iconName);
  if (!icon.isNull()) {
    icon.paint(&p, QRect(QPoint(0, 0), pixels));
  } else {
    // At 32 pixels the circle is 19.2 across with a 3.2 pen. The black doesn't show in the result,
    // as the fill below replaces it.
    p.setPen(QPen(Qt::black, pixels.width() / 10.0));
    p.drawEllipse(QRectF(pixels.width() * 0.2, pixels.height() * 0.2, pixels.width() * 0.6, pixels.height() * 0.6));
  }
  // SourceIn keeps the fill only where something was painted, multiplying the two alphas: empty
  // pixels stay transparent, and a half-transparent colour halves the icon's opacity.
  p.setCompositionMode(QPainter::CompositionMode_SourceIn);
  p.fillRect(QRect(QPoint(0, 0), pixels), colour);
  // Painting has to end before the pixmap is changed and returned.
  p.end();
  pixmap.setDevicePixelRatio(devicePixelRatio);
  return pixmap;
}

QIcon symbolIcon(std::string_view name) {
  ensureTheme();
  const QString iconName = themeIconName(name);
  const QIcon icon = iconName.isEmpty() ? QIcon() : QIcon::fromTheme(iconName);
  if (!icon.isNull()) {
    return icon;
  }
  // The same lookup has just failed, so this gives the circle, in black.
  return QIcon(symbolPixmap(name, 16, Qt::black));
}

QColor accentColor() { return QColor(0x35, 0x84, 0xE4); }

QColor colorOf(StripColor colour) {
  switch (colour) {
  case StripColor::white: return Qt::white;
  case StripColor::yellow: return QColor(0xF6, 0xD3, 0x2D);
  case StripColor::accent: return accentColor();
  case StripColor::gray: return QColor(0x9A, 0x99, 0x96);
  case StripColor::orange: return QColor(0xFF, 0x9F, 0x0A);
  case StripColor::red: return QColor(0xFF, 0x45, 0x3A);
  case StripColor::green: return QColor(0x32, 0xD7, 0x4B);
  case StripColor::blue: return QColor(0x0A, 0x84, 0xFF);
  case StripColor::purple: return QColor(0xBF, 0x5A, 0xF2);
  }
  // Reached only by a value outside the enumerators. The switch has no default, so compilers can
  // warn when a new enumerator isn't handled.
  return Qt::white;
}

QColor colorOf(StatusDotColor colour) {
  switch (colour) {
  // White at 140 of 255, about 55 % opaque, so the background tints it.
  case StatusDotColor::secondary: return QColor(255, 255, 255, 140);
  // The other dots reuse the strip's colours, so a change there changes them too.
  case StatusDotColor::orange: return colorOf(StripColor::orange);
  case StatusDotColor::yellow: return colorOf(StripColor::yellow);
  case StatusDotColor::green: return colorOf(StripColor::green);
  case StatusDotColor::red: return colorOf(StripColor::red);
  }
  return Qt::gray;
}

} // namespace lanternfly::mainwindow
