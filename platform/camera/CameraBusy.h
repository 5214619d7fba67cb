#pragma once
// The failure of a camera operation refused because another program (or
// another instance of this one, still letting go) holds the device. Such a
// failure usually passes within moments, so callers may try again; every
// other failure stands. The text is built here, never compared against the
// C library's wording, which follows the locale.
//
// Thread-safe: stateless.

#include <string>
#include <string_view>

namespace lanternfly::platform::CameraBusy {

// The failure text for `what` ("/dev/video0", "buffer request").
std::string error(std::string_view what);
// True when `error` was made by error().
bool is(std::string_view error);

} // namespace lanternfly::platform::CameraBusy
