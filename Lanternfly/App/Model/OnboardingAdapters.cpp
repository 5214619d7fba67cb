/*
 * Constructs the onboarding engines with this process's install roots and the platform objects
 * they work with. Each adapter owns its engine, and the helpers it hands over are members declared
 * before that engine, so they are built first and destroyed last.
 */
#include "Lanternfly/App/Model/OnboardingAdapters.h"

namespace lanternfly::app {

OnboardingCameraPermission::OnboardingCameraPermission(platform::CameraBackend& backend, platform::MainExecutor& main)
    : permission_(backend, main, opener_) {}

OnboardingInstallLocation::OnboardingInstallLocation(platform::MainExecutor& main, InstallHandoff& handoff)
    : probe_(InstallRoots::forThisProcess(), main, handoff) {}

namespace {
MountedSiblingProbe::Places placesOfThisProcess() {
  const auto roots = InstallRoots::forThisProcess();
  MountedSiblingProbe::Places places;
  places.selfTree = installTreeOf(roots.executable);
  places.volumeRoots = roots.volumeRoots;
  return places;
}
} // namespace

OnboardingMountedSiblings::OnboardingMountedSiblings(platform::MainExecutor& main)
    : probe_(placesOfThisProcess(), main, watcher_, ejector_) {}

// The permission receives *this as its help opener while this object is still being built.
// openHelp_ is declared ahead of it, so the action is already in place if the engine asks for
// help.
OnboardingScreenRecording::OnboardingScreenRecording(std::shared_ptr<platform::ScreenCaptureBackend> backend,
                                                     platform::Settings& settings, platform::MainExecutor& main,
                                                     std::function<void()> openHelp)
    : openHelp_(std::move(openHelp)), permission_(std::move(backend), settings, main, *this) {}

void OnboardingScreenRecording::openScreenRecordingHelp() {
  if (openHelp_) {
    openHelp_();
  }
}

} // namespace lanternfly::app
