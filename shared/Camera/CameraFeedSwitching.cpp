// The camera feed's choice of camera while it runs: pinning, switching on
// the running session with a revert, and following cameras that come and go.

#include "platform/Log.h"
#include "shared/Camera/CameraChoice.h"
#include "shared/Camera/CameraFeed.h"

namespace lanternfly {

using platform::CameraSession;
using platform::Log;

namespace {
const platform::Logger& feedSwitchingLog() {
  return Log::get("studio.quillmere.Lanternfly", "CameraFeed");
}
} // namespace

std::vector<CameraDeviceInfo> CameraFeed::discover() { return discover(*defaultBackend()); }

std::vector<CameraDeviceInfo> CameraFeed::discover(platform::CameraBackend& backend) {
  const platform::Logger& discoverLog = Log::get("studio.quillmere.Lanternfly", "CameraFeed.discover");
  return CameraChoice::listing(backend.devices(), discoverLog);
}

std::optional<platform::CameraDevice> CameraFeed::pick() {
  return CameraChoice::pickDevice(backend_->devices(), preferredUID_, feedSwitchingLog());
}

void CameraFeed::setPreferredUID(std::optional<std::string> uniqueID) {
  onSessionQueue([uniqueID = std::move(uniqueID)](CameraFeed& self) mutable {
    self.preferredUID_ = std::move(uniqueID);
    if (self.started_) {
      self.switchToPickedDevice();
    }
  });
}

// Returns true when it made a device-changed report.
bool CameraFeed::switchToPickedDevice() {
  std::optional<platform::CameraDevice> device = pick();
  if (!device) {
    feedSwitchingLog().error("camera switch requested but no candidate device available");
    return false;
  }
  if (currentUID_ && *currentUID_ == device->uniqueID) {
    return false;
  }
  std::shared_ptr<CameraSession::Input> previous = session_->input();
  session_->beginConfiguration();
  if (previous) {
    session_->removeInput();
  }
  std::string error;
  std::shared_ptr<CameraSession::Input> input = session_->makeInput(*device, error);
  if (!input) {
    feedSwitchingLog().error("failed to create input for {}: {}; reverting", Log::pub(device->localizedName),
                             Log::pub(error));
    revert(previous);
    return true;
  }
  applyReactionsFreeFormat(*input);
  const char* how = nullptr;
  if (session_->canAddInput(*input)) {
    session_->addInput(input);
    how = "CameraFeed switched to {}";
  } else if (retryInputOnHighPreset(input)) {
    how = "CameraFeed switched to {} on .high preset fallback";
  } else {
    feedSwitchingLog().error("session rejected switch to {} (even after .high preset fallback); reverting",
                             Log::pub(device->localizedName));
    revert(previous);
    return true;
  }
  currentUID_ = device->uniqueID;
  session_->commitConfiguration();
  feedSwitchingLog().info(how, Log::pub(device->localizedName));
  reportDeviceChanged(currentUID_);
  return true;
}

void CameraFeed::revert(const std::shared_ptr<CameraSession::Input>& previous) {
  if (previous && session_->canAddInput(*previous)) {
    session_->addInput(previous); // currentUID_ still names it
  } else {
    currentUID_.reset();
  }
  session_->commitConfiguration();
  reportDeviceChanged(currentUID_);
}

void CameraFeed::handleDeviceConnected(const platform::CameraDevice& device) {
  if (!started_) {
    // A start that found no camera is taken up again when one arrives.
    if (startRequested_) {
      startSequence();
    }
    return;
  }
  const bool pinned = preferredUID_ && !preferredUID_->empty() && device.uniqueID == *preferredUID_;
  if (!pinned && !session_->input()) {
    feedSwitchingLog().info("camera {} connected while none is in use; resuming",
                            Log::pub(device.localizedName));
    switchToPickedDevice();
    return;
  }
  if (!pinned) {
    return; // under the automatic choice a new camera never takes over
  }
  if (currentUID_ == preferredUID_) {
    return;
  }
  feedSwitchingLog().info("pinned camera {} reconnected; restoring", Log::pub(device.localizedName));
  switchToPickedDevice();
}

void CameraFeed::handleDeviceDisconnected(const platform::CameraDevice& device) {
  if (!started_ || !currentUID_ || *currentUID_ != device.uniqueID) {
    return;
  }
  feedSwitchingLog().info("active camera {} disconnected; falling back", Log::pub(device.localizedName));
  // The gone camera's input cannot stream again: let it go before picking,
  // so that with no other camera the feed reports none and takes up the next
  // camera that arrives (this one again, or another).
  session_->beginConfiguration();
  session_->removeInput();
  currentUID_.reset();
  session_->commitConfiguration();
  if (!switchToPickedDevice()) {
    reportDeviceChanged(std::nullopt);
  }
}

} // namespace lanternfly
