#pragma once
// The two detection feeds as the frame pump uses them: the hand-pose feed
// (poses to a callback on its own state queue, telemetry attached by the
// pump) and the face-detect feed.
//
// Thread contract of implementations: process() and takeLater() are called
// on the camera feed's delivery thread and must return at once; a
// LaterFrame's hand() on any one thread; the rest may be called from any
// other thread.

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

  // A camera frame the feed has taken, to be handed to it a moment later by
  // whoever makes a picture of it the feed can use without reading the
  // whole camera frame again (the frame pump halves each frame for the
  // preview as it copies it).
  class LaterFrame {
  public:
    // Dropped unhanded, the frame counts as dropped and the feed takes the
    // next one.
    virtual ~LaterFrame() = default;
    // `camera` is the camera frame itself, or `half` (when not null) its
    // 2x2 means at exactly half its size. At most once.
    virtual void hand(const platform::PixelBuffer& camera, const platform::PixelBuffer* half) = 0;
  };
  // As process(), but a frame the feed takes is not scaled here: the
  // returned LaterFrame is to be handed the frame (the caller keeps it
  // until then). Null when the feed does not take this frame, or takes it
  // at once (the default: process()).
  virtual std::unique_ptr<LaterFrame> takeLater(const platform::PixelBufferRef& buffer, platform::MediaTime pts) {
    process(buffer, pts);
    return nullptr;
  }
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
