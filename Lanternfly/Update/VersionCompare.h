#pragma once
// Version texts as the update check compares them: dot-separated numbers,
// each piece read from its leading digits ("1.2.3-beta4" is 1, 2, 3).
//
// Pure functions; thread-safe.

#include <cstdint>
#include <string_view>
#include <vector>

namespace lanternfly::VersionCompare {

enum class Order { older, same, newer };

// Splits at every "." (empty pieces dropped) and reads each piece's leading
// run of digits as a base-10 number. A piece whose leading run is empty, is
// not plain ASCII digits or does not fit a signed 64-bit integer reads as 0.
std::vector<int64_t> parseVersion(std::string_view text);

// `a` against `b`, position by position, a missing number counting as 0:
// "1.10" is newer than "1.9", "2.0" is the same as "2.0.0", "" as "0".
Order compareVersions(std::string_view a, std::string_view b);

} // namespace lanternfly::VersionCompare
