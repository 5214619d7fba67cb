/*
 * Reads a dictionary of flags from the settings once, when the object is made, and answers lookups
 * from the copy held in memory. A toggle starts from that copy, not from the stored value, and
 * writes the whole map back, so whatever else was put under the key since is replaced.
 */
#include "Lanternfly/Slides/BundleFlipOverrides.h"

namespace lanternfly {

namespace {

BundleFlipOverrides::Overrides readStored(const platform::Settings& settings) {
  BundleFlipOverrides::Overrides out;
  const auto stored = settings.dictionary(BundleFlipOverrides::settingsKey);
  if (!stored) {
    return out;
  }
  for (const auto& [bundleID, value] : *stored) {
    const bool* flag = value.get<bool>();
    if (flag == nullptr) {
      return {}; // one foreign value spoils the whole dictionary
    }
    out.emplace(bundleID, *flag);
  }
  return out;
}

} // namespace

BundleFlipOverrides::BundleFlipOverrides(platform::Settings& settings)
    : settings_(settings), overrides_(readStored(settings)) {}

std::optional<bool> BundleFlipOverrides::override(std::string_view bundleID) const {
  const Overrides all = overrides_.get();
  const auto it = all.find(bundleID);
  return it == all.end() ? std::nullopt : std::optional<bool>(it->second);
}

void BundleFlipOverrides::toggle(const std::string& bundleID, bool currentlyFlipped) {
  Overrides next = overrides_.get();
  // The caller's view decides, not the old entry: toggling with true stores false even where no
  // entry existed.
  next[bundleID] = !currentlyFlipped;
  overrides_.set(next);
  platform::SettingsValue::Dictionary stored;
  for (const auto& [id, flipped] : next) {
    stored.emplace(id, platform::SettingsValue(flipped));
  }
  settings_.set(settingsKey, platform::SettingsValue(std::move(stored)));
}

} // namespace lanternfly
