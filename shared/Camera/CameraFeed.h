#pragma once
// The presenter's real camera: picks a camera (pinned or automatic), sets
// its format, streams it, and hands every frame, a BGRA pixel buffer with its
// presentation time, to one frame callback. Follows cameras that are plugged
// in or removed: falls back when the camera in use goes, returns to a pinned
// camera when it comes back, and resumes with whichever camera arrives when
// it was left with none.
//
// Threads: create() on any thread; every state change runs on the feed's
// session queue ("studio.quillmere.Lanternfly.CameraFeed.session"); frames
// reach the frame callback on its delivery queue
// ("studio.quillmere.Lanternfly.CameraFeed.delivery"), one at a time, late
// frames discarded, never queued; device-changed reports go to the main
// executor. Queued work holds the feed weakly.
//
// A camera that another program still holds (the instance this one replaced
// letting go of it) is tried again every 250 ms for 3 s before the start
// gives up.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/SerialQueue.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraSession.h"
#include "platform/media/MediaTime.h"
#include "shared/Camera/CameraDeviceInfo.h"

namespace lanternfly {

class CameraFeed final : public std::enable_shared_from_this<CameraFeed> {
public:
  using FrameCallback = std::function<void(const platform::PixelBufferRef& frame, platform::MediaTime pts)>;
  using DeviceChangedCallback = std::function<void(const std::optional<std::string>& uniqueID)>;

  // The largest frame width and height the format choice prefers.
  static constexpr int preferredWidth = 1920;
  static constexpr int preferredHeight = 1080;

  static constexpr std::chrono::milliseconds busyRetryInterval{250};
  static constexpr std::chrono::milliseconds busyRetryLimit{3000};

  // `main` receives the device-changed reports and must outlive the feed.
  // `busyRetryTimer` times the retries of a busy camera (each retry then
  // runs on the session queue); none: the session queue's own timers. When
  // given, it must outlive the feed.
  static std::shared_ptr<CameraFeed> create(std::shared_ptr<platform::CameraBackend> backend,
                                            platform::MainExecutor& main,
                                            platform::MainExecutor* busyRetryTimer = nullptr);
  ~CameraFeed();
  CameraFeed(const CameraFeed&) = delete;
  CameraFeed& operator=(const CameraFeed&) = delete;

  // The process's camera backend: synthetic with LANTERNFLY_CAMERA=synthetic, else V4L2.
  static std::shared_ptr<platform::CameraBackend> defaultBackend();

  // Each returns at once; the work runs on the session queue in call order.
  void start();
  void stop();
  // Stops and waits until the stream has ended and the callback is gone, so
  // the caller may release the feed knowing no queued work still holds it
  // (the last reference then drops on the caller's thread, which joins).
  // Must not be called from the session queue.
  void stopAndWait();
  void setFrameCallback(FrameCallback callback);
  void setOnDeviceChanged(DeviceChangedCallback callback);
  // None or "" means automatic choice; while running, switches at once.
  void setPreferredUID(std::optional<std::string> uniqueID);

  // The unique ID of the camera in use. Blocks until the session queue is
  // free; must not be called from the session queue.
  std::optional<std::string> currentDeviceUID();

  // The cameras to choose from, in display order; any thread.
  static std::vector<CameraDeviceInfo> discover();
  static std::vector<CameraDeviceInfo> discover(platform::CameraBackend& backend);

  platform::SerialQueue& sessionQueue() { return *sessionQueue_; }

private:
  struct FrameGate;
  CameraFeed(std::shared_ptr<platform::CameraBackend> backend, platform::MainExecutor& main,
             platform::MainExecutor* busyRetryTimer);
  // Runs `work` on the session queue if the feed still lives then.
  void onSessionQueue(std::function<void(CameraFeed&)> work);
  void observeDevices();

  // Session queue only (CameraFeed.cpp).
  void startSequence();
  void stopSequence();
  bool applyReactionsFreeFormat(platform::CameraSession::Input& input);
  void applySessionPreset(const platform::CameraDevice& device);
  bool retryInputOnHighPreset(const std::shared_ptr<platform::CameraSession::Input>& input);
  void reportDeviceChanged(const std::optional<std::string>& uniqueID);
  // A start found the camera busy: tries again later, or gives up once the
  // time is spent.
  void retryWhileBusy(const platform::CameraDevice& device, const std::string& error);
  void cancelBusyRetry();

  // Session queue only (CameraFeedSwitching.cpp).
  bool switchToPickedDevice();
  void revert(const std::shared_ptr<platform::CameraSession::Input>& previous);
  void handleDeviceConnected(const platform::CameraDevice& device);
  void handleDeviceDisconnected(const platform::CameraDevice& device);
  std::optional<platform::CameraDevice> pick();

  const std::shared_ptr<platform::CameraBackend> backend_;
  platform::MainExecutor& main_;
  platform::MainExecutor* const busyRetryTimer_;
  const std::shared_ptr<platform::SerialQueue> sessionQueue_;
  const std::shared_ptr<platform::SerialQueue> deliveryQueue_;
  const std::shared_ptr<FrameGate> frameGate_; // read on the delivery queue, replaced on the session queue
  platform::Subscription deviceSubscription_;

  // Session queue only.
  std::unique_ptr<platform::CameraSession> session_;
  bool started_ = false;
  bool startRequested_ = false; // start() called and no stop() since
  DeviceChangedCallback deviceChangedCallback_;
  std::optional<std::string> preferredUID_;
  std::optional<std::string> currentUID_;
  int busyRetries_ = 0; // since the start that first found the camera busy
  platform::CancelToken busyRetry_;
};

} // namespace lanternfly
