#pragma once
// What the user reads when an update check could not finish: the fetch's
// technical failure (a network library's error text, an HTTP status, a
// manifest that did not decode) said in plain words, with the technical text
// kept at the end for a support request.
//
// Pure; thread-safe.

#include <string>

namespace lanternfly::UpdateCheckFailure {

inline constexpr const char* title = "Couldn't check for updates";

// The informative text for a failed check whose fetch failed with `failure`.
std::string explanation(const std::string& failure);

} // namespace lanternfly::UpdateCheckFailure
