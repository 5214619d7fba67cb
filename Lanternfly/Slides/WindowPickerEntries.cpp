/*
 * Builds the labels and size texts of the picker's rows from captured window and display data.
 * makeWindowEntries numbers windows that share a windowLabelKey, and the flip lookup goes by the
 * owner's bundle identifier, with false when no choice is stored.
 */
#include "Lanternfly/Slides/WindowPickerEntries.h"

#include <cmath>
#include <map>

#include <fmt/format.h>

#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "platform/text/TextCompare.h"

namespace lanternfly {

namespace WindowPickerView {

std::string windowLabelKey(const platform::CaptureWindow& window) {
  // The title is trimmed here too, so "notes " and "notes" count as the same.
  const std::string app = window.owningApplication ? window.owningApplication->applicationName : "Unknown";
  return app + "|" + platform::trimWhitespaceAndNewlines(window.title.value_or(""));
}

std::vector<WindowEntry> makeWindowEntries(const std::vector<platform::CaptureWindow>& windows) {
  // Counting comes first, because the first of several equal windows must already get its number.
  // Two windows of Editor titled "notes" become "notes (1)" and "notes (2)"; a single one stays
  // "notes".
  std::map<std::string, int> counts;
  for (const auto& w : windows) {
    ++counts[windowLabelKey(w)];
  }
  std::map<std::string, int> numbers;
  std::vector<WindowEntry> entries;
  entries.reserve(windows.size());
  for (const auto& w : windows) {
    std::string label = platform::trimWhitespaceAndNewlines(w.title.value_or(""));
    if (label.empty()) {
      label = "Untitled";
    }
    const std::string key = windowLabelKey(w);
    if (counts[key] >= 2) {
      label += fmt::format(" ({})", ++numbers[key]);
    }
    entries.push_back({w, std::move(label)});
  }
  return entries;
}

} // namespace WindowPickerView

std::string displaySizeText(const platform::CaptureDisplay& display) {
  return fmt::format("{} \u00D7 {}", display.width(), display.height());
}

namespace WindowRow {

std::string sizeText(const platform::CaptureWindow& window) {
  // Fractions are cut, not rounded: 799.9 shows as 799.
  return fmt::format("{}\u00D7{}", static_cast<int64_t>(std::trunc(window.frame.width)),
                     static_cast<int64_t>(std::trunc(window.frame.height)));
}

std::string flipBundleID(const platform::CaptureWindow& window) {
  return window.owningApplication ? window.owningApplication->bundleIdentifier : std::string();
}

bool shouldFlipThumbnail(const platform::CaptureWindow& window, const BundleFlipOverrides& overrides) {
  return overrides.override(flipBundleID(window)).value_or(false);
}

} // namespace WindowRow

} // namespace lanternfly
