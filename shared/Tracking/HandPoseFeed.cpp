#include "shared/Tracking/HandPoseFeed.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/process/ThreadPriority.h"
#include "platform/vision/VisionModels.h"
#include "shared/Tracking/FeedQueues.h"
#include "shared/Tracking/TrackingTelemetry.h"
#include "shared/Tracking/VisionDownsampler.h"

namespace lanternfly {

namespace {
constexpr int64_t dropLogIntervalNanos = 5'000'000'000;

uint64_t uptimeNanos(const platform::Clock& clock) {
  int64_t now = clock.nowNanoseconds();
  return now > 0 ? static_cast<uint64_t>(now) : 0;
}

HandPose::Chirality chiralityOf(platform::DetectedHand::Handedness handedness) {
  switch (handedness) {
  case platform::DetectedHand::Handedness::left:
    return HandPose::Chirality::left;
  case platform::DetectedHand::Handedness::right:
    return HandPose::Chirality::right;
  case platform::DetectedHand::Handedness::unknown:
    break;
  }
  return HandPose::Chirality::unknown;
}

std::vector<HandPose> posesFrom(std::vector<platform::DetectedHand> hands, platform::MediaTime pts,
                                uint64_t arrivedAt, uint64_t durationNanos) {
  // A palm the landmark model does not confirm is no hand: no consumer may
  // see it.
  std::erase_if(hands, [](const platform::DetectedHand& hand) {
    return !(hand.presence >= platform::DetectedHand::presenceThreshold);
  });
  std::stable_sort(hands.begin(), hands.end(), [](const platform::DetectedHand& a, const platform::DetectedHand& b) {
    return a.palmScore > b.palmScore;
  });
  if (hands.size() > static_cast<size_t>(HandPoseFeed::maximumHandCount)) {
    hands.resize(HandPoseFeed::maximumHandCount);
  }
  std::vector<HandPose> poses;
  poses.reserve(hands.size());
  for (const platform::DetectedHand& hand : hands) {
    HandPose::Observation observation;
    observation.chirality = chiralityOf(hand.handedness);
    for (size_t i = 0; i < hand.joints.size(); ++i) {
      observation.joints[i] = HandPose::Point{hand.joints[i].x, 1.0f - hand.joints[i].y, hand.presence};
    }
    if (auto pose = HandPose::fromObservation(observation, pts, arrivedAt, durationNanos)) {
      poses.push_back(*pose);
    }
  }
  return poses;
}
} // namespace

struct HandPoseFeed::Core : std::enable_shared_from_this<Core> {
  const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "HandPoseFeed");
  std::shared_ptr<platform::MainExecutor> stateQueue;
  std::shared_ptr<platform::MainExecutor> visionQueue;
  const platform::Clock* clock = nullptr;
  std::atomic<bool> released{false};
  std::atomic<bool> prewarming{false};
  std::atomic<uint64_t> droppedTotal{0};
  // Set on the state queue when a frame would be taken; the delivery thread
  // claims it (clears it) when it scales a frame for it.
  std::atomic<bool> wantsFrame{false};
  // The frame times the detector would pass over, as its last detection or
  // warm-up left it: written on the state queue before wantsFrame is set,
  // read by the delivery thread while wantsFrame is set.
  mutable std::mutex passedOverLock;
  platform::HandPoseDetector::PassedOver passedOver; // under passedOverLock

  // The delivery thread, or whoever holds the frame it took (see Taken).
  VisionDownsampler downsampler{analysedLongSide, /*enlarges=*/false};

  // State queue only.
  PoseCallback poseCallback;
  bool started = false;
  std::shared_ptr<TrackingTelemetry> telemetry;
  // Detections and warm-ups queued or running. A stop() and start() while
  // one runs must not let a second one begin beside it, so a frame starts a
  // detection only when this is 0 (a flag cleared by whichever ended first
  // would allow two).
  int visionJobs = 0;
  uint64_t warmupGeneration = 0;
  int64_t droppedSinceLastLog = 0;
  int64_t lastDropLogAt = 0;

  // Vision queue only.
  std::shared_ptr<platform::HandPoseDetector> detector;

  void onState(std::function<void(Core&)> work) {
    stateQueue->post([weak = weak_from_this(), work = std::move(work)] {
      auto self = weak.lock();
      if (self && !self->released.load()) {
        work(*self);
      }
    });
  }

  // `frame` is the camera frame already scaled down, or null when the
  // delivery thread did not take it (the feed was busy or stopped, or no
  // small buffer was free).
  void takeFrame(platform::PixelBufferRef frame, platform::MediaTime pts, uint64_t arrivedAt) {
    if (!started) {
      return;
    }
    if (visionJobs > 0 || !frame) {
      drop();
      updateWanted();
      return;
    }
    ++visionJobs;
    updateWanted();
    visionQueue->post([weak = weak_from_this(), frame = std::move(frame), pts, arrivedAt,
                       telemetry = telemetry]() mutable {
      if (auto self = weak.lock()) {
        self->detect(std::move(frame), pts, arrivedAt, telemetry.get());
      }
    });
  }

  // State queue: tells the delivery thread whether the next frame would
  // start a detection, so that only such a frame is scaled.
  void updateWanted() { wantsFrame.store(started && visionJobs == 0); }

  // State queue: a vision job has ended, leaving the detector passing over
  // `span`; published before the delivery thread may take a frame again.
  void endVisionJob(platform::HandPoseDetector::PassedOver span) {
    {
      std::lock_guard hold(passedOverLock);
      passedOver = span;
    }
    --visionJobs;
    updateWanted();
  }

  // Delivery thread.
  bool passesOver(double frameSeconds) const {
    std::lock_guard hold(passedOverLock);
    return passedOver.holds(frameSeconds);
  }

  void drop() {
    ++droppedSinceLastLog;
    droppedTotal.fetch_add(1);
    if (telemetry) {
      telemetry->recordDrop();
    }
    int64_t now = clock->nowNanoseconds();
    if (now - lastDropLogAt > dropLogIntervalNanos && droppedSinceLastLog > 0) {
      log.debug("HandPoseFeed dropped {} frame(s) in last 5s due to in-flight Vision request", droppedSinceLastLog);
      droppedSinceLastLog = 0;
      lastDropLogAt = now;
    }
  }

  // Vision queue.
  void detect(platform::PixelBufferRef frame, platform::MediaTime pts, uint64_t arrivedAt,
              TrackingTelemetry* telemetry) {
    int64_t t0 = clock->nowNanoseconds();
    std::vector<HandPose> poses;
    try {
      std::vector<platform::DetectedHand> hands = detector->detect(*frame, maximumHandCount, pts.seconds());
      frame.reset();
      auto duration = static_cast<uint64_t>(std::max<int64_t>(0, clock->nowNanoseconds() - t0));
      if (telemetry) {
        telemetry->recordDetection(duration);
        telemetry->recordPoseDelivery(arrivedAt);
      }
      poses = posesFrom(std::move(hands), pts, arrivedAt, duration);
    } catch (const std::exception& error) {
      log.error("Vision hand pose request failed: {}", error.what());
    }
    onState([poses = std::move(poses), span = detector->passesOver()](Core& core) {
      core.endVisionJob(span);
      if (core.poseCallback) {
        core.poseCallback(poses);
      }
    });
  }

  // Vision queue.
  void warmUp(uint64_t generation) {
    int64_t t0 = clock->nowNanoseconds();
    platform::PixelBuffer blank(warmupWidth, warmupHeight);
    blank.fill(0, 0, 0, 0);
    try {
      // No frame time: the first camera frame starts a sequence of its own.
      detector->detect(blank, maximumHandCount, std::numeric_limits<double>::quiet_NaN());
    } catch (const std::exception& error) {
      log.error("Vision prewarm: perform failed {}", error.what());
    }
    log.info("Vision prewarm finished in {:.1f}ms", static_cast<double>(clock->nowNanoseconds() - t0) / 1e6);
    onState([generation, span = detector->passesOver()](Core& core) {
      // An older warm-up ending does not end the warming of a later start().
      if (generation == core.warmupGeneration) {
        core.prewarming.store(false);
      }
      core.endVisionJob(span);
    });
  }
};

HandPoseFeed::HandPoseFeed(Environment environment) : core_(std::make_shared<Core>()) {
  core_->stateQueue = feed_queues::makeOrUse(std::move(environment.stateQueue), stateQueueLabel, ownStateQueue_);
  core_->visionQueue = feed_queues::makeOrUse(std::move(environment.visionQueue), visionQueueLabel, ownVisionQueue_);
  if (environment.lowerVisionThreadBy > 0) {
    core_->visionQueue->post([steps = environment.lowerVisionThreadBy] {
      platform::lowerCurrentThreadPriority(steps);
    });
  }
  core_->clock = environment.clock ? environment.clock : &platform::Clock::system();
  core_->detector = std::move(environment.detector);
  core_->lastDropLogAt = core_->clock->nowNanoseconds();
}

std::shared_ptr<HandPoseFeed> HandPoseFeed::withInstalledModels() {
  Environment environment;
  environment.lowerVisionThreadBy = visionPriorityDrop;
  environment.detector = platform::VisionModels::makeLazyHandPoseDetector(platform::VisionModels::directory());
  return std::make_shared<HandPoseFeed>(std::move(environment));
}

HandPoseFeed::~HandPoseFeed() {
  core_->released.store(true);
  feed_queues::shutDown(ownVisionQueue_);
  feed_queues::shutDown(ownStateQueue_);
}

void HandPoseFeed::process(const platform::PixelBufferRef& buffer, platform::MediaTime pts) {
  if (std::unique_ptr<LaterFrame> later = takeLater(buffer, pts)) {
    later->hand(*buffer, nullptr);
  }
}

// A frame taken on the delivery thread and scaled where it is handed. The
// downsampler is used by whoever holds the taken frame: the delivery thread
// takes no other frame until this one has reached the state queue.
class HandPoseFeed::Taken final : public LaterFrame {
public:
  Taken(std::shared_ptr<Core> core, platform::MediaTime pts, uint64_t arrivedAt)
      : core_(std::move(core)), pts_(pts), arrivedAt_(arrivedAt) {}
  ~Taken() override {
    if (core_) {
      post(nullptr);
    }
  }
  void hand(const platform::PixelBuffer& camera, const platform::PixelBuffer* half) override {
    if (!core_) {
      return;
    }
    // Only the small copy goes on: the camera's buffer is back with the
    // camera once it is handed, however far the state and vision queues lag.
    post(core_->downsampler.scale(camera, half));
  }

private:
  void post(platform::PixelBufferRef scaled) {
    std::shared_ptr<Core> core = std::move(core_);
    core->onState([scaled = std::move(scaled), pts = pts_, arrivedAt = arrivedAt_](Core& c) mutable {
      c.takeFrame(std::move(scaled), pts, arrivedAt);
    });
  }

  std::shared_ptr<Core> core_; // null once handed
  platform::MediaTime pts_;
  uint64_t arrivedAt_;
};

std::unique_ptr<HandPoseFeedPort::LaterFrame> HandPoseFeed::takeLater(const platform::PixelBufferRef& buffer,
                                                                      platform::MediaTime pts) {
  if (!buffer) {
    return nullptr;
  }
  // A frame the detector would not look at costs neither a scale nor a hop.
  if (core_->wantsFrame.load() && core_->passesOver(pts.seconds())) {
    return nullptr;
  }
  uint64_t arrivedAt = uptimeNanos(*core_->clock);
  if (!core_->wantsFrame.exchange(false)) {
    // Busy: counted as dropped on the state queue.
    core_->onState([pts, arrivedAt](Core& core) { core.takeFrame(nullptr, pts, arrivedAt); });
    return nullptr;
  }
  return std::make_unique<Taken>(core_, pts, arrivedAt);
}

void HandPoseFeed::start() {
  core_->onState([](Core& core) {
    if (core.started) {
      return;
    }
    core.started = true;
    core.prewarming.store(true);
    ++core.visionJobs;
    core.updateWanted();
    uint64_t generation = ++core.warmupGeneration;
    core.log.info("HandPoseFeed started");
    core.visionQueue->post([weak = core.weak_from_this(), generation] {
      if (auto self = weak.lock()) {
        self->warmUp(generation);
      }
    });
  });
}

void HandPoseFeed::stop() {
  core_->onState([](Core& core) {
    if (!core.started) {
      return;
    }
    core.started = false;
    core.updateWanted();
    core.log.info("HandPoseFeed stopped");
  });
}

void HandPoseFeed::setPoseCallback(PoseCallback callback) {
  core_->onState([callback = std::move(callback)](Core& core) mutable { core.poseCallback = std::move(callback); });
}

void HandPoseFeed::setTelemetry(std::shared_ptr<TrackingTelemetry> telemetry) {
  core_->onState([telemetry = std::move(telemetry)](Core& core) mutable { core.telemetry = std::move(telemetry); });
}

void HandPoseFeed::onStateQueue(std::function<void()> work) {
  core_->onState([work = std::move(work)](Core&) { work(); });
}

bool HandPoseFeed::isPrewarming() const { return core_->prewarming.load(); }

uint64_t HandPoseFeed::droppedFrames() const { return core_->droppedTotal.load(); }

} // namespace lanternfly
