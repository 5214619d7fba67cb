#pragma once
// ISO-8601 internet date-time text for manifest dates.
//
// Pure functions; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::coding {

// "2025-01-31T09:30:00Z": UTC, whole seconds (a fraction is dropped, rounding
// toward the past).
std::string formatISO8601(std::chrono::system_clock::time_point t);

// Reads what formatISO8601 writes, plus an optional fraction of a second and
// an offset "+HH:MM"/"-HH:MM" in place of "Z". None for anything else, or a
// time outside the range of the clock.
std::optional<std::chrono::system_clock::time_point> parseISO8601(std::string_view text);

} // namespace zeph::coding
