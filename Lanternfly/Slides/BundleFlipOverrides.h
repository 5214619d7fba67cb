#pragma once
// The presenter's per-application choice to draw a window's thumbnail (and
// the main window's view of its capture) upside down, kept in the settings
// under "studio.quillmere.Lanternfly.thumbnailFlipOverrides" as a dictionary
// of bundle identifier to bool. An entry, once made, only changes value.
//
// Main thread only. Observers hear every change after it is stored.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "platform/observation/Observable.h"
#include "platform/settings/Settings.h"

namespace lanternfly {

class BundleFlipOverrides final {
public:
  static constexpr std::string_view settingsKey = "studio.quillmere.Lanternfly.thumbnailFlipOverrides";
  using Overrides = std::map<std::string, bool, std::less<>>;

  // Reads the stored choices; a stored value that is not a dictionary of
  // bools is ignored as a whole (and replaced at the next toggle).
  explicit BundleFlipOverrides(platform::Settings& settings);
  BundleFlipOverrides(const BundleFlipOverrides&) = delete;
  BundleFlipOverrides& operator=(const BundleFlipOverrides&) = delete;

  Overrides overrides() const { return overrides_.get(); }
  // The stored choice for `bundleID`, if any.
  std::optional<bool> override(std::string_view bundleID) const;
  // Stores the opposite of `currentlyFlipped` and writes every choice back.
  void toggle(const std::string& bundleID, bool currentlyFlipped);

  [[nodiscard]] platform::Subscription observe(std::function<void(const Overrides&)> callback) {
    return overrides_.observe(std::move(callback));
  }

private:
  platform::Settings& settings_;
  platform::Observable<Overrides> overrides_;
};

} // namespace lanternfly
