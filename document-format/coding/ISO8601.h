#pragma once
// ISO-8601 internet date-time text for manifest dates.
//
// Pure functions; any thread.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace zeph::coding {

// A manifest date: microseconds since 1970 in 64 bits, so that every year the
// text form can name (0000-9999) is held; nanoseconds would end at 1677 and
// 2262.
using DateTime = std::chrono::sys_time<std::chrono::microseconds>;

// "2025-01-31T09:30:00Z": UTC, whole seconds (a fraction is dropped, rounding
// toward the past). A year outside 0000-9999 gives "before year 0000" or
// "after year 9999", which parseISO8601 refuses.
std::string formatISO8601(DateTime t);

// Reads what formatISO8601 writes, plus an optional fraction of a second
// (kept to the microsecond) and an offset "+HH:MM"/"-HH:MM" in place of "Z".
// None for anything else.
std::optional<DateTime> parseISO8601(std::string_view text);

} // namespace zeph::coding
