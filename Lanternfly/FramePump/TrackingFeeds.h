#pragma once
// The two detection feeds the frame pump hands every camera frame to, as the
// pump uses them: the hand-pose feed (poses to a callback on its own state
// queue, telemetry attached by the pump) and the face-detect feed. The
// detector-backed feeds plug in behind these ports; until a feed exists the
// pump is given an idle one, which ignores frames.
//
// Thread contract of implementations: process() is called on the camera
// feed's delivery thread and must return at once; the rest is called on the
// pump queue.

#include <functional>
#include <memory>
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
};

class FaceDetectFeedPort {
public:
  virtual ~FaceDetectFeedPort() = default;
  virtual void process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// Feeds that detect nothing.
class IdleHandPoseFeed final : public HandPoseFeedPort {
public:
  void process(const platform::PixelBufferRef&, platform::MediaTime) override {}
  void start() override {}
  void stop() override {}
  void setPoseCallback(PoseCallback) override {}
  void setTelemetry(std::shared_ptr<TrackingTelemetry>) override {}
  // No queue: the work runs on the caller's thread, which is then the only
  // one touching the recognisers.
  void onStateQueue(std::function<void()> work) override { work(); }
};

class IdleFaceDetectFeed final : public FaceDetectFeedPort {
public:
  void process(const platform::PixelBufferRef&, platform::MediaTime) override {}
  void start() override {}
  void stop() override {}
};

} // namespace lanternfly
