#pragma once
// A camera that is always there: one device drawing a moving test picture
// (a bar sweeping across colour stripes, plus a frame counter in binary
// blocks along the top) at the format and frame rate it is given. Chosen with
// LANTERNFLY_CAMERA=synthetic, for tests and demos on machines without one.
//
// Thread-safe like every CameraBackend; each stream draws on a thread of its own.

#include "platform/Clock.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraDeviceEventHub.h"

namespace lanternfly::platform {

class SyntheticCameraBackend final : public CameraBackend {
public:
  explicit SyntheticCameraBackend(const Clock& clock = Clock::system());

  static const CameraDevice& device();

  std::vector<CameraDevice> devices() override { return {device()}; }
  CameraAuthorization authorizationStatus() override { return CameraAuthorization::authorized; }
  void requestAccess(std::function<void(bool granted)> done) override { done(true); }
  std::unique_ptr<CameraStream> open(const CameraDevice& device, std::string& error) override;
  Subscription observeDevices(DeviceEventHandler handler) override {
    return hub_.subscribe(std::move(handler));
  }

  // The frame counter drawn into a synthetic frame (-1 when it holds none).
  static int64_t frameNumber(const PixelBuffer& frame);

private:
  const Clock& clock_;
  CameraDeviceEventHub hub_;
};

} // namespace lanternfly::platform
