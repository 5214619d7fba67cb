#pragma once
// The update on offer: what the update sheet shows and the download it opens.
// Its identity is latestVersion; equality compares every field.
//
// A plain value; thread-safe to copy.

#include <optional>
#include <string>

#include "platform/time/InternetDate.h"

namespace lanternfly {

struct AvailableUpdate {
  std::string currentVersion;
  std::string latestVersion;
  std::optional<std::string> releaseNotesURL; // an acceptable https address
  std::string downloadURL;                    // an acceptable https address
  std::optional<platform::InternetDate::TimePoint> releasedAt;

  const std::string& id() const { return latestVersion; }
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

} // namespace lanternfly
