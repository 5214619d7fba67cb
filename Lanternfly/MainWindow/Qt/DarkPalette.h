#pragma once
// The one palette of the whole application: the main window's views draw
// in white at partial opacities, made for a dark window, and every other
// window (sheets, message boxes, dialogs, menus) uses the same palette so
// nothing opens light over the dark window.
//
// GUI thread only.

#include <QPalette>

namespace lanternfly::mainwindow {

QPalette darkPalette();

} // namespace lanternfly::mainwindow
