#pragma once
// The application's one observable record of camera access. It reads the
// backend's answer when created, asks for access when the setup sheet
// requests it, and re-checks once a second and whenever the application
// becomes active, so access given or taken away while the application runs
// reaches the views. The first re-check that sees a camera become accessible
// after access was refused fires a one-time hook (the shell relaunches the
// application from it). No camera at all is no grant: a backend that reads
// "nothing to refuse" as authorized once the refused camera is unplugged
// does not fire the hook; a camera other than our own virtual one must be
// listed.
//
// Main thread only: created, used and destroyed there. The backend's answer
// to a request may come on any thread; it only posts to the main executor.

#include <functional>
#include <memory>
#include <string>

#include "platform/SerialQueue.h"
#include "platform/camera/CameraBackend.h"
#include "platform/lifecycle/ApplicationLifecycle.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

// Opens the desktop's page where camera access is fixed. May fail; callers
// ignore the result.
class CameraAccessSettingsOpener {
public:
  virtual ~CameraAccessSettingsOpener() = default;
  virtual void openCameraAccessSettings() = 0;
};

class CameraPermission final {
public:
  using Status = platform::CameraAuthorization;

  CameraPermission(platform::CameraBackend& backend, platform::MainExecutor& main,
                   CameraAccessSettingsOpener& opener,
                   platform::ApplicationLifecycle& lifecycle = platform::ApplicationLifecycle::shared());
  ~CameraPermission();
  CameraPermission(const CameraPermission&) = delete;
  CameraPermission& operator=(const CameraPermission&) = delete;

  // Last status seen; observable.
  Status current() const { return current_.get(); }
  platform::Observable<Status>& currentObservable() { return current_; }
  // Why access is off, refreshed with `current` (unknown while it is not off).
  platform::CameraDenial denial() const { return denial_.get(); }
  platform::Observable<platform::CameraDenial>& denialObservable() { return denial_; }
  // Set by openPrivacySettings(), never cleared.
  bool didOpenPrivacySettings() const { return didOpenPrivacySettings_.get(); }
  platform::Observable<bool>& didOpenPrivacySettingsObservable() { return didOpenPrivacySettings_; }

  // One-time hook, fired by the first re-check that sees access authorized
  // with a camera listed, after access was not authorized. Set it right
  // after startMonitoring(), in the same turn.
  void setOnAuthorizationGranted(std::function<void()> hook) { onAuthorizationGranted_ = std::move(hook); }
  bool hasFiredAuthorizationGranted() const { return hasFiredAuthorizationGranted_; }

  // Answers at once, without asking, when access is already decided;
  // otherwise asks the backend and answers on the main thread.
  void requestAccess(std::function<void(bool granted)> completion = {});
  void openPrivacySettings();
  // Re-checks every second and on every activation. At most once.
  void startMonitoring();
  bool isMonitoring() const { return pollToken_.isValid(); }
  // One re-check; `reason` names its trigger ("poll", "appActive").
  void refresh(const std::string& reason);

  static std::string statusName(Status status);

private:
  platform::CameraBackend& backend_;
  platform::MainExecutor& main_;
  CameraAccessSettingsOpener& opener_;
  platform::ApplicationLifecycle& lifecycle_;
  // Callbacks that outlive the tracker (posted work, the backend's answer)
  // hold this weakly and do nothing once it is gone.
  const std::shared_ptr<CameraPermission*> self_;

  platform::Observable<Status> current_;
  platform::Observable<platform::CameraDenial> denial_;
  platform::Observable<bool> didOpenPrivacySettings_{false};
  std::function<void()> onAuthorizationGranted_;
  bool hasFiredAuthorizationGranted_ = false;
  // Access was seen not authorized, and no camera has become accessible since.
  bool awaitingAccessibleCamera_ = false;

  // Known only after startMonitoring().
  platform::CancelToken pollToken_;
  platform::ApplicationLifecycle::Token activeToken_;
};

} // namespace lanternfly
