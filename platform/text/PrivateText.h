#pragma once
// Text as it may leave the machine or sit in a file others may read: the
// user's home folder written as "~" and the credentials of a URL hidden.
// The diagnostics report and the log file both write paths this way.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace lanternfly::platform {

// `text` with each path in `home` (a whole path component, not a longer name
// that starts alike) beginning with "~" instead, and the user name and
// password of a URL ("scheme://user:pass@host") replaced by "<private>". A
// home of "/" or "" is left alone.
std::string withoutPrivateText(std::string_view text, std::string_view home);

} // namespace lanternfly::platform
