#pragma once
// Session identifiers: new random ones, and the check that an identifier is
// safe to use as a file name.
//
// Pure functions; any thread.

#include <string>
#include <string_view>

namespace zeph {

// "lfy_session_" followed by the 32 lower-case hexadecimal digits of a new
// random UUID (44 characters).
std::string newSessionID();

} // namespace zeph

namespace lanternfly {

// True when `id` can name a file in the sessions directory and nothing
// else: not empty, not "." or "..", only letters, digits, "_", "-" and ".".
bool isSafeSessionID(std::string_view id);

} // namespace lanternfly
