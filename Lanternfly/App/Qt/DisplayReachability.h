#pragma once
// Whether a display server answers before Qt is started: Qt aborts the
// process (a core dump and advice to reinstall) when the display it is told
// to use does not answer, so the executable asks first and, when none
// answers, says so in one line and exits 1.
//
// Any thread; connects and disconnects at once.

#include <optional>
#include <string>

namespace lanternfly::app::DisplayReachability {

// Empty when the display named by the environment answers (or an explicit
// Qt platform that needs none is set); otherwise the reason, one line.
std::optional<std::string> problem();

} // namespace lanternfly::app::DisplayReachability
