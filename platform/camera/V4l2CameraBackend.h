#pragma once
// Cameras through V4L2: lists the capture nodes under /dev, describes each
// one (QUERYCAP, formats, sysfs), opens them for mmap streaming, and turns
// hot-plug reports and streams that stop answering into device events.
//
// Thread-safe: listing, opening and subscribing may happen on any thread;
// events arrive on the hot-plug thread or a capture thread.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraDeviceEventHub.h"
#include "platform/camera/HotplugMonitor.h"
#include "platform/camera/V4l2Io.h"

namespace lanternfly::platform {

class V4l2CameraBackend final : public CameraBackend, public std::enable_shared_from_this<V4l2CameraBackend> {
public:
  // `monitor` may be null (no hot-plug reports). Call startMonitoring() once
  // the backend is owned by a shared_ptr.
  V4l2CameraBackend(V4l2Io& io, const Clock& clock, std::unique_ptr<HotplugMonitor> monitor,
                    PublishedCameraIdentity published);
  ~V4l2CameraBackend() override;

  void startMonitoring();

  std::vector<CameraDevice> devices() override;
  CameraAuthorization authorizationStatus() override;
  CameraDenial denialReason() override;
  void requestAccess(std::function<void(bool granted)> done) override;
  std::unique_ptr<CameraStream> open(const CameraDevice& device, std::string& error) override;
  Subscription observeDevices(DeviceEventHandler handler) override;

  // One node's description, or none when it is not a capture device we can
  // stream from. `takenIDs` counts bus infos already used in this listing.
  std::optional<CameraDevice> describeNode(const std::string& node, std::map<std::string, int>& takenIDs);

private:
  std::vector<CameraFormat> enumerateFormats(int fd);
  std::vector<FrameRateRange> enumerateRates(int fd, uint32_t pixelFormat, int width, int height);
  void classify(CameraDevice& device, const std::string& driver, const std::string& busInfo);
  void onHotplug(HotplugMonitor::Change change, const std::string& node);
  void onStreamLost(const CameraDevice& device);
  void forgetAndReport(const std::string& node);

  V4l2Io& io_;
  const Clock& clock_;
  const std::unique_ptr<HotplugMonitor> monitor_;
  const PublishedCameraIdentity published_;
  CameraDeviceEventHub hub_;

  std::mutex mutex_;
  std::map<std::string, CameraDevice> known_; // node -> device as last described
};

} // namespace lanternfly::platform
