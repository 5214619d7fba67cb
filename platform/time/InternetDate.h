#pragma once
// Internet date-times (the ISO 8601 profile of RFC 3339) to and from points in
// time, at microsecond precision: "2025-03-01T09:30:00Z",
// "2025-03-01T09:30:00.250Z", "2025-03-01T10:30:00+01:00".
//
// Pure functions; thread-safe.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace lanternfly::platform::InternetDate {

using TimePoint = std::chrono::time_point<std::chrono::system_clock, std::chrono::microseconds>;

// A full date-time with "T", seconds, an optional fraction (digits beyond the
// sixth are dropped) and "Z" or a numeric offset; nothing for any other text
// (a date alone, out-of-range fields, trailing characters).
std::optional<TimePoint> parse(std::string_view text);

// UTC, whole seconds: "2026-12-13T23:59:59Z".
std::string format(TimePoint time);

// UTC with a pattern of strftime conversions (for file names and log times).
// "%f" adds the milliseconds as three digits.
std::string formatUTC(TimePoint time, std::string_view pattern);

} // namespace lanternfly::platform::InternetDate
