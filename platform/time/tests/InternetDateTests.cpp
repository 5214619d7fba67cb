/*
 * Checks parsing through a table of accepted and refused texts, and formatting through known
 * times, both against points in time that a small helper builds from UTC calendar fields.
 */
#include "platform/time/InternetDate.h"

#include <gtest/gtest.h>

using namespace lanternfly::platform;
using namespace std::chrono;

namespace {
// The last argument is in microseconds, so 250000 stands for a fraction of .250.
InternetDate::TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi, int s, int64_t us = 0) {
  return time_point_cast<microseconds>(sys_days(year_month_day{year(y), month(mo), day(d)})) + hours(h) +
         minutes(mi) + seconds(s) + microseconds(us);
}
} // namespace

TEST(InternetDate, ParsesTheInternetProfileOnly) {
  struct Case {
    const char* text;
    std::optional<InternetDate::TimePoint> expected;
  };
  // An offset is subtracted to reach UTC: 10:30 at +01:00 is 09:30, and 23:30 at -01:00 on 28
  // February 2025 becomes 00:30 on 1 March.
  const Case cases[] = {
      {"2025-03-01T09:30:00Z", utc(2025, 3, 1, 9, 30, 0)},
      {"2025-03-01T09:30:00.250Z", utc(2025, 3, 1, 9, 30, 0, 250000)},
      {"2025-03-01T09:30:00.1234567Z", utc(2025, 3, 1, 9, 30, 0, 123456)},
      {"2025-03-01T10:30:00+01:00", utc(2025, 3, 1, 9, 30, 0)},
      {"2025-02-28T23:30:00-01:00", utc(2025, 3, 1, 0, 30, 0)},
      {"2024-02-29T00:00:00Z", utc(2024, 2, 29, 0, 0, 0)},
      {"2025-03-01", std::nullopt},
      {"2025-03-01T09:30Z", std::nullopt},
      {"2025-03-01T09:30:00", std::nullopt},
      {"2025-03-01T09:30:00.Z", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2025-13-01T00:00:00Z", std::nullopt},
      {"2025-03-01T24:00:00Z", std::nullopt},
      {"2025-03-01T09:30:00Zjunk", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(InternetDate::parse(c.text), c.expected) << c.text;
  }
}

TEST(InternetDate, FormatsInUtc) {
  // The 999999 microseconds must be cut off, as rounding up would carry into the next day.
  EXPECT_EQ(InternetDate::format(utc(2026, 12, 13, 23, 59, 59, 999999)), "2026-12-13T23:59:59Z");
  // 67000 microseconds are 67 milliseconds, so the fraction needs a leading zero.
  EXPECT_EQ(InternetDate::formatUTC(utc(2026, 1, 2, 3, 4, 5, 67000), "%Y%m%d-%H%M%S %H:%M:%S.%f"),
            "20260102-030405 03:04:05.067");
}
