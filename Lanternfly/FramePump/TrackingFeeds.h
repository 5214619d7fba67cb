#pragma once
// The detection feeds the frame pump hands every camera frame to: the ports
// (shared/Tracking/TrackingFeedPorts.h) and the idle feeds the pump is given
// when it is made without detectors.
//
// Thread contract of implementations: process() is called on the camera
// feed's delivery thread and must return at once; the rest is called on the
// pump queue.

#include <functional>
#include <memory>

#include "shared/Tracking/TrackingFeedPorts.h"

namespace lanternfly {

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
  std::optional<FaceRect> latestFace() const override { return std::nullopt; }
};

} // namespace lanternfly
