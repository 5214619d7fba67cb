/*
 * Converts manifest dates between microsecond time points and fixed-layout UTC text. Formatting
 * floors to whole seconds and splits the result into calendar fields. Parsing reads each field at
 * its fixed position, checks the ranges, then walks the optional fraction and the zone with a
 * cursor and folds everything into one microsecond count.
 */
#include "document-format/coding/ISO8601.h"

#include <cstdint>
#include <cstdio>

namespace zeph::coding {

namespace {

using namespace std::chrono;

// Parses exactly `width` decimal digits at text[pos].
std::optional<int> digits(std::string_view text, size_t pos, size_t width) {
  if (pos + width > text.size()) {
    return std::nullopt;
  }
  int v = 0;
  for (size_t i = pos; i < pos + width; ++i) {
    if (text[i] < '0' || text[i] > '9') {
      return std::nullopt;
    }
    v = v * 10 + (text[i] - '0');
  }
  return v;
}

bool at(std::string_view text, size_t pos, char c) {
  return pos < text.size() && text[pos] == c;
}

} // namespace

std::string formatISO8601(DateTime t) {
  // floor, unlike a cast, rounds toward the past before 1970 too: half a second before the epoch
  // becomes 1969-12-31T23:59:59Z. The second floor likewise keeps secs - day within 0 to 86399.
  auto secs = floor<seconds>(t);
  auto day = floor<days>(secs);
  // Only four-digit years have a text form (and far years would wrap in
  // chrono's year into a wrong one).
  if (day < sys_days{year{0} / 1 / 1}) {
    return "before year 0000";
  }
  if (day > sys_days{year{9999} / 12 / 31}) {
    return "after year 9999";
  }
  year_month_day ymd{day};
  hh_mm_ss hms{secs - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return buf;
}

std::optional<DateTime> parseISO8601(std::string_view text) {
  auto y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  auto h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  if (!y || !mo || !d || !h || !mi || !s || !at(text, 4, '-') || !at(text, 7, '-') || !at(text, 10, 'T') ||
      !at(text, 13, ':') || !at(text, 16, ':')) {
    return std::nullopt;
  }
  year_month_day ymd{year(*y), month(static_cast<unsigned>(*mo)), day(static_cast<unsigned>(*d))};
  // ok() rejects days that the month lacks, such as 2025-02-29. Second 60 is refused as well.
  if (!ymd.ok() || *h > 23 || *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  size_t pos = 19;
  int64_t fractionUs = 0;
  if (at(text, pos, '.')) {
    ++pos;
    size_t start = pos;
    // Weight of the next digit in microseconds: ".25" adds 200000 and 50000. After six digits it
    // is 0, so further digits are accepted but add nothing.
    int64_t scale = 100'000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      fractionUs += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
  }
  int64_t offsetSeconds = 0;
  if (at(text, pos, 'Z')) {
    ++pos;
  } else if (at(text, pos, '+') || at(text, pos, '-')) {
    auto oh = digits(text, pos + 1, 2), om = digits(text, pos + 4, 2);
    if (!oh || !om || !at(text, pos + 3, ':') || *oh > 23 || *om > 59) {
      return std::nullopt;
    }
    offsetSeconds = (int64_t{*oh} * 3600 + int64_t{*om} * 60) * (text[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  // Local time is UTC plus the offset, so the offset is subtracted: 09:30:00+02:00 becomes
  // 07:30:00 UTC.
  int64_t secs = int64_t{sys_days(ymd).time_since_epoch().count()} * 86400 + int64_t{*h} * 3600 +
                 int64_t{*mi} * 60 + *s - offsetSeconds;
  // Four-digit years keep this far inside 64 bits of microseconds.
  return DateTime(microseconds(secs * 1'000'000 + fractionUs));
}

} // namespace zeph::coding
