#pragma once
// Comparing and trimming user-visible text (window titles, application
// names) the way a person reads it, through ICU.
//
// Pure functions; any thread (each call uses its own collator).

#include <string>
#include <string_view>

namespace lanternfly::platform {

// <0, 0 or >0 as `a` sorts before, with or after `b` in the user's locale,
// ignoring letter case ("mail" and "Mail" compare equal).
int compareLocalizedCaseInsensitive(std::string_view a, std::string_view b);

// True when `text` contains `part` ignoring letter case (full case folding).
bool containsCaseInsensitive(std::string_view text, std::string_view part);

// `text` without white space and line breaks (any Unicode kind) at either end.
std::string trimWhitespaceAndNewlines(std::string_view text);

} // namespace lanternfly::platform
