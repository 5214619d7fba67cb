#pragma once
// Runs hand detection on the live camera frames and hands each analysed
// frame's hands, as an array of HandPose, to one callback. Built for latency:
// at most one detection runs at a time and every frame that arrives
// meanwhile is dropped and counted, never queued. Frames are scaled to a
// long side of 960 pixels first (never enlarged): half of a full-HD frame,
// so that a hand a tenth of the frame tall still has enough pixels for the
// landmark model (the palm model sees every view of it at its own 192
// pixels either way). start() warms the detector up with one
// blank frame so that the first real frame does not pay the model's load.
//
// Detector results become poses here: y turned to point up, the hand's
// presence score as every joint's confidence, the handedness as the
// detector names it (the camera's frames are not mirrored, so it is the
// presenter's own hand), only hands whose presence reaches the detector's
// threshold, and at most the two best palms.
//
// A frame the detector would pass over (HandPoseDetector::passesOver(), as
// the last detection left it: with no hand followed, the frames between two
// paced searches) is neither scaled nor queued: it is not analysed, not
// counted as dropped, and no poses are delivered for it. The frames the
// detector searches are the same as if every frame were handed to it, so a
// hand that comes into view is found as soon as before, and a followed hand
// is read on every frame the feed can take.
//
// Threads: process() is called on the camera's delivery thread, one call at
// a time. It stamps the arrival time and, when the feed would take the frame
// (started, no detection or warm-up queued or running, and not a frame the
// detector would pass over), scales it down there (about half a megabyte,
// instead of keeping the camera's 8 MB frame until a lower-priority thread
// gets to it); only the small copy is queued, so the camera's buffer is free
// again when process() returns. takeLater() takes the frame there as well
// but leaves the scale to whoever is handed the LaterFrame: the frame pump,
// which makes the frame's half for the preview anyway as it copies it, and
// hands that (a copy of half a megabyte instead of a read of the whole
// frame); the delivery thread takes no other frame before it is handed. A
// frame passed over ends there, without a queue hop. The vision queue reads the detector's passed-over span after
// each detection or warm-up; the state queue publishes it, under a lock of
// its own, before it lets the delivery thread take a frame again. Flags,
// counters, callback and telemetry belong to the state queue
// ("studio.quillmere.Lanternfly.HandPoseFeed.state"), which also runs the
// pose callback and onStateQueue() work and decides which frame is taken;
// detection runs on the vision queue
// ("studio.quillmere.Lanternfly.HandPoseFeed.vision").
// isPrewarming() may be called from any thread. Work queued for a feed that
// has been released does nothing. The feed must not be released on its own
// queues.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Clock.h"
#include "platform/SerialQueue.h"
#include "platform/vision/HandPoseDetector.h"
#include "shared/Tracking/TrackingFeedPorts.h"

namespace lanternfly {

class HandPoseFeed final : public HandPoseFeedPort {
public:
  static constexpr const char* stateQueueLabel = "studio.quillmere.Lanternfly.HandPoseFeed.state";
  static constexpr const char* visionQueueLabel = "studio.quillmere.Lanternfly.HandPoseFeed.vision";
  static constexpr int maximumHandCount = 2;
  // Frames are analysed scaled to this long side.
  static constexpr int analysedLongSide = 960;
  // Size of the blank frame the warm-up analyses (a full-HD frame's).
  static constexpr int warmupWidth = 960;
  static constexpr int warmupHeight = 540;

  // The application's feed detects on a thread of lower priority than the
  // frame pump's: detection takes the newest frame whenever it is free, so
  // it uses what CPU is left, while a frame that waits for a busy core
  // misses the virtual camera (see platform/process/ThreadPriority.h). Ten
  // steps: a tenth of the weight of the process's other threads.
  static constexpr int visionPriorityDrop = 10;

  struct Environment {
    std::shared_ptr<platform::HandPoseDetector> detector; // required
    // Default: serial queues of their own, named by the labels above.
    std::shared_ptr<platform::MainExecutor> stateQueue;
    std::shared_ptr<platform::MainExecutor> visionQueue;
    // Uptime for arrival stamps, detection times and the drop log. Default:
    // the system clock.
    const platform::Clock* clock = nullptr;
    // How many steps of nice value the vision queue's thread is lowered by
    // before its first work (0: left as it is); see visionPriorityDrop.
    int lowerVisionThreadBy = 0;
  };

  explicit HandPoseFeed(Environment environment);
  // The application's feed: the converted models of VisionModels::directory(),
  // loaded by the first warm-up; no hands are found when they are missing.
  static std::shared_ptr<HandPoseFeed> withInstalledModels();
  // Lets queued work do nothing more, then drains and joins the feed's own
  // queues.
  ~HandPoseFeed() override;
  HandPoseFeed(const HandPoseFeed&) = delete;
  HandPoseFeed& operator=(const HandPoseFeed&) = delete;

  void process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) override;
  std::unique_ptr<LaterFrame> takeLater(const platform::PixelBufferRef& buffer, platform::MediaTime pts) override;
  void start() override;
  void stop() override;
  void setPoseCallback(PoseCallback callback) override;
  void setTelemetry(std::shared_ptr<TrackingTelemetry> telemetry) override;
  void onStateQueue(std::function<void()> work) override;

  // True from start() until the newest warm-up has ended.
  bool isPrewarming() const override;
  // Frames dropped because a detection or warm-up was running, all told.
  uint64_t droppedFrames() const;

private:
  struct Core;
  class Taken;
  std::shared_ptr<Core> core_;
  std::shared_ptr<platform::SerialQueue> ownStateQueue_;
  std::shared_ptr<platform::SerialQueue> ownVisionQueue_;
};

} // namespace lanternfly
