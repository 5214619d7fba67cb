#pragma once
// The shell's usage events through the application's analytics wrapper,
// which sends nothing while analytics is not configured.
//
// Main thread only.

#include "Lanternfly/App/Model/AppPorts.h"

namespace lanternfly {
class LanternflyAnalytics;
}

namespace lanternfly::app {

class AppAnalytics final : public AppAnalyticsPort {
public:
  // `analytics` must outlive this object.
  explicit AppAnalytics(LanternflyAnalytics& analytics) : analytics_(analytics) {}
  void virtualCameraSelected(const std::string& sessionID) override;
  void virtualCameraReleased(const std::string& sessionID, int64_t durationMS) override;
  void gestureFired() override;

private:
  LanternflyAnalytics& analytics_;
};

} // namespace lanternfly::app
