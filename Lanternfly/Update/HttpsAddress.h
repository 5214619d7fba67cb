#pragma once
// The one rule for addresses that come from outside (the update manifest, the
// manifest-address setting) before anything fetches or opens them: an
// absolute https address with a host, no user name or password in it, and no
// spaces or control characters. Anything else (http:, file:, a relative
// path, a bare word) is no address at all, so it never reaches the browser
// or the network.
//
// Pure function; thread-safe.

#include <string_view>

namespace lanternfly::HttpsAddress {

bool isAcceptable(std::string_view text);

} // namespace lanternfly::HttpsAddress
