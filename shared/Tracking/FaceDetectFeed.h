#pragma once
// Keeps a cheap, coarse answer to where the presenter's face is: runs face
// detection on every 30th camera frame (once a second: the answer is read
// when a 3D model is placed, to put it on the side away from the face, and
// a second-old face is as good for that), never two at once, and publishes
// the box of the largest face, which any thread can read.
//
// Each analysis looks at the whole frame; the detector's closer looks for
// small faces (FaceDetector::glance) are taken on the first analysis after
// start(), then at most on every `closerLookEvery`th, and at once when the
// whole frame no longer shows a face it was sure of. An analysis whose
// whole frame leaves the answer open publishes nothing: the last answer
// stands (a small face the closer looks found stays published).
//
// Threads: process() is called on the camera's delivery thread, one call at
// a time; it counts the frame and scales the frame it picks to a long side
// of 960 (a copy of about 2 MB), and only that copy is queued, so the
// camera's buffer is free again when process() returns. `started` belongs
// to the state queue ("studio.quillmere.Lanternfly.FaceDetectFeed.state");
// the delivery thread reads atomics that start() and stop() set at once, and
// the frame counter and in-flight flag are atomics too; detection, and the
// count of analyses since the last closer look, belong to the vision queue
// ("...FaceDetectFeed.vision").
// latestFace() and stop() may be called from any thread; the published box
// is guarded by one lock. A detection still running at stop() publishes
// nothing: stop() starts a new generation and older results are dropped,
// so after stop() latestFace() stays absent until a newer detection.
// The feed must not be released on its own queues.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/SerialQueue.h"
#include "platform/vision/FaceDetector.h"
#include "shared/Tracking/TrackingFeedPorts.h"

namespace lanternfly {

class FaceDetectFeed final : public FaceDetectFeedPort {
public:
  static constexpr const char* stateQueueLabel = "studio.quillmere.Lanternfly.FaceDetectFeed.state";
  static constexpr const char* visionQueueLabel = "studio.quillmere.Lanternfly.FaceDetectFeed.vision";
  static constexpr int64_t frameStride = 30;
  // Five seconds apart with no face sure in the whole frame: a closer look
  // costs fifteen runs of the model to the whole frame's one, and a
  // presenter far enough off to need it moves little in five seconds.
  static constexpr int closerLookEvery = 5;
  // Frames are analysed scaled to this long side (never enlarged).
  static constexpr int analysedLongSide = 960;

  // The application's feed detects on a thread of lower priority than the
  // frame pump's: detection takes the newest frame whenever it is free, so
  // it uses what CPU is left, while a frame that waits for a busy core
  // misses the virtual camera (see platform/process/ThreadPriority.h). Ten
  // steps: a tenth of the weight of the process's other threads.
  static constexpr int visionPriorityDrop = 10;

  struct Environment {
    std::shared_ptr<platform::FaceDetector> detector; // required
    // Default: serial queues of their own, named by the labels above.
    std::shared_ptr<platform::MainExecutor> stateQueue;
    std::shared_ptr<platform::MainExecutor> visionQueue;
    // How many steps of nice value the vision queue's thread is lowered by
    // before its first work (0: left as it is); see visionPriorityDrop.
    int lowerVisionThreadBy = 0;
  };

  explicit FaceDetectFeed(Environment environment);
  // The application's feed: the converted face model of
  // VisionModels::directory(), or the Haar cascade without it; loaded by the
  // first detection.
  static std::shared_ptr<FaceDetectFeed> withInstalledModels();
  ~FaceDetectFeed() override;
  FaceDetectFeed(const FaceDetectFeed&) = delete;
  FaceDetectFeed& operator=(const FaceDetectFeed&) = delete;

  void process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) override;
  void start() override;
  // Clears the published face at once; the flag changes on the state queue.
  void stop() override;

  // The largest face of the last analysis that gave an answer; absent
  // before the first, after one without faces or that failed, and after
  // stop().
  std::optional<FaceRect> latestFace() const override;

  // Largest by area among the faces scoring at least `confidentShare` of
  // the best score (a hand or fist the detector half takes for a face
  // scores far below a real face, and may be larger); equal areas keep the
  // earlier box. A box that holds most of a better-scoring one (at least
  // `holdsShare` of that box's area) is left out: it is the same face taken
  // with the head, shoulders or raised arms around it, not a larger face,
  // and would place what follows the face two or three times too large.
  // Nothing when empty.
  static constexpr float confidentShare = 0.8f;
  static constexpr float holdsShare = 0.7f;
  static std::optional<FaceRect> largest(const std::vector<platform::DetectedFace>& faces);

private:
  struct Core;
  std::shared_ptr<Core> core_;
  std::shared_ptr<platform::SerialQueue> ownStateQueue_;
  std::shared_ptr<platform::SerialQueue> ownVisionQueue_;
};

} // namespace lanternfly
