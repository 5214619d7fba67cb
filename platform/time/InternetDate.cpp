#include "platform/time/InternetDate.h"

#include <cstdint>
#include <cstdio>
#include <ctime>

namespace lanternfly::platform::InternetDate {

namespace {

using namespace std::chrono;

// Reads exactly `count` ASCII digits at `pos`.
bool digits(std::string_view text, size_t& pos, size_t count, int& value) {
  if (pos + count > text.size()) {
    return false;
  }
  value = 0;
  for (size_t i = 0; i < count; ++i) {
    char c = text[pos + i];
    if (c < '0' || c > '9') {
      return false;
    }
    value = value * 10 + (c - '0');
  }
  pos += count;
  return true;
}

bool literal(std::string_view text, size_t& pos, char expected) {
  if (pos < text.size() && text[pos] == expected) {
    ++pos;
    return true;
  }
  return false;
}

} // namespace

std::optional<TimePoint> parse(std::string_view text) {
  size_t pos = 0;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  if (!digits(text, pos, 4, year) || !literal(text, pos, '-') || !digits(text, pos, 2, month) ||
      !literal(text, pos, '-') || !digits(text, pos, 2, day)) {
    return std::nullopt;
  }
  if (!(literal(text, pos, 'T') || literal(text, pos, 't')) || !digits(text, pos, 2, hour) ||
      !literal(text, pos, ':') || !digits(text, pos, 2, minute) || !literal(text, pos, ':') ||
      !digits(text, pos, 2, second)) {
    return std::nullopt;
  }
  int64_t micros = 0;
  if (literal(text, pos, '.')) {
    size_t start = pos;
    int64_t scale = 100000;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
      micros += (text[pos] - '0') * scale;
      scale /= 10;
      ++pos;
    }
    if (pos == start) {
      return std::nullopt;
    }
  }
  int offsetMinutes = 0;
  if (literal(text, pos, 'Z') || literal(text, pos, 'z')) {
    // UTC
  } else if (pos < text.size() && (text[pos] == '+' || text[pos] == '-')) {
    const int sign = text[pos] == '-' ? -1 : 1;
    ++pos;
    int offsetHours = 0, offsetMins = 0;
    if (!digits(text, pos, 2, offsetHours) || !literal(text, pos, ':') || !digits(text, pos, 2, offsetMins) ||
        offsetHours > 23 || offsetMins > 59) {
      return std::nullopt;
    }
    offsetMinutes = sign * (offsetHours * 60 + offsetMins);
  } else {
    return std::nullopt;
  }
  if (pos != text.size()) {
    return std::nullopt;
  }
  const year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                            std::chrono::day(static_cast<unsigned>(day))};
  if (!date.ok() || hour > 23 || minute > 59 || second > 59) {
    return std::nullopt;
  }
  const TimePoint time = time_point_cast<microseconds>(sys_days(date)) + hours(hour) + minutes(minute) +
                         seconds(second) + microseconds(micros) - minutes(offsetMinutes);
  return time;
}

std::string formatUTC(TimePoint time, std::string_view pattern) {
  const auto wholeSeconds = floor<seconds>(time);
  const auto millis = duration_cast<milliseconds>(time - wholeSeconds).count();
  const std::time_t t = system_clock::to_time_t(time_point_cast<system_clock::duration>(wholeSeconds));
  std::tm tm{};
  gmtime_r(&t, &tm);
  std::string out;
  char buffer[64];
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size()) {
      const char conversion = pattern[++i];
      if (conversion == 'f') {
        std::snprintf(buffer, sizeof buffer, "%03d", static_cast<int>(millis));
        out += buffer;
        continue;
      }
      const char spec[3] = {'%', conversion, '\0'};
      const size_t n = std::strftime(buffer, sizeof buffer, spec, &tm);
      out.append(buffer, n);
    } else {
      out += pattern[i];
    }
  }
  return out;
}

std::string format(TimePoint time) { return formatUTC(time, "%Y-%m-%dT%H:%M:%SZ"); }

} // namespace lanternfly::platform::InternetDate
