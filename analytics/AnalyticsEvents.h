#pragma once
// The application's analytics events: their names and properties, built in
// one place so every sender uses the same spelling. Senders pass the result
// to LanternflyAnalytics::track(), which sends only while analytics is
// configured.
//
// Thread-safe (pure functions).

#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

namespace lanternfly {

struct AnalyticsEvent {
  std::string name;
  nlohmann::json::object_t properties;
};

namespace AnalyticsEvents {

// Once per launch. `osVersion`: major.minor.patch of the running system.
AnalyticsEvent appLaunched(bool isFirstLaunch, const std::string& osVersion);
// The frame pump bound the virtual camera's sink; a usage session starts.
AnalyticsEvent virtualCameraSelected(const std::string& sessionID);
// The sink binding was lost while a usage session was open.
AnalyticsEvent virtualCameraReleased(const std::string& sessionID, int64_t durationMS);
// The first live sink binding of a run.
AnalyticsEvent extensionAuthorized(bool isFirstTime);
// A pinch session began.
AnalyticsEvent gestureFired();
// A source became the live deck. `sourceType` "pdf" or "image"; the file
// extension is sent in lower case ("" when the source has no file).
AnalyticsEvent sourceAdded(const std::string& sourceType, int64_t slideCount, bool isWelcomeDeck,
                           const std::string& fileExtension);
// The deck moved to another slide. `trigger` "keyboard", "button", "filmstrip"
// or "gesture"; `sourceType` "window", "image" or "pdf"; the index is zero-based.
AnalyticsEvent slideAdvanced(const std::string& trigger, const std::string& sourceType, int64_t currentSlideIndex,
                             int64_t totalSlides);

} // namespace AnalyticsEvents
} // namespace lanternfly
