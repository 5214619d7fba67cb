#pragma once
// The onboarding engines behind the shell's ports: camera access, window
// capture access, the install location with its relocation, and copies on
// mounted volumes.
//
// Main thread only, as the engines they own.

#include <functional>
#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/Onboarding/CameraPermission.h"
#include "Lanternfly/Onboarding/DesktopSettingsOpener.h"
#include "Lanternfly/Onboarding/InstallLocationProbe.h"
#include "Lanternfly/Onboarding/MountedSiblingProbe.h"
#include "Lanternfly/Onboarding/ScreenRecordingPermission.h"
#include "Lanternfly/Onboarding/VolumeServices.h"

namespace lanternfly::app {

class OnboardingCameraPermission final : public CameraPermissionPort {
public:
  // `backend` and `main` must outlive the tracker.
  OnboardingCameraPermission(platform::CameraBackend& backend, platform::MainExecutor& main);
  CameraAuthorization current() const override { return permission_.current(); }
  void startMonitoring() override { permission_.startMonitoring(); }
  void setOnAuthorizationGranted(std::function<void()> action) override {
    permission_.setOnAuthorizationGranted(std::move(action));
  }
  CameraPermission* tracker() override { return &permission_; }

private:
  DesktopSettingsOpener opener_;
  CameraPermission permission_;
};

class OnboardingInstallLocation final : public InstallLocationPort {
public:
  // The running executable's place; `main` and `handoff` must outlive it.
  OnboardingInstallLocation(platform::MainExecutor& main, InstallHandoff& handoff);
  InstallKind location() const override { return probe_.location().kind; }
  std::string locationPath() const override { return probe_.location().path.string(); }
  InstallLocationProbe& probe() { return probe_; }

private:
  InstallLocationProbe probe_;
};

class OnboardingMountedSiblings final : public MountedSiblingsPort {
public:
  explicit OnboardingMountedSiblings(platform::MainExecutor& main);
  void rescan() override { probe_.rescan(); }
  size_t siblingCount() const override { return probe_.siblings().size(); }
  MountedSiblingProbe* probe() override { return &probe_; }

private:
  MountInfoWatcher watcher_;
  UdisksEjector ejector_;
  MountedSiblingProbe probe_;
};

// Whether windows and displays can be captured. `openHelp` opens the page
// that says what capture needs on this desktop.
class OnboardingScreenRecording final : public ScreenRecordingPort, private ScreenRecordingHelpOpener {
public:
  // `settings` and `main` must outlive it.
  OnboardingScreenRecording(std::shared_ptr<platform::ScreenCaptureBackend> backend, platform::Settings& settings,
                            platform::MainExecutor& main, std::function<void()> openHelp);
  void startMonitoring() override { permission_.startMonitoring(); }
  SetupScreenRecording* setupScreenRecording() override { return &permission_; }
  ScreenRecordingPermission& tracker() { return permission_; }

private:
  void openScreenRecordingHelp() override;

  const std::function<void()> openHelp_;
  ScreenRecordingPermission permission_;
};

} // namespace lanternfly::app
