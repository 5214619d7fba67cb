#include "shared/Ink/DrawController.h"

#include <algorithm>
#include <cmath>

#include "shared/Ink/StrokePath.h"

namespace lanternfly {

DrawController::DrawController(zeph::DrawingViewport viewport, std::string layerID, std::string strokeColor,
                               double strokeWidthPX, const platform::Clock& clock)
    : viewport_(viewport), layerID_(std::move(layerID)), clock_(clock), strokeColor_(std::move(strokeColor)),
      strokeWidthPX_(strokeWidthPX), lastTickNs_(clock.nowNanoseconds()) {}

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

double DrawController::inProgressWidthLocked() const {
  const double factor = inProgressSlideWidthFactor_.value_or(1.0);
  return strokeWidthPX_ * (std::isfinite(factor) && factor > 0 ? factor : 1.0);
}

void DrawController::setOnLayerUpdate(LayerCallback callback) {
  std::vector<zeph::Layer> layers;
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

bool DrawController::hasLifecycleWork() const {
  std::lock_guard lock(mutex_);
  return !committedStrokes_.empty();
}

int DrawController::committedStrokeCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(committedStrokes_.size());
}

template <class Change> void DrawController::changeAndPublish(Change change) {
  std::vector<zeph::Layer> layers;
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
    finishInProgressLocked();
    isModeActive_ = false;
    return true;
  });
}

void DrawController::pointerBegan(PointPX point) {
  changeAndPublish([&] {
    if (!isModeActive_) return false;
    finishInProgressLocked();
    inProgressPoints_ = std::vector<std::vector<double>>{{point[0], point[1]}};
    inProgressCameraLocked_ = cameraLockedDefault_;
    inProgressSlideWidthFactor_ = cameraLockedDefault_ ? std::nullopt : slideWidthFactorDefault_;
    return true;
  });
}

void DrawController::pointerMoved(PointPX point) {
  changeAndPublish([&] {
    if (!isModeActive_ || !inProgressPoints_) return false;
    inProgressPoints_->push_back({point[0], point[1]});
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
    if (committedStrokes_.empty()) {
      lastTickNs_ = clock_.nowNanoseconds(); // dwell time counts from here for tick()
    }
    CommittedStroke committed;
    committed.stroke = zeph::Stroke{strokeColor_, inProgressWidthLocked(), std::move(*inProgressPoints_)};
    committed.totalLengthPX = StrokePath::length(committed.stroke.points);
    committed.dwellRemaining = dwellSeconds_;
    committed.autoUnwrite = autoUnwriteEnabled_;
    committed.cameraLocked = inProgressCameraLocked_;
    committed.onSlide = inProgressSlideWidthFactor_.has_value();
    committedStrokes_.push_back(std::move(committed));
  }
  inProgressPoints_.reset();
}

void DrawController::tick(double deltaSeconds) {
  changeAndPublish([&] {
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
  if (!(dt > 0) || committedStrokes_.empty()) {
    return false;
  }
  bool changed = false;
  for (auto it = committedStrokes_.begin(); it != committedStrokes_.end();) {
    CommittedStroke& s = *it;
    if (!s.unwriteDuration) {
      if (isModeActive_ || !s.autoUnwrite) {
        ++it;
        continue;
      }
      s.dwellRemaining -= dt;
      if (s.dwellRemaining <= 0) {
        const double ratio = std::clamp(s.totalLengthPX / std::max(unwriteReferenceLengthPX_, 1.0), 0.0, 1.0);
        const double duration = unwriteMinSeconds_ + (unwriteMaxSeconds_ - unwriteMinSeconds_) * ratio;
        s.unwriteDuration = duration;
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

void DrawController::clearAll() {
  changeAndPublish([&] {
    if (committedStrokes_.empty() && !inProgressPoints_) return false;
    committedStrokes_.clear();
    inProgressPoints_.reset();
    return true;
  });
}

std::vector<DrawController::VisibleStroke> DrawController::visibleStrokesLocked() const {
  std::vector<VisibleStroke> visible;
  for (const CommittedStroke& s : committedStrokes_) {
    if (s.unwriteDuration && *s.unwriteDuration > 0) {
      const double fraction = std::clamp(*s.unwriteRemaining / *s.unwriteDuration, 0.0, 1.0);
      StrokePath::Points points = StrokePath::prefix(s.stroke.points, fraction);
      if (fraction <= 0 || points.empty()) {
        continue;
      }
      visible.push_back(
          {zeph::Stroke{s.stroke.color, s.stroke.widthPX, std::move(points)}, s.cameraLocked, false, s.onSlide});
    } else {
      visible.push_back({s.stroke, s.cameraLocked, false, s.onSlide});
    }
  }
  if (inProgressPoints_ && !inProgressPoints_->empty()) {
    visible.push_back({zeph::Stroke{strokeColor_, inProgressWidthLocked(), *inProgressPoints_}, inProgressCameraLocked_,
                       true, inProgressSlideWidthFactor_.has_value()});
  }
  return visible;
}

std::vector<zeph::Layer> DrawController::buildLayersLocked() const {
  std::vector<zeph::Stroke> plain, onSlide, lockedFinished, lockedLive;
  for (VisibleStroke& v : visibleStrokesLocked()) {
    auto& group = !v.cameraLocked ? (v.onSlide ? onSlide : plain) : v.live ? lockedLive : lockedFinished;
    group.push_back(std::move(v.stroke));
  }
  std::vector<zeph::Layer> layers;
  const std::string lockedID = layerID_ + std::string(cameraLockedLayerIDSuffix);
  if (!plain.empty()) layers.push_back(makeLayer(layerID_, std::move(plain)));
  if (!onSlide.empty()) layers.push_back(makeLayer(layerID_ + std::string(slideLayerIDSuffix), std::move(onSlide)));
  if (!lockedFinished.empty()) layers.push_back(makeLayer(lockedID, std::move(lockedFinished)));
  if (!lockedLive.empty()) layers.push_back(makeLayer(lockedID + std::string(liveLayerIDSuffix), std::move(lockedLive)));
  return layers;
}

std::optional<zeph::Layer> DrawController::currentLayer() const {
  std::lock_guard lock(mutex_);
  std::vector<zeph::Stroke> strokes;
  for (VisibleStroke& v : visibleStrokesLocked()) strokes.push_back(std::move(v.stroke));
  if (strokes.empty()) {
    return std::nullopt;
  }
  return makeLayer(layerID_, std::move(strokes));
}

zeph::Layer DrawController::makeLayer(std::string id, std::vector<zeph::Stroke> strokes) const {
  zeph::Layer layer;
  layer.id = std::move(id);
  layer.type = zeph::LayerType::drawing;
  layer.placement = zeph::Placement::live(zeph::Position{0, 0, 0.5}); // centre, mid depth
  layer.deviceAffinity = zeph::DeviceAffinity::primary;
  layer.visibilityControl = zeph::VisibilityControl::creator;
  layer.cues = {zeph::Cue::offset(0)};
  layer.authoredBy = zeph::AuthoredBy{"lanternfly.local", std::nullopt, zeph::AuthorKind::human};
  layer.content = zeph::DrawingContent{zeph::DrawingFormat::vector, std::move(strokes), viewport_};
  layer.hidden = false;
  return layer;
}

} // namespace lanternfly
