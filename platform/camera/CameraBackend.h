#pragma once
// Where cameras come from: lists capture devices, reports camera access,
// opens devices for capture and reports devices that appear or vanish.
// Implementations: V4L2 (real cameras), synthetic (a moving test picture,
// chosen with LANTERNFLY_CAMERA=synthetic) and picture (still JPEG pictures,
// LANTERNFLY_CAMERA=picture:<file>[,<file>...]); tests add fakes of their own.
//
// Thread-safe: every member may be called from any thread. Device events
// arrive on a thread of the backend's choosing; handlers must only queue work.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/camera/CameraDevice.h"
#include "platform/observation/Subscription.h"
#include "platform/camera/CameraStream.h"

namespace lanternfly::platform {

// Camera access: on Linux, read/write access to the capture device nodes.
enum class CameraAuthorization { notDetermined, restricted, denied, authorized };

// Why access is denied, where the backend can tell. Device nodes usually
// belong to the group `video`; a user added to it gets the group only in
// logins that start afterwards, so "needsNewLogin" is fixed by logging out
// and in again, "notInVideoGroup" by joining the group first.
enum class CameraDenial { unknown, notInVideoGroup, needsNewLogin };

struct CameraDeviceEvent {
  enum class Kind { connected, disconnected };
  Kind kind = Kind::connected;
  CameraDevice device; // for a disconnect: the device as last listed
};

// The loopback camera that our own daemon publishes. V4L2 carries no maker or
// model, only the card label the daemon sets; a loopback node with that label
// is given the maker and model the daemon publishes elsewhere, so the rest
// of the system recognises it as the virtual camera and never films itself.
struct PublishedCameraIdentity {
  std::string cardLabel; // compared without regard to case
  std::string manufacturer;
  std::string model;
};

class CameraBackend {
public:
  using DeviceEventHandler = std::function<void(const CameraDeviceEvent&)>;

  virtual ~CameraBackend() = default;

  // Every capture device present now, listed afresh on each call. Never fails:
  // devices that cannot be queried are left out.
  virtual std::vector<CameraDevice> devices() = 0;

  // The current access, at once, without asking the user anything.
  virtual CameraAuthorization authorizationStatus() = 0;

  // Why access is denied now (unknown when it is not, or cannot be told).
  virtual CameraDenial denialReason() { return CameraDenial::unknown; }

  // Asks for camera access; `done` runs once, on any thread, with the answer.
  virtual void requestAccess(std::function<void(bool granted)> done) = 0;

  // Opens `device` for capture. Returns null and sets `error` when it cannot.
  virtual std::unique_ptr<CameraStream> open(const CameraDevice& device, std::string& error) = 0;

  // Delivers device connected/disconnected events to `handler` until the
  // returned subscription ends.
  virtual Subscription observeDevices(DeviceEventHandler handler) = 0;

  // The backend the environment asks for: synthetic when LANTERNFLY_CAMERA is
  // "synthetic", the picture camera when it is "picture:" and a list of
  // files, V4L2 (with udev hot-plug) otherwise.
  static std::shared_ptr<CameraBackend> makeForEnvironment(const PublishedCameraIdentity& published);
};

} // namespace lanternfly::platform
