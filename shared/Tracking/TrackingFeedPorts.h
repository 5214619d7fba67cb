#pragma once
// The two detection feeds as the frame pump uses them: the hand-pose feed
// (poses to a callback on its own state queue, telemetry attached by the
// pump) and the face-detect feed.
//
// Thread contract of implementations: process() is called on the camera
// feed's delivery thread and must return at once; the rest may be called
// from any other thread.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "platform/PixelBuffer.h"
#include "platform/media/MediaTime.h"
#include "shared/Tracking/HandPose.h"

namespace lanternfly {

class TrackingTelemetry;

class HandPoseFeedPort {
public:
  using PoseCallback = std::function<void(const std::vector<HandPose>& poses)>;
  virtual ~HandPoseFeedPort() = default;
  virtual void process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // Null removes the callback.
  virtual void setPoseCallback(PoseCallback callback) = 0;
  // Null detaches the telemetry.
  virtual void setTelemetry(std::shared_ptr<TrackingTelemetry> telemetry) = 0;
  // Runs `work` on the feed's state queue, the thread of the pose callback,
  // so that the recognisers it drives are touched by one thread only.
  virtual void onStateQueue(std::function<void()> work) = 0;
  // Whether the detector is still warming up; any thread (an atomic read).
  virtual bool isPrewarming() const { return false; }
};

// A face box normalised to the analysed camera frame (the camera's own
// picture, not mirrored): origin at the lower-left corner, y upward.
struct FaceRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const FaceRect&, const FaceRect&) = default;
};

class FaceDetectFeedPort {
public:
  virtual ~FaceDetectFeedPort() = default;
  virtual void process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
  // The largest face of the last analysed frame, or none; any thread.
  virtual std::optional<FaceRect> latestFace() const = 0;
};

} // namespace lanternfly
