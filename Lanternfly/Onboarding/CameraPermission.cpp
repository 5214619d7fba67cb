/*
 * Keeps the camera authorization and the reason for a denial in observables, reading the status
 * from the backend at construction, after an access request and in refresh(). The one-second poll
 * and the activation event both reach refresh() through a turn posted to the main executor.
 * awaitingAccessibleCamera_ carries an unauthorized status from one check to the next, and
 * refresh() uses it to fire the relaunch hook once. Posted work holds self_ weakly, so it may run
 * after the object is gone.
 */
#include "Lanternfly/Onboarding/CameraPermission.h"

#include <chrono>

#include "platform/Log.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly {

using platform::CameraAuthorization;
using platform::CameraDenial;

namespace {

const platform::Logger& cameraPermissionLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "CameraPermission");
  return logger;
}

// The backend is asked for a reason only when the status is denied; restricted also gives unknown.
CameraDenial denialFor(platform::CameraBackend& backend, CameraAuthorization status) {
  return status == CameraAuthorization::denied ? backend.denialReason() : CameraDenial::unknown;
}

// A camera of the machine's own is listed (our virtual camera is none).
bool anyRealCamera(platform::CameraBackend& backend) {
  for (const platform::CameraDevice& device : backend.devices()) {
    // A device is taken for our own only if manufacturer and model both match.
    if (device.manufacturer != FrameChannel::deviceManufacturer || device.modelID != FrameChannel::deviceModel) {
      return true;
    }
  }
  return false;
}

} // namespace

// current_ has to be initialized before denial_ and awaitingAccessibleCamera_, which read it.
CameraPermission::CameraPermission(platform::CameraBackend& backend, platform::MainExecutor& main,
                                   CameraAccessSettingsOpener& opener, platform::ApplicationLifecycle& lifecycle)
    : backend_(backend), main_(main), opener_(opener), lifecycle_(lifecycle),
      self_(std::make_shared<CameraPermission*>(this)), current_(backend.authorizationStatus()),
      denial_(denialFor(backend, current_.get())),
      awaitingAccessibleCamera_(current_.get() != CameraAuthorization::authorized) {}

CameraPermission::~CameraPermission() {
  // Stops both triggers. Turns already posted find self_ expired and do nothing.
  pollToken_.cancel();
  activeToken_.reset();
}

std::string CameraPermission::statusName(Status status) {
  switch (status) {
  case CameraAuthorization::notDetermined:
    return "notDetermined";
  case CameraAuthorization::restricted:
    return "restricted";
  case CameraAuthorization::denied:
    return "denied";
  case CameraAuthorization::authorized:
    return "authorized";
  }
  return "unknown";
}

void CameraPermission::requestAccess(std::function<void(bool granted)> completion) {
  Status status = current_.get();
  if (status != CameraAuthorization::notDetermined) {
    if (completion) {
      // Runs inside the caller's own call, based on the last status seen.
      completion(status == CameraAuthorization::authorized);
    }
    return;
  }
  cameraPermissionLog().info("requesting camera TCC from setup modal");
  std::weak_ptr<CameraPermission*> weak = self_;
  // Captured apart from the tracker, because the answer uses both even when the tracker is gone.
  platform::MainExecutor& main = main_;
  platform::CameraBackend& backend = backend_;
  backend_.requestAccess([weak, &main, &backend, completion = std::move(completion)](bool granted) {
    main.post([weak, &backend, completion, granted] {
      Status fresh = backend.authorizationStatus();
      if (auto self = weak.lock()) {
        CameraPermission& tracker = **self;
        tracker.current_.set(fresh);
        tracker.denial_.set(denialFor(backend, fresh));
        // Access given through the request needs no relaunch.
        if (fresh == CameraAuthorization::authorized) {
          tracker.awaitingAccessibleCamera_ = false;
        }
        cameraPermissionLog().info("camera TCC result: granted={} status={}", granted, statusName(fresh));
      }
      if (completion) {
        // The caller is answered even without a tracker, and gets the backend's own result, not
        // the status just read.
        completion(granted);
      }
    });
  });
}

void CameraPermission::openPrivacySettings() {
  didOpenPrivacySettings_.set(true);
  opener_.openCameraAccessSettings();
}

void CameraPermission::startMonitoring() {
  if (pollToken_.isValid()) {
    return;
  }
  std::weak_ptr<CameraPermission*> weak = self_;
  platform::MainExecutor& main = main_;
  // Each trigger hands the re-check to a main-thread turn of its own, so a
  // re-check never runs inside the timer or notification callback.
  auto recheck = [weak, &main](const char* reason) {
    // Keeping only the pointer works because both triggers pass string literals.
    main.post([weak, reason] {
      if (auto self = weak.lock()) {
        (*self)->refresh(reason);
      }
    });
  };
  pollToken_ = main_.postRepeating(std::chrono::seconds(1), [recheck] { recheck("poll"); });
  activeToken_ = lifecycle_.observe([recheck](platform::ApplicationEvent event) {
    if (event == platform::ApplicationEvent::DidBecomeActive) {
      recheck("appActive");
    }
  });
}

void CameraPermission::refresh(const std::string& reason) {
  Status fresh = backend_.authorizationStatus();
  // Set on every check, as the reason can change while the status stays denied.
  denial_.set(denialFor(backend_, fresh));
  Status old = current_.get();
  if (fresh != old) {
    current_.set(fresh);
    cameraPermissionLog().info("camera TCC changed (reason={}): {} \u2192 {}", reason, statusName(old),
                               statusName(fresh));
  }
  if (fresh != CameraAuthorization::authorized) {
    awaitingAccessibleCamera_ = true;
    return;
  }
  // With no real camera listed the flag stays set. So denied, then authorized without a camera,
  // then a camera plugged in fires on that last check.
  if (!awaitingAccessibleCamera_ || hasFiredAuthorizationGranted_ || !anyRealCamera(backend_)) {
    return;
  }
  awaitingAccessibleCamera_ = false;
  // Both flags change before the hook runs, so a refresh() from inside it cannot fire it again.
  hasFiredAuthorizationGranted_ = true;
  cameraPermissionLog().info("firing onAuthorizationGranted: triggering app relaunch");
  if (onAuthorizationGranted_) {
    onAuthorizationGranted_();
  }
}

} // namespace lanternfly
