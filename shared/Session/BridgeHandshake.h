#pragma once
// Who may open a bridge connection: only pages and programs on this machine
// that name it as a loopback host, and browsers only from listed origins (a
// web page elsewhere must not read the presenter's documents through a
// DNS-rebound name or a cross-site socket).
//
// Pure functions; any thread.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lanternfly {

// True for "localhost", a 127.0.0.0/8 address or [::1], each with an
// optional ":port".
bool isLoopbackHost(std::string_view hostHeader);

// True for a Sec-WebSocket-Key that is 16 bytes in base64: 22 characters
// of the alphabet, the last holding only two bits, then "==".
bool isWebSocketKey(std::string_view key);

// True when there is no Origin header or it equals one of `allowed`.
bool isAllowedOrigin(const std::optional<std::string_view>& origin, const std::vector<std::string>& allowed);

} // namespace lanternfly
