#pragma once
// The application's one observable record of whether windows and displays
// can be captured, whether the user has been asked and whether the user put
// the step off during onboarding (the last two kept in the settings). No
// grant is given here: on X11 access is there whenever the capture backend
// can reach the display; in a Wayland session whenever the desktop portal
// offers screen sharing (the portal asks the presenter at each share);
// otherwise it is not, and the backend says why. Re-checked once a second and whenever the
// application becomes active; a change is stored and logged only.
//
// Main thread only: created, used and destroyed there. Timer ticks and
// activations hand the re-check to the main executor.

#include <memory>
#include <optional>
#include <string>

#include "Lanternfly/Onboarding/SetupCollaborators.h"
#include "platform/SerialQueue.h"
#include "platform/capture/ScreenCaptureBackend.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/observation/Observable.h"
#include "platform/settings/Settings.h"

namespace lanternfly {

// Opens the page that explains window capture on this desktop (there is no
// grant to give here; the page says what a session without capture lacks).
// May fail; callers ignore the result.
class ScreenRecordingHelpOpener {
public:
  virtual ~ScreenRecordingHelpOpener() = default;
  virtual void openScreenRecordingHelp() = 0;
};

class ScreenRecordingPermission final : public SetupScreenRecording {
public:
  static constexpr std::string_view hasBeenPromptedKey = "studio.quillmere.Lanternfly.screenRecording.hasBeenPrompted";
  static constexpr std::string_view didDeferOnboardingKey =
      "studio.quillmere.Lanternfly.screenRecording.didDeferOnboarding";

  ScreenRecordingPermission(std::shared_ptr<platform::ScreenCaptureBackend> backend, platform::Settings& settings,
                            platform::MainExecutor& main, ScreenRecordingHelpOpener& opener,
                            platform::ApplicationLifecycle& lifecycle = platform::ApplicationLifecycle::shared());
  ~ScreenRecordingPermission() override;
  ScreenRecordingPermission(const ScreenRecordingPermission&) = delete;
  ScreenRecordingPermission& operator=(const ScreenRecordingPermission&) = delete;

  bool isAuthorized() const override { return isAuthorized_.get(); }
  platform::Observable<bool>& isAuthorizedObservable() { return isAuthorized_; }
  // Why capture is unavailable, refreshed with `isAuthorized` (empty while authorized).
  std::string unavailableReason() const { return unavailableReason_.get(); }
  bool hasBeenPrompted() const override { return hasBeenPrompted_.get(); }
  platform::Observable<bool>& hasBeenPromptedObservable() { return hasBeenPrompted_; }
  bool didDeferOnboarding() const override { return didDeferOnboarding_.get(); }
  platform::Observable<bool>& didDeferOnboardingObservable() { return didDeferOnboarding_; }
  bool didOpenPrivacySettings() const override { return didOpenPrivacySettings_.get(); }
  platform::Observable<bool>& didOpenPrivacySettingsObservable() { return didOpenPrivacySettings_; }

  // Records that the user was asked (nothing is shown: the portal asks at each share)
  // and re-checks at once.
  void requestAccess() override;
  void deferOnboarding() override;
  // Opens the help page.
  void openPrivacySettings() override;
  // Any change of the four flags above.
  [[nodiscard]] platform::Subscription observeSetupState(std::function<void()> changed) override;
  // Re-checks every second and on every activation. At most once.
  void startMonitoring();
  bool isMonitoring() const { return pollToken_.isValid(); }
  // One re-check; `reason` names its trigger ("poll", "appActive", "requestAccess").
  void refresh(const std::string& reason);

private:
  const std::shared_ptr<platform::ScreenCaptureBackend> backend_;
  platform::Settings& settings_;
  platform::MainExecutor& main_;
  ScreenRecordingHelpOpener& opener_;
  platform::ApplicationLifecycle& lifecycle_;
  // Posted work holds this weakly and does nothing once the tracker is gone.
  const std::shared_ptr<ScreenRecordingPermission*> self_;

  platform::Observable<bool> isAuthorized_;
  platform::Observable<std::string> unavailableReason_;
  platform::Observable<bool> hasBeenPrompted_;
  platform::Observable<bool> didDeferOnboarding_;
  platform::Observable<bool> didOpenPrivacySettings_{false};

  // Known only after startMonitoring().
  platform::CancelToken pollToken_;
  platform::ApplicationLifecycle::Token activeToken_;
};

} // namespace lanternfly
