#pragma once
// A scripted camera backend for the feed's tests: devices that come and go,
// formats a device refuses, inputs that cannot be opened, camera access and
// its prompt, and frames pushed into whichever stream is running.
//
// Thread-safe: the test thread scripts it while the feed's queues use it.

#include <map>
#include <mutex>
#include <set>

#include "platform/PixelBufferPool.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraDeviceEventHub.h"

namespace lanternfly::testing {

// How one fake camera misbehaves.
struct FakeCameraScript {
  std::set<std::pair<int, int>> refusedSizes; // setFormat fails for these
  std::string openError;                      // open() fails with this when set
  // The streams of this many opens find the device held by another
  // program: every setFormat fails busy, or only start with busyAtStart.
  int busyOpens = 0;
  bool busyAtStart = false;
};

class FakeCameraBackend final : public platform::CameraBackend {
public:
  using Script = FakeCameraScript;

  static platform::CameraDevice camera(std::string id, std::string name,
                                       platform::CameraDeviceType type = platform::CameraDeviceType::external,
                                       int32_t transport = platform::CameraTransport::usb,
                                       std::vector<platform::CameraFormat> formats = {
                                           {platform::pixelFormatYUYV, 1920, 1080, {{1, 30}}},
                                           {platform::pixelFormatYUYV, 1280, 720, {{1, 30}}}}) {
    platform::CameraDevice d;
    d.uniqueID = std::move(id);
    d.localizedName = std::move(name);
    d.manufacturer = "Fake";
    d.modelID = d.localizedName;
    d.deviceType = type;
    d.transportType = transport;
    d.formats = std::move(formats);
    return d;
  }

  // Present without an event (as at start-up).
  void add(platform::CameraDevice device, Script script = {});
  void plug(platform::CameraDevice device, Script script = {});
  void unplug(const std::string& id);
  void setScript(const std::string& id, Script script);

  void setAuthorization(platform::CameraAuthorization status);
  // Answers a pending access prompt; false when none is pending.
  bool answerAccess(bool granted);

  // Sends one frame from the stream of device `id`, when it runs; false otherwise.
  bool sendFrame(const std::string& id, int64_t presentationNs);
  // The device whose stream runs now, if any.
  std::optional<std::string> streamingDevice() const;
  // (device id, width, height) of every successful setFormat, in order.
  std::vector<std::tuple<std::string, int, int>> formatsSet() const;
  int opened() const;

  std::vector<platform::CameraDevice> devices() override;
  platform::CameraAuthorization authorizationStatus() override;
  void requestAccess(std::function<void(bool granted)> done) override;
  std::unique_ptr<platform::CameraStream> open(const platform::CameraDevice& device, std::string& error) override;
  platform::Subscription observeDevices(DeviceEventHandler handler) override { return hub_.subscribe(std::move(handler)); }

  // Called by the fake streams.
  std::string formatRequested(const std::string& id, const platform::CameraFormat& format);
  void streamStarted(const std::string& id, platform::FrameReceiver* receiver);

private:
  mutable std::mutex mutex_;
  std::vector<platform::CameraDevice> devices_;
  std::map<std::string, Script> scripts_;
  platform::CameraAuthorization authorization_ = platform::CameraAuthorization::authorized;
  std::function<void(bool)> pendingAccess_;
  std::map<std::string, platform::FrameReceiver*> running_;
  std::vector<std::tuple<std::string, int, int>> formatsSet_;
  int opened_ = 0;
  platform::PixelBufferPool pool_{16, 8, 8};
  platform::CameraDeviceEventHub hub_;
};

} // namespace lanternfly::testing
