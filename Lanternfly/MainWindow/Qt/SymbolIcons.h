#pragma once
// The symbols the main window's views name, drawn from the desktop's icon
// theme (its symbolic icons) and tinted to the colour a view asks for, and
// the named colours of those views.
//
// GUI thread only.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

#include "Lanternfly/MainWindow/Model/ControlStripModel.h"
#include "Lanternfly/MainWindow/Model/ExtensionStatusModel.h"

namespace lanternfly::mainwindow {

// The theme icon that stands for the symbol `name` ("eye", "lock.fill", ...).
QString themeIconName(std::string_view name);

// The symbol at `size` logical pixels, every painted pixel in `colour`
// (keeping the icon's own alpha). A symbol the theme lacks is drawn as a
// small circle so the button still shows where it is.
QPixmap symbolPixmap(std::string_view name, int size, const QColor& colour, qreal devicePixelRatio = 2);

// The symbol as an icon in the theme's own colours (a small circle when the
// theme lacks it), for views that tint it themselves.
QIcon symbolIcon(std::string_view name);

QColor colorOf(StripColor colour);
QColor colorOf(StatusDotColor colour);

// The accent colour of the views (selected borders, prominent buttons).
QColor accentColor();

} // namespace lanternfly::mainwindow
