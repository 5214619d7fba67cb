#pragma once
// How many of the recent log entries of the camera feed read `text` exactly.

#include <string_view>

#include "platform/Log.h"

namespace lanternfly::testing {

inline size_t countFeedLog(std::string_view text, std::string_view category = "CameraFeed") {
  size_t n = 0;
  for (const platform::LogEntry& e : platform::Log::recentEntries(300)) {
    n += e.category == category && e.message == text;
  }
  return n;
}

} // namespace lanternfly::testing
