/*
 * Turns pointer events and elapsed time into published ink layers. Pointer, mode, tick and clear
 * calls hand a lambda to changeAndPublish, which runs it under the mutex, builds the layers and
 * calls the callback after unlocking. Points gather in inProgressPoints_, move to
 * committedStrokes_ through finishInProgressLocked, and are then counted down by ticks until the
 * stroke is erased. Functions ending in Locked expect mutex_ to be held already; it is not
 * recursive, so they must not call the public members that lock it. The caches settled_ and
 * liveStroke_ have to be marked stale by whatever changes their source.
 */
#include "shared/Ink/DrawController.h"

#include <algorithm>
#include <cmath>

#include "shared/Ink/StrokePath.h"

namespace lanternfly {

DrawController::DrawController(zeph::DrawingViewport viewport, std::string layerID, std::string strokeColor,
                               double strokeWidthPX, const platform::Clock& clock)
    : viewport_(viewport), layerID_(std::move(layerID)), clock_(clock), strokeColor_(std::move(strokeColor)),
      strokeWidthPX_(strokeWidthPX), lastTickNs_(clock.nowNanoseconds()) {}

// A stroke with an unwriteDuration is already retracting and runs to its end even when this is
// switched off. The others keep their dwellRemaining, so switching back on resumes the countdown
// where it stopped.
void DrawController::setAutoUnwriteEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  autoUnwriteEnabled_ = enabled;
  for (CommittedStroke& committed : committedStrokes_) {
    if (!committed.unwriteDuration) {
      committed.autoUnwrite = enabled;
    }
  }
}

void DrawController::setDefaultAutoUnwriteForNewStrokes(bool enabled) {
  std::lock_guard lock(mutex_);
  autoUnwriteEnabled_ = enabled;
}

void DrawController::setCameraLockedForNewStrokes(bool cameraLocked) {
  std::lock_guard lock(mutex_);
  cameraLockedDefault_ = cameraLocked;
}

void DrawController::setOnSlideForNewStrokes(std::optional<double> widthFactor) {
  std::lock_guard lock(mutex_);
  slideWidthFactorDefault_ = widthFactor;
}

// A factor that is zero, negative or not finite counts as 1. With a stroke width of 6, a factor of
// 1.5 gives 9 and a factor of 0 gives 6.
double DrawController::inProgressWidthLocked() const {
  const double factor = inProgressSlideWidthFactor_.value_or(1.0);
  return strokeWidthPX_ * (std::isfinite(factor) && factor > 0 ? factor : 1.0);
}

// The first delivery happens outside the lock, so the new callback may call back in. A change on
// another thread that has already copied the old callback can still call it after this returns.
void DrawController::setOnLayerUpdate(LayerCallback callback) {
  InkLayers layers;
  {
    std::lock_guard lock(mutex_);
    onLayerUpdate_ = callback;
    if (callback) {
      layers = buildLayersLocked();
    }
  }
  if (callback) {
    callback(layers);
  }
}

bool DrawController::isModeActive() const {
  std::lock_guard lock(mutex_);
  return isModeActive_;
}

// Counts finished strokes only, including those whose dwell is held by draw mode or switched off.
bool DrawController::hasLifecycleWork() const {
  std::lock_guard lock(mutex_);
  return !committedStrokes_.empty();
}

int DrawController::committedStrokeCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(committedStrokes_.size());
}

// A `change` that returns false ends the call with nothing built or published. The callback is
// copied under the lock so that replacing it from another thread cannot disturb the call below.
template <class Change> void DrawController::changeAndPublish(Change change) {
  InkLayers layers;
  LayerCallback callback;
  {
    std::lock_guard lock(mutex_);
    if (!change()) {
      return;
    }
    layers = buildLayersLocked();
    callback = onLayerUpdate_;
  }
  if (callback) {
    callback(layers);
  }
}

void DrawController::enterDrawMode() {
  changeAndPublish([&] {
    if (isModeActive_) return false;
    isModeActive_ = true;
    return true;
  });
}

void DrawController::exitDrawMode() {
  changeAndPublish([&] {
    if (!isModeActive_) return false;
    // With the mode off, the following ticks count dwell for this stroke too.
    finishInProgressLocked();
    isModeActive_ = false;
    return true;
  });
}

void DrawController::pointerBegan(PointPX point) {
  changeAndPublish([&] {
    if (!isModeActive_) return false;
    // A second press without a release commits the earlier stroke instead of dropping it.
    finishInProgressLocked();
    inProgressPoints_ = std::vector<std::vector<double>>{{point[0], point[1]}};
    liveStroke_.reset();
    // Camera lock and slide factor are fixed at the press, so a change of setting halfway cannot
    // move the stroke to another layer. Camera lock wins over the slide. Colour and base width are
    // not fixed here and follow the settings until the stroke is finished.
    inProgressCameraLocked_ = cameraLockedDefault_;
    inProgressSlideWidthFactor_ = cameraLockedDefault_ ? std::nullopt : slideWidthFactorDefault_;
    return true;
  });
}

void DrawController::pointerMoved(PointPX point) {
  changeAndPublish([&] {
    if (!isModeActive_ || !inProgressPoints_) return false;
    inProgressPoints_->push_back({point[0], point[1]});
    // liveStrokeLocked compares only colour and width, so without this reset it would go on
    // returning the stroke without the new point.
    liveStroke_.reset();
    return true;
  });
}

void DrawController::pointerEnded() {
  changeAndPublish([&] {
    if (!isModeActive_ || !inProgressPoints_) return false;
    finishInProgressLocked();
    return true;
  });
}

void DrawController::finishInProgressLocked() {
  if (inProgressPoints_ && !inProgressPoints_->empty()) {
    // Ticks may have paused while there was nothing to time. If the last one was 60 seconds ago,
    // the next tick() would otherwise take 60 seconds off a 4 second dwell and start the unwrite
    // at once.
    if (committedStrokes_.empty()) {
      lastTickNs_ = clock_.nowNanoseconds(); // dwell time counts from here for tick()
    }
    CommittedStroke committed;
    committed.stroke = std::make_shared<const zeph::Stroke>(
        zeph::Stroke{strokeColor_, inProgressWidthLocked(), std::move(*inProgressPoints_)});
    // The points have been moved into the stroke, so the length is measured there. The reset below
    // is needed because a moved-from vector still leaves the optional set, which would count as a
    // stroke in progress.
    committed.totalLengthPX = StrokePath::length(committed.stroke->points);
    committed.dwellRemaining = dwellSeconds_;
    committed.autoUnwrite = autoUnwriteEnabled_;
    committed.cameraLocked = inProgressCameraLocked_;
    committed.onSlide = inProgressSlideWidthFactor_.has_value();
    committedStrokes_.push_back(std::move(committed));
    settledStale_ = true;
  }
  inProgressPoints_.reset();
  liveStroke_.reset();
}

void DrawController::tick(double deltaSeconds) {
  changeAndPublish([&] {
    // The clock mark moves here as well, so mixing both forms of tick does not count the same time
    // twice.
    lastTickNs_ = clock_.nowNanoseconds();
    return tickLocked(deltaSeconds);
  });
}

void DrawController::tick() {
  changeAndPublish([&] {
    const int64_t now = clock_.nowNanoseconds();
    const double deltaSeconds = static_cast<double>(now - lastTickNs_) * 1e-9;
    lastTickNs_ = now;
    return tickLocked(deltaSeconds);
  });
}

bool DrawController::tickLocked(double dt) {
  // Written as a negated comparison so that NaN is refused along with zero and negative values.
  if (!(dt > 0) || committedStrokes_.empty()) {
    return false;
  }
  const bool changed = advanceLocked(dt);
  // Combined with the old flag, so a tick that changes nothing cannot cancel a rebuild still due.
  // A dwell that merely counts down is no change and publishes nothing.
  settledStale_ = settledStale_ || changed;
  return changed;
}

bool DrawController::advanceLocked(double dt) {
  bool changed = false;
  for (auto it = committedStrokes_.begin(); it != committedStrokes_.end();) {
    CommittedStroke& s = *it;
    if (!s.unwriteDuration) {
      // Draw mode holds only the dwell; strokes already unwriting go on shrinking while the user
      // draws.
      if (isModeActive_ || !s.autoUnwrite) {
        ++it;
        continue;
      }
      s.dwellRemaining -= dt;
      if (s.dwellRemaining <= 0) {
        // Longer strokes take longer, up to the reference length. With the defaults, 300 px gives
        // a ratio of 0.5 and 0.3 + 0.1 * 0.5 = 0.35 seconds; 600 px and more give 0.4. The lower
        // bound of 1 on the divisor prevents division by zero.
        const double ratio = std::clamp(s.totalLengthPX / std::max(unwriteReferenceLengthPX_, 1.0), 0.0, 1.0);
        const double duration = unwriteMinSeconds_ + (unwriteMaxSeconds_ - unwriteMinSeconds_) * ratio;
        s.unwriteDuration = duration;
        // Time by which this tick overshot the dwell is not carried over: the unwrite begins at
        // its full duration.
        s.unwriteRemaining = duration;
        changed = true;
      }
      ++it;
      continue;
    }
    *s.unwriteRemaining -= dt;
    changed = true;
    if (*s.unwriteRemaining <= 0) {
      it = committedStrokes_.erase(it);
    } else {
      ++it;
    }
  }
  return changed;
}

// Draw mode stays as it was. If a stroke was in progress, further moves are ignored until the next
// pointerBegan.
void DrawController::clearAll() {
  changeAndPublish([&] {
    if (committedStrokes_.empty() && !inProgressPoints_) return false;
    committedStrokes_.clear();
    inProgressPoints_.reset();
    liveStroke_.reset();
    settledStale_ = true;
    return true;
  });
}

InkLayers::StrokeRef DrawController::shownPart(const CommittedStroke& s) {
  // Until the unwrite starts the same shared stroke is handed out, so its identity holds. A
  // duration that is not positive also ends here, before the division below.
  if (!s.unwriteDuration || !(*s.unwriteDuration > 0)) {
    return s.stroke;
  }
  // With 0.1 of 0.4 seconds left, the fraction is 0.25 and the first quarter of the stroke
  // remains.
  const double fraction = std::clamp(*s.unwriteRemaining / *s.unwriteDuration, 0.0, 1.0);
  StrokePath::Points points = StrokePath::prefix(s.stroke->points, fraction);
  if (fraction <= 0 || points.empty()) {
    return nullptr;
  }
  return std::make_shared<const zeph::Stroke>(zeph::Stroke{s.stroke->color, s.stroke->widthPX, std::move(points)});
}

InkLayers::StrokeRef DrawController::liveStrokeLocked() const {
  if (!inProgressPoints_ || inProgressPoints_->empty()) {
    return nullptr;
  }
  const double width = inProgressWidthLocked();
  // Settings read at each publication, as the points are.
  if (!liveStroke_ || liveStroke_->color != strokeColor_ || liveStroke_->widthPX != width) {
    liveStroke_ = std::make_shared<const zeph::Stroke>(zeph::Stroke{strokeColor_, width, *inProgressPoints_});
  }
  return liveStroke_;
}

std::vector<DrawController::VisibleStroke> DrawController::visibleStrokesLocked() const {
  std::vector<VisibleStroke> visible;
  for (const CommittedStroke& s : committedStrokes_) {
    if (InkLayers::StrokeRef shown = shownPart(s)) {
      visible.push_back({std::move(shown), s.cameraLocked, false, s.onSlide});
    }
  }
  if (InkLayers::StrokeRef live = liveStrokeLocked()) {
    visible.push_back({std::move(live), inProgressCameraLocked_, true, inProgressSlideWidthFactor_.has_value()});
  }
  return visible;
}

InkLayers DrawController::buildLayersLocked() const {
  enum Group { plain, onSlide, locked };
  // The flag starts true, so the first build fills all three lists before `add` dereferences them.
  // Group values index both `groups` and `settled_`, so their order must agree.
  if (settledStale_) {
    std::array<std::vector<InkLayers::StrokeRef>, 3> groups;
    for (const CommittedStroke& s : committedStrokes_) {
      if (InkLayers::StrokeRef shown = shownPart(s)) {
        groups[s.cameraLocked ? locked : s.onSlide ? onSlide : plain].push_back(std::move(shown));
      }
    }
    for (size_t i = 0; i < groups.size(); ++i) {
      settled_[i] = std::make_shared<const std::vector<InkLayers::StrokeRef>>(std::move(groups[i]));
    }
    settledStale_ = false;
  }
  const InkLayers::StrokeRef live = liveStrokeLocked();
  const Group liveGroup = inProgressCameraLocked_ ? locked : inProgressSlideWidthFactor_ ? onSlide : plain;
  InkLayers ink;
  auto add = [&](std::string id, const InkLayers::StrokeList& settled, InkLayers::StrokeRef liveStroke) {
    // A layer with neither settled nor live strokes is left out, so the number of layers varies
    // between publications.
    if (!settled->empty() || liveStroke) {
      ink.layers.push_back({InkLayers::inkHeader(std::move(id), viewport_), settled, std::move(liveStroke)});
    }
  };
  const std::string lockedID = layerID_ + std::string(cameraLockedLayerIDSuffix);
  add(layerID_, settled_[plain], liveGroup == plain ? live : nullptr);
  add(layerID_ + std::string(slideLayerIDSuffix), settled_[onSlide], liveGroup == onSlide ? live : nullptr);
  add(lockedID, settled_[locked], nullptr);
  // The locked stroke in progress gets its own layer, so the finished locked layer stays unchanged
  // while the pointer moves.
  add(lockedID + std::string(liveLayerIDSuffix), InkLayers::emptyList(), liveGroup == locked ? live : nullptr);
  return ink;
}

std::optional<zeph::Layer> DrawController::currentLayer() const {
  std::lock_guard lock(mutex_);
  InkLayers::Layer all{InkLayers::inkHeader(layerID_, viewport_)};
  auto strokes = std::make_shared<std::vector<InkLayers::StrokeRef>>();
  // Merges every group into one list, finished strokes oldest first and the live one last,
  // whatever layer each is published on.
  for (VisibleStroke& v : visibleStrokesLocked()) strokes->push_back(std::move(v.stroke));
  if (strokes->empty()) {
    return std::nullopt;
  }
  all.settled = std::move(strokes);
  return all.zephLayer();
}

} // namespace lanternfly
