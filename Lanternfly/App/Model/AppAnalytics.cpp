/*
 * Hands the shell's usage events to the analytics wrapper: selections and gestures are built by
 * AnalyticsEvents and tracked, while a release goes through the wrapper's own call with its
 * duration.
 */
#include "Lanternfly/App/Model/AppAnalytics.h"

#include "analytics/AnalyticsEvents.h"
#include "analytics/LanternflyAnalytics.h"

namespace lanternfly::app {

void AppAnalytics::virtualCameraSelected(const std::string& sessionID) {
  analytics_.track(AnalyticsEvents::virtualCameraSelected(sessionID));
}

void AppAnalytics::virtualCameraReleased(const std::string& sessionID, int64_t durationMS) {
  analytics_.trackVirtualCameraReleased(sessionID, durationMS);
}

void AppAnalytics::gestureFired() { analytics_.track(AnalyticsEvents::gestureFired()); }

} // namespace lanternfly::app
