#include "shared/Tracking/FaceDetectFeed.h"

#include <algorithm>
#include <exception>
#include <functional>
#include <utility>

#include "platform/Log.h"
#include "platform/process/ThreadPriority.h"
#include "platform/vision/VisionModels.h"
#include "shared/Tracking/FeedQueues.h"
#include "shared/Tracking/VisionDownsampler.h"

namespace lanternfly {

struct FaceDetectFeed::Core : std::enable_shared_from_this<Core> {
  const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "FaceDetectFeed");
  std::shared_ptr<platform::MainExecutor> stateQueue;
  std::shared_ptr<platform::MainExecutor> visionQueue;
  std::shared_ptr<platform::FaceDetector> detector; // vision queue only
  std::atomic<bool> released{false};

  // State queue only.
  bool started = false;

  // `started` as the delivery thread sees it: set by start() and stop()
  // on their caller's thread.
  std::atomic<bool> accepting{false};
  // Frames counted while started; the delivery thread counts, start()
  // restarts the count.
  std::atomic<int64_t> frameCounter{0};
  // From the frame the delivery thread picks until its detection has ended
  // (or the frame was not analysed).
  std::atomic<bool> requestInFlight{false};

  // Delivery thread only. Half a 1080p frame is enough: the detectors scale
  // the whole frame, and the tiles searched for small faces, further down
  // (to 128 pixels, or a long side of 960 for the cascade), so they see
  // nearly the same pixels as in the full frame.
  VisionDownsampler downsampler{analysedLongSide, /*enlarges=*/false};

  // Vision queue only: the pacing of the detector's closer looks.
  std::optional<uint64_t> closerLookGeneration; // of the last closer look
  int analysesSinceCloserLook = 0;
  bool answeredByGlance = false; // the last answer came from a sure glance

  mutable std::mutex publishLock;
  std::optional<FaceRect> latestFace; // under publishLock
  uint64_t generation = 0;            // under publishLock; stop() moves it on

  void onState(std::function<void(Core&)> work) {
    stateQueue->post([weak = weak_from_this(), work = std::move(work)] {
      auto self = weak.lock();
      if (self && !self->released.load()) {
        work(*self);
      }
    });
  }

  // Delivery thread: every `frameStride`th frame while started, unless a
  // detection is still in flight, is scaled down and queued; the camera's
  // frame itself is never kept.
  void offer(const platform::PixelBuffer& frame) {
    if (!accepting.load()) {
      return;
    }
    if ((frameCounter.fetch_add(1) + 1) % frameStride != 0 || requestInFlight.exchange(true)) {
      return;
    }
    platform::PixelBufferRef scaled = downsampler.scale(frame);
    if (!scaled) {
      requestInFlight.store(false);
      return;
    }
    onState([scaled = std::move(scaled)](Core& core) mutable { core.takeFrame(std::move(scaled)); });
  }

  void takeFrame(platform::PixelBufferRef frame) {
    if (!started) {
      requestInFlight.store(false);
      return;
    }
    uint64_t requestGeneration = 0;
    {
      std::lock_guard hold(publishLock);
      requestGeneration = generation;
    }
    visionQueue->post([weak = weak_from_this(), frame = std::move(frame), requestGeneration]() mutable {
      if (auto self = weak.lock()) {
        self->detect(std::move(frame), requestGeneration);
      }
    });
  }

  struct Answer {
    bool open = false; // the analysis left the last answer standing
    std::optional<FaceRect> face;
  };

  // Vision queue: one analysis, with a closer look when one is due or the
  // whole frame lost the face it was sure of.
  Answer analyse(const platform::PixelBuffer& frame, uint64_t requestGeneration) {
    const bool closerLookDue =
        closerLookGeneration != requestGeneration || analysesSinceCloserLook + 1 >= closerLookEvery;
    if (!closerLookDue) {
      ++analysesSinceCloserLook;
      if (auto faces = detector->glance(frame)) {
        answeredByGlance = true;
        return {false, largest(*faces)};
      }
      if (!answeredByGlance) {
        return {true, std::nullopt};
      }
    }
    std::optional<FaceRect> face = largest(detector->detect(frame));
    closerLookGeneration = requestGeneration;
    analysesSinceCloserLook = 0;
    answeredByGlance = false;
    return {false, face};
  }

  // Vision queue: the analysis, or a closed answer with no face when the
  // detector failed. The answer is built whole on either path, never
  // assigned over a default across the throw: GCC 12's dead-store
  // elimination drops a default written before `answer = analyse(...)`, as
  // if the call's result were stored even when it throws, and the failure
  // then published whatever face the stack held.
  Answer analyseOrFail(const platform::PixelBuffer& frame, uint64_t requestGeneration) {
    try {
      return analyse(frame, requestGeneration);
    } catch (const std::exception& error) {
      log.error("Vision face request failed: {}", error.what());
      answeredByGlance = false;
      return Answer{};
    }
  }

  // Vision queue.
  void detect(platform::PixelBufferRef frame, uint64_t requestGeneration) {
    const Answer answer = analyseOrFail(*frame, requestGeneration);
    frame.reset();
    if (!answer.open) {
      std::lock_guard hold(publishLock);
      if (requestGeneration == generation && !released.load()) {
        latestFace = answer.face;
      }
    }
    onState([](Core& core) { core.requestInFlight.store(false); });
  }
};

FaceDetectFeed::FaceDetectFeed(Environment environment) : core_(std::make_shared<Core>()) {
  core_->stateQueue = feed_queues::makeOrUse(std::move(environment.stateQueue), stateQueueLabel, ownStateQueue_);
  core_->visionQueue = feed_queues::makeOrUse(std::move(environment.visionQueue), visionQueueLabel, ownVisionQueue_);
  if (environment.lowerVisionThreadBy > 0) {
    core_->visionQueue->post([steps = environment.lowerVisionThreadBy] {
      platform::lowerCurrentThreadPriority(steps);
    });
  }
  core_->detector = std::move(environment.detector);
}

std::shared_ptr<FaceDetectFeed> FaceDetectFeed::withInstalledModels() {
  Environment environment;
  environment.lowerVisionThreadBy = visionPriorityDrop;
  environment.detector = platform::VisionModels::makeLazyFaceDetector(platform::VisionModels::directory());
  return std::make_shared<FaceDetectFeed>(std::move(environment));
}

FaceDetectFeed::~FaceDetectFeed() {
  core_->released.store(true);
  feed_queues::shutDown(ownVisionQueue_);
  feed_queues::shutDown(ownStateQueue_);
}

void FaceDetectFeed::process(const platform::PixelBufferRef& buffer, platform::MediaTime) {
  if (!buffer) {
    return;
  }
  core_->offer(*buffer);
}

void FaceDetectFeed::start() {
  // The delivery thread follows start() and stop() in call order, so a
  // frame given after start() counts as before.
  if (!core_->accepting.exchange(true)) {
    core_->frameCounter.store(0);
  }
  core_->onState([](Core& core) {
    if (core.started) {
      return;
    }
    core.started = true;
    core.log.info("FaceDetectFeed started (stride={})", frameStride);
  });
}

void FaceDetectFeed::stop() {
  core_->accepting.store(false);
  {
    std::lock_guard hold(core_->publishLock);
    ++core_->generation;
    core_->latestFace.reset();
  }
  core_->onState([](Core& core) {
    if (!core.started) {
      return;
    }
    core.started = false;
    core.log.info("FaceDetectFeed stopped");
  });
}

std::optional<FaceRect> FaceDetectFeed::latestFace() const {
  std::lock_guard hold(core_->publishLock);
  return core_->latestFace;
}

std::optional<FaceRect> FaceDetectFeed::largest(const std::vector<platform::DetectedFace>& faces) {
  float bestScore = 0;
  for (const platform::DetectedFace& face : faces) {
    bestScore = std::max(bestScore, face.score);
  }
  auto holdsABetterFace = [&](const platform::DetectedFace& face) {
    return std::any_of(faces.begin(), faces.end(), [&](const platform::DetectedFace& other) {
      const float w = std::min(face.x + face.width, other.x + other.width) - std::max(face.x, other.x);
      const float h = std::min(face.y + face.height, other.y + other.height) - std::max(face.y, other.y);
      return other.score > face.score && w > 0 && h > 0 && w * h >= holdsShare * other.width * other.height;
    });
  };
  const platform::DetectedFace* best = nullptr;
  for (const platform::DetectedFace& face : faces) {
    if (face.score < confidentShare * bestScore || holdsABetterFace(face)) {
      continue;
    }
    if (!best || face.width * face.height > best->width * best->height) {
      best = &face;
    }
  }
  if (!best) {
    return std::nullopt;
  }
  // Detector boxes are top-down; the published box is bottom-up.
  return FaceRect{best->x, 1.0 - static_cast<double>(best->y) - best->height, best->width, best->height};
}

} // namespace lanternfly
