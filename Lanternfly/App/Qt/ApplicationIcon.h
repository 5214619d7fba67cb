#pragma once
// The application's icon and the name of its desktop entry, which desktops
// use to match the window to the entry (the Wayland app id, the X11
// startup notification). The icon comes from the hicolor theme folder of
// the prefix the executable runs from (an install, or a build tree that
// mirrors one), so the window shows the icon even where that prefix is not
// among the desktop's icon search paths.
//
// GUI thread only.

#include <QIcon>
#include <QString>

#include <filesystem>

namespace lanternfly::app::ApplicationIcon {

inline constexpr const char* name = "studio.quillmere.Lanternfly";

// The icon installed below `executable`'s prefix; the theme's icon of that
// name where the prefix holds none (null when neither exists).
QIcon forExecutable(const std::filesystem::path& executable);

// Gives the application its icon and desktop entry name.
void apply(const std::filesystem::path& executable);

} // namespace lanternfly::app::ApplicationIcon
