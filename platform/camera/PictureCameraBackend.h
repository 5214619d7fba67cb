#pragma once
// A camera that plays still pictures: the JPEG files it is given, each shown
// for 30 frames in turn (one file makes a still camera), fitted into the
// frame with black bars. Chosen with LANTERNFLY_CAMERA=picture:<file>[,<file>...]
// for tests and benchmarks that need a camera showing something real
// (hands, a face) on machines without one.
//
// Thread-safe like every CameraBackend; each stream draws on a thread of its own.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraDeviceEventHub.h"

namespace lanternfly::platform {

class PictureCameraBackend final : public CameraBackend {
public:
  // Reads and decodes every file at once. When one cannot be read or is not
  // a JPEG picture, the backend lists no device and error() says which and why.
  explicit PictureCameraBackend(const std::vector<std::filesystem::path>& files, const Clock& clock = Clock::system());

  static const CameraDevice& device();
  // Empty when every picture was decoded.
  const std::string& error() const { return error_; }

  std::vector<CameraDevice> devices() override;
  CameraAuthorization authorizationStatus() override { return CameraAuthorization::authorized; }
  void requestAccess(std::function<void(bool granted)> done) override { done(true); }
  std::unique_ptr<CameraStream> open(const CameraDevice& device, std::string& error) override;
  Subscription observeDevices(DeviceEventHandler handler) override { return hub_.subscribe(std::move(handler)); }

private:
  const Clock& clock_;
  CameraDeviceEventHub hub_;
  // Decoded at construction, immutable after.
  std::vector<std::shared_ptr<const PixelBuffer>> pictures_;
  std::string error_;
};

} // namespace lanternfly::platform
