// The camera-frame path: from the camera feed's delivery thread to the
// pump queue, the composite and the enqueue into the sink.

#include <cmath>
#include <utility>

#include "Lanternfly/FramePump/FramePump.h"
#include "platform/Log.h"
#include "platform/process/AllocatorTuning.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"

namespace lanternfly {

// The camera side of the pump: what the feed's delivery thread touches. It
// holds the pump only weakly and never locks it, so the pump's last
// reference can never drop on the delivery thread.
struct FramePump::PendingFrame {
  std::mutex lock;
  platform::PixelBufferRef frame; // waiting, not yet started
  bool drainPosted = false;
  uint64_t dropped = 0; // replaced before they started
  // The hand-pose feed's hold on the newest frame it took for later, and
  // that frame, until the pump hands it the frame's half. A frame not
  // handed by the time the next one comes (the pump fell behind) is handed
  // as it is then, so tracking never waits on a slow composite for longer
  // than a frame.
  std::unique_ptr<HandPoseFeedPort::LaterFrame> tracking;
  platform::PixelBufferRef trackedFrame;
  // Whether the pump's last composite made its frame's half for the
  // preview: while it does, the hand-pose feed is handed that half instead
  // of reading the whole camera frame again here.
  std::atomic<bool> pumpHalves{false};

  std::weak_ptr<FramePump> pump;
  std::shared_ptr<platform::MainExecutor> queue;
  std::shared_ptr<HandPoseFeedPort> handPoseFeed;
  std::shared_ptr<FaceDetectFeedPort> faceDetectFeed;

  void offer(const platform::PixelBufferRef& buffer, platform::MediaTime pts) {
    if (!buffer) {
      return;
    }
    // Tracking sees every frame, before any drop rule of the pump.
    handTracking(nullptr, nullptr);
    std::unique_ptr<HandPoseFeedPort::LaterFrame> later;
    if (pumpHalves.load(std::memory_order_relaxed)) {
      later = handPoseFeed->takeLater(buffer, pts);
    } else {
      handPoseFeed->process(buffer, pts);
    }
    faceDetectFeed->process(buffer, pts);
    // At most one frame waits for the pump queue: a newer one replaces it,
    // so a slow composite never builds a backlog of camera buffers.
    {
      std::lock_guard hold(lock);
      if (frame) {
        ++dropped;
      }
      frame = buffer;
      if (later) {
        tracking = std::move(later);
        trackedFrame = buffer;
      }
      if (std::exchange(drainPosted, true)) {
        return;
      }
    }
    queue->post([weak = pump] {
      if (auto self = weak.lock()) {
        self->takePendingFrame();
      }
    });
  }

  // Whether the feed took `camera` for later and waits to be handed it.
  bool awaitsHalfOf(const platform::PixelBuffer* camera) {
    std::lock_guard hold(lock);
    return tracking && trackedFrame.get() == camera;
  }

  // Hands the feed its frame when that is `camera` (any frame it holds when
  // null): as `half` when not null, else as the frame itself. Outside the
  // lock, so neither side waits for the other's copy or scale.
  void handTracking(const platform::PixelBuffer* camera, const platform::PixelBuffer* half) {
    std::unique_ptr<HandPoseFeedPort::LaterFrame> later;
    platform::PixelBufferRef held;
    {
      std::lock_guard hold(lock);
      if (!tracking || (camera && trackedFrame.get() != camera)) {
        return;
      }
      later = std::move(tracking);
      held = std::move(trackedFrame);
    }
    later->hand(*held, half);
  }
};

std::shared_ptr<FramePump::PendingFrame> FramePump::makePendingFrame() { return std::make_shared<PendingFrame>(); }

void FramePump::wirePendingFrame() {
  pending_->pump = weak_from_this();
  pending_->queue = queue_;
  pending_->handPoseFeed = handPoseFeed_;
  pending_->faceDetectFeed = faceDetectFeed_;
}

void FramePump::clearPendingFrame() {
  // A hold on a frame is let go after the lock: letting it go tells the feed.
  std::unique_ptr<HandPoseFeedPort::LaterFrame> tracking;
  {
    std::lock_guard hold(pending_->lock);
    pending_->frame = nullptr;
    tracking = std::move(pending_->tracking);
    pending_->trackedFrame = nullptr;
    pending_->pumpHalves.store(false);
  }
}

void FramePump::onCameraFrame(const platform::PixelBufferRef& buffer, platform::MediaTime pts) {
  pending_->offer(buffer, pts);
}

void FramePump::installFrameCallback() {
  cameraFeed_->setFrameCallback([inbox = pending_](const platform::PixelBufferRef& frame, platform::MediaTime pts) {
    inbox->offer(frame, pts);
  });
}

void FramePump::takePendingFrame() {
  platform::PixelBufferRef frame;
  uint64_t dropped = 0;
  {
    std::lock_guard hold(pending_->lock);
    frame = std::move(pending_->frame);
    pending_->frame = nullptr;
    pending_->drainPosted = false;
    dropped = std::exchange(pending_->dropped, 0);
  }
  if (dropped > 0) {
    {
      std::lock_guard hold(statisticsLock_);
      statistics_.cameraFramesDropped += dropped;
    }
    droppedSinceLog_ += dropped;
    logDroppedFrames(now());
  }
  if (frame) {
    handle(frame, false);
  }
}

void FramePump::logDroppedFrames(int64_t nowNs) {
  if (droppedSinceLog_ == 0) {
    return;
  }
  if (lastDropLogNanos_ != 0 && nowNs - lastDropLogNanos_ < droppedFramesLogIntervalNanos) {
    return;
  }
  log_.info("dropped {} camera frames behind the compositor", droppedSinceLog_);
  droppedSinceLog_ = 0;
  lastDropLogNanos_ = nowNs;
}

void FramePump::logFramesLostAtSink(int64_t nowNs) {
  if (lostAtSinkSinceLog_ == 0) {
    return;
  }
  if (lastSinkLossLogNanos_ != 0 && nowNs - lastSinkLossLogNanos_ < droppedFramesLogIntervalNanos) {
    return;
  }
  log_.info("lost {} frames: the virtual camera's sink had no free slot", lostAtSinkSinceLog_);
  lostAtSinkSinceLog_ = 0;
  lastSinkLossLogNanos_ = nowNs;
}

void FramePump::handle(const platform::PixelBufferRef& buffer, bool isStallRepeat) {
  if (!buffer) {
    return;
  }
  // Hand tracking, if it took this frame for later, gets it on every way out
  // of here: as its half when the composite makes one, else as it is.
  struct TrackingHandOver {
    PendingFrame& pending;
    const platform::PixelBuffer& camera;
    ~TrackingHandOver() { pending.handTracking(&camera, nullptr); }
  } toTracking{*pending_, *buffer};
  if (!compositor_) {
    return;
  }
  const int64_t nowNs = now();
  if (spatialBurst_.over(nowNs)) {
    compositor_->fitSpatialWorkspace();
    if (previewCompositor_) {
      previewCompositor_->fitSpatialWorkspace();
    }
    previewModelCopies_.releaseUnheld();
    // What that freed, with what the burst's frames freed, goes back to the
    // system now rather than at the next periodic release; on the main
    // thread, not between two of the pump's frames.
    main_.post([] { platform::releaseFreeMemory(); });
  }
  if (!isStallRepeat) {
    setLastCameraBuffer(buffer);
    lastCameraAt_ = nowNs;
    previewDirty_ = true;
    heldOutput_.reset();
    if (inStallHold_) {
      log_.info("camera resumed; exiting stall hold");
      inStallHold_ = false;
    }
    std::lock_guard hold(statisticsLock_);
    ++statistics_.cameraFrames;
  } else {
    std::lock_guard hold(statisticsLock_);
    ++statistics_.stallRepeats;
  }
  // A full sink is found before any GPU work is spent on a frame it cannot
  // take. The daemon gives a slot back as soon as its publishers have the
  // frame, so a full sink is nearly always a daemon that has not been given
  // the CPU yet (a loaded machine, or one sharing our cores): the frame waits
  // a while for the slot instead of being lost.
  if (sinkQueue_ && sinkQueue_->isFull() && !sinkQueue_->waitForRoom(sinkRoomWaitMs)) {
    {
      std::lock_guard hold(statisticsLock_);
      ++statistics_.sinkFullDrops;
    }
    ++lostAtSinkSinceLog_;
    logFramesLostAtSink(nowNs);
    // A daemon that stops taking frames would keep the sink full for ever
    // without one failed enqueue; after a while that counts as failing.
    if (!sinkFullSince_) {
      sinkFullSince_ = nowNs;
    } else if (nowNs - *sinkFullSince_ > sinkFullInvalidateAfterNanos) {
      invalidateSinkBinding("sink stayed full");
    }
    return;
  }
  sinkFullSince_.reset();

  applySnapshot();
  notePinchIndicator();
  updateTwoHandDots();
  SwapFrameState swap = swapTransitionState(nowNs);
  if (isStallRepeat) {
    repeatHeldFrame(*buffer, swap);
    return;
  }
  CompositionMode mode = compositionMode(swap);
  // The preview's camera, made where the output copies this frame as it is.
  bool halfSkipped = false;
  platform::PixelBufferRef half = lendCameraHalf(*buffer, pending_->awaitsHalfOf(buffer.get()), halfSkipped);
  FrameCompositor::CameraHalf cameraHalf{half.get()};
  auto keepCameraHalf = [&] {
    // A frame tracking did not take says nothing about whether the pump
    // would halve the next one it takes.
    if (!halfSkipped) {
      pending_->pumpHalves.store(cameraHalf.made, std::memory_order_relaxed);
    }
    if (cameraHalf.made) {
      pending_->handTracking(buffer.get(), half.get());
      cameraHalf_ = std::move(half);
      cameraHalfSequence_ = lastCameraSequence_;
    }
  };
  // Once the preview has its own first frame, the composite is made straight
  // into the sink's frame slot: an 8 MB copy a frame less. Before that the
  // composite may have to stand in for the preview, so it goes into a buffer
  // of the pump's own. A preview nobody sees needs no stand-in.
  const bool previewShown = isPreviewShown();
  if ((previewSeeded_ || !previewShown) && sinkQueue_) {
    if (platform::PixelBufferRef slot = sinkQueue_->frameToWrite()) {
      const bool made = compositor_->compositeInto(*buffer, virtualCameraMirrored(), mode, swap.darken, *slot,
                                                   half ? &cameraHalf : nullptr);
      keepCameraHalf();
      if (!made) {
        return; // the slot stays the sink's next one
      }
      {
        std::lock_guard hold(statisticsLock_);
        ++statistics_.framesComposited;
      }
      slot.reset();
      noteEnqueueStatus(sinkQueue_->enqueueWritten(clock_.nowNanoseconds(), 1'000'000'000 / frameRate));
      // A second of frames made straight into the slots: the compositor's
      // own output frames (the preview's first frame, a stall's repeats)
      // would only stay resident until the next stall.
      if (++framesIntoSlot_ == frameRate) {
        compositor_->releaseIdleOutputs();
      }
      return;
    }
  }
  framesIntoSlot_ = 0;
  platform::PixelBufferRef output =
      compositor_->composite(*buffer, virtualCameraMirrored(), mode, swap.darken, half ? &cameraHalf : nullptr);
  keepCameraHalf();
  if (!output) {
    return;
  }
  {
    std::lock_guard hold(statisticsLock_);
    ++statistics_.framesComposited;
  }
  if (!previewSeeded_ && previewShown) {
    platform::PixelBufferRef preview = compositePreviewFrame(swap);
    if (preview) {
      publishPreview(std::move(preview));
      previewSeeded_ = true;
    } else {
      publishPreview(output);
    }
  }
  if (!sinkQueue_) {
    return;
  }
  enqueue(output);
}

void FramePump::applySnapshot() {
  OverlaySnapshot snapshot = appearanceDriver_->snapshot();
  compositor_->setTransform(snapshot.transform);
  compositor_->setAppearance(snapshot.appearance);
  if (!pinchController_->isSessionActive() && currentWindowLayer_.placement.position) {
    zeph::Position p = snapshot.transform.zephPosition();
    currentWindowLayer_.placement.position->x = p.x;
    currentWindowLayer_.placement.position->y = p.y;
    currentWindowLayer_.placement.position->z = p.z;
  }
  if (snapshot != lastPreviewSnapshot_) {
    previewDirty_ = true;
  }
}

void FramePump::notePinchIndicator() {
  const float target = pinchController_->isSessionActive() ? 1.0f : 0.0f;
  float next = pinchIndicatorOpacity_ + (target - pinchIndicatorOpacity_) * pinchFadeRate;
  if (std::fabs(next - target) < 0.005f) {
    next = target;
  }
  if (next != pinchIndicatorOpacity_) {
    previewDirty_ = true;
  }
  pinchIndicatorOpacity_ = next;
  compositor_->setPinchIndicator(PinchIndicatorState{next});
}

CompositionMode FramePump::compositionMode(const SwapFrameState& swap) const {
  return swap.swapped ? CompositionMode::swap(swapFillMode_) : CompositionMode::full();
}

bool FramePump::virtualCameraMirrored() const {
  // Call applications mirror the picture themselves; only ink locked to the
  // camera follows the presenter's mirror setting onto the virtual camera.
  std::lock_guard hold(mirrorPreviewLock_);
  return hasCameraLockedInk_ && mirrorPreview_;
}

std::optional<SampleBuffer> FramePump::makeSampleBuffer(const platform::PixelBufferRef& image) {
  if (!image) {
    log_.error("making the sample buffer failed: no image");
    return std::nullopt;
  }
  return SampleBuffer{image, clock_.nowNanoseconds(), 1'000'000'000 / frameRate};
}

void FramePump::repeatHeldFrame(const platform::PixelBuffer& camera, const SwapFrameState& swap) {
  const HeldFrameKey key{compositor_->inputs().revision(), virtualCameraMirrored(), compositionMode(swap),
                         swap.darken};
  if (!heldOutput_ || !(key == heldOutputKey_)) {
    heldOutput_ = compositor_->composite(camera, key.mirror, key.mode, key.darken);
    if (!heldOutput_) {
      return;
    }
    heldOutputKey_ = key;
    std::lock_guard hold(statisticsLock_);
    ++statistics_.framesComposited;
  }
  if (sinkQueue_) {
    enqueue(heldOutput_);
  }
}

void FramePump::enqueue(const platform::PixelBufferRef& output) {
  std::optional<SampleBuffer> sample = makeSampleBuffer(output);
  if (!sample) {
    return;
  }
  noteEnqueueStatus(sinkQueue_->enqueue(*sample));
}

void FramePump::noteEnqueueStatus(int status) {
  if (status == 0) {
    consecutiveEnqueueFailures_ = 0;
    std::lock_guard hold(statisticsLock_);
    ++statistics_.samplesEnqueued;
    return;
  }
  log_.error("sink enqueue failed: {} ({})", status,
             SinkClient::describe(static_cast<SinkClient::EnqueueStatus>(status)));
  {
    std::lock_guard hold(statisticsLock_);
    ++statistics_.enqueueFailures;
  }
  if (++consecutiveEnqueueFailures_ >= enqueueFailuresToInvalidate) {
    invalidateSinkBinding("repeated enqueue failures");
  }
}

} // namespace lanternfly
