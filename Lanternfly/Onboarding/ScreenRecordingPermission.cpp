/*
 * Mirrors the capture backend's availability and the user's onboarding choices into observables.
 * The constructor loads the first values from the backend and the settings; after that refresh()
 * is the one place that updates availability, called by requestAccess() directly and by the timer
 * and activation events through the main executor. Choices are written to the settings as they are
 * made, except the opened-help flag, which lasts only as long as the object.
 */
#include "Lanternfly/Onboarding/ScreenRecordingPermission.h"

#include <chrono>
#include <vector>

#include "platform/Log.h"

namespace lanternfly {

namespace {

const platform::Logger& permissionLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "ScreenRecordingPermission");
  return log;
}

std::optional<platform::CaptureError> check(platform::ScreenCaptureBackend& backend) {
  return backend.unavailableReason();
}

} // namespace

ScreenRecordingPermission::ScreenRecordingPermission(std::shared_ptr<platform::ScreenCaptureBackend> backend,
                                                     platform::Settings& settings, platform::MainExecutor& main,
                                                     ScreenRecordingHelpOpener& opener,
                                                     platform::ApplicationLifecycle& lifecycle)
    : backend_(std::move(backend)), settings_(settings), main_(main), opener_(opener), lifecycle_(lifecycle),
      self_(std::make_shared<ScreenRecordingPermission*>(this)) {
  // Set directly instead of through refresh(), so the starting state is not logged as a change. A
  // flag missing from the settings reads as false.
  const auto reason = check(*backend_);
  isAuthorized_.set(!reason);
  unavailableReason_.set(reason ? reason->message : std::string());
  hasBeenPrompted_.set(settings_.boolValue(hasBeenPromptedKey).value_or(false));
  didDeferOnboarding_.set(settings_.boolValue(didDeferOnboardingKey).value_or(false));
}

ScreenRecordingPermission::~ScreenRecordingPermission() {
  pollToken_.cancel();
  activeToken_.reset();
}

void ScreenRecordingPermission::requestAccess() {
  permissionLog().info("requesting screen recording TCC from setup modal");
  // Recorded before the re-check and whatever its result, so the step counts as asked even if
  // capture stays unavailable.
  hasBeenPrompted_.set(true);
  settings_.set(hasBeenPromptedKey, platform::SettingsValue(true));
  refresh("requestAccess");
}

void ScreenRecordingPermission::deferOnboarding() {
  permissionLog().info("user deferred screen recording during onboarding");
  didDeferOnboarding_.set(true);
  settings_.set(didDeferOnboardingKey, platform::SettingsValue(true));
}

void ScreenRecordingPermission::openPrivacySettings() {
  didOpenPrivacySettings_.set(true);
  opener_.openScreenRecordingHelp();
}

platform::Subscription ScreenRecordingPermission::observeSetupState(std::function<void()> changed) {
  // Drops the new value: callers learn that something changed and read the getters. A change of
  // the reason text alone is not reported.
  auto each = [changed](const bool&) { changed(); };
  auto subs = std::make_shared<std::vector<platform::Subscription>>();
  subs->push_back(isAuthorized_.observe(each));
  subs->push_back(hasBeenPrompted_.observe(each));
  subs->push_back(didDeferOnboarding_.observe(each));
  subs->push_back(didOpenPrivacySettings_.observe(each));
  // The four subscriptions live in a shared vector owned by the returned subscription's callback,
  // so ending that one ends them all.
  return platform::Subscription([subs] { subs->clear(); });
}

void ScreenRecordingPermission::startMonitoring() {
  // A second call would otherwise replace the running timer and activation tokens.
  if (pollToken_.isValid()) {
    return;
  }
  // Work already posted may run after destruction; it then finds the weak pointer expired and does
  // nothing.
  std::weak_ptr<ScreenRecordingPermission*> weak = self_;
  auto post = [this, weak](std::string reason) {
    main_.post([weak, reason = std::move(reason)] {
      if (auto self = weak.lock()) {
        (*self)->refresh(reason);
      }
    });
  };
  pollToken_ = main_.postRepeating(std::chrono::seconds(1), [post] { post("poll"); });
  activeToken_ = lifecycle_.observe([post](platform::ApplicationEvent event) {
    if (event == platform::ApplicationEvent::DidBecomeActive) {
      post("appActive");
    }
  });
}

void ScreenRecordingPermission::refresh(const std::string& reason) {
  const auto unavailable = check(*backend_);
  const bool now = !unavailable;
  // Stored before the flag, so an observer of isAuthorized_ already reads the matching reason. It
  // is also updated when the flag stays false but the backend's explanation changes.
  unavailableReason_.set(unavailable ? unavailable->message : std::string());
  const bool before = isAuthorized_.get();
  if (now == before) {
    return;
  }
  isAuthorized_.set(now);
  permissionLog().info("screen recording TCC changed (reason={}): {} \u2192 {}", reason, before, now);
}

} // namespace lanternfly
