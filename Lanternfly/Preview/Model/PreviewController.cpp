#include "Lanternfly/Preview/Model/PreviewController.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "shared/Compositor/CompositeGeometry.h"

namespace lanternfly::preview {

namespace {

bool hasArea(PreviewSize size) { return size.width > 0 && size.height > 0; }

} // namespace

PreviewController::PreviewController(Environment environment)
    : driver_(std::move(environment.appearanceDriver)),
      isMirrored_(std::move(environment.isMirrored)),
      drawTarget_(std::move(environment.drawTarget)) {}

bool PreviewController::isMirrored() const { return isMirrored_ ? isMirrored_() : true; }

void PreviewController::setCornerResizeEnabled(bool enabled) {
  cornerResizeEnabled_ = enabled;
  if (!enabled) {
    hoveredCorner.set(std::nullopt);
  }
}

// --- The drag machine ---

void PreviewController::mouseDown(PreviewPoint point, PreviewSize viewSize) {
  lastMouse_ = point;
  didMoveDuringDrag_ = false;
  if (orbitModeActive_) {
    dragMode_ = DragMode::orbit;
    orbitLastPoint_ = point;
    return;
  }
  auto target = drawTarget_.lock();
  if (target && target->isDrawModeActive()) {
    dragMode_ = DragMode::draw;
    drawBegan(point, viewSize);
    return;
  }
  if (!inputLocked_ && cornerResizeEnabled_) {
    if (const auto corner = hitTestCorner(point, viewSize)) {
      dragMode_ = DragMode::resize;
      resizeBegin(*corner);
      return;
    }
  }
  dragMode_ = DragMode::translate;
}

void PreviewController::mouseDragged(PreviewPoint point, PreviewSize viewSize) {
  switch (dragMode_) {
  case DragMode::orbit:
    lastMouse_ = point;
    didMoveDuringDrag_ = true;
    orbitLastPoint_ = point;
    if (onOrbit_) {
      onOrbit_(point, viewSize);
    }
    return;
  case DragMode::draw:
    lastMouse_ = point;
    didMoveDuringDrag_ = true;
    drawMoved(point, viewSize);
    return;
  case DragMode::translate:
  case DragMode::resize: {
    if (inputLocked_ || !lastMouse_) {
      return;
    }
    const PreviewPoint last = *std::exchange(lastMouse_, point);
    didMoveDuringDrag_ = true;
    if (dragMode_ == DragMode::translate) {
      translate({point.x - last.x, point.y - last.y}, viewSize);
    } else {
      resizeUpdate(point, viewSize);
    }
    return;
  }
  }
}

void PreviewController::mouseUp() {
  lastMouse_.reset();
  const DragMode previous = std::exchange(dragMode_, DragMode::translate);
  const bool moved = std::exchange(didMoveDuringDrag_, false);
  switch (previous) {
  case DragMode::orbit:
    orbitLastPoint_.reset();
    if (onOrbitEnded_) {
      onOrbitEnded_();
    }
    return;
  case DragMode::draw:
    drawEnded();
    return;
  case DragMode::translate:
    // A click without movement changes nothing (no settle).
    if (moved) {
      settle();
    }
    return;
  case DragMode::resize:
    // Even without movement: the end step clears the active corner.
    resizeEnd();
    return;
  }
}

void PreviewController::pointerHovered(PreviewPoint point, PreviewSize viewSize) {
  if (!inputLocked_ && cornerResizeEnabled_) {
    setHover(point, viewSize);
  }
}

void PreviewController::pointerLeft() { setHover(std::nullopt, {}); }

void PreviewController::setHover(std::optional<PreviewPoint> point, PreviewSize viewSize) {
  hoveredCorner.set(point ? hitTestCorner(*point, viewSize) : std::nullopt);
}

// --- Slide moves ---

void PreviewController::translate(PreviewPoint delta, PreviewSize viewSize) {
  auto driver = driver_.lock();
  if (!driver || !hasArea(viewSize)) {
    return;
  }
  OverlayTransform t = driver->currentTransform();
  const double m = mirrorSign(isMirrored());
  t.position.x = static_cast<float>(std::clamp(t.position.x + m * delta.x / viewSize.width, -1.0, 1.0));
  t.position.y = static_cast<float>(std::clamp(t.position.y + delta.y / viewSize.height, -1.0, 1.0));
  driver->setTransformTarget(t, 0.0);
}

void PreviewController::magnify(double magnification) {
  if (!inputLocked_) {
    scaleBy(1 + magnification);
  }
}

void PreviewController::scroll(double deltaY) {
  if (!inputLocked_) {
    scaleBy(1 - 0.01 * deltaY);
  }
}

void PreviewController::scaleBy(double factor) {
  auto driver = driver_.lock();
  if (!driver) {
    return;
  }
  OverlayTransform t = driver->currentTransform();
  t.scale = std::max(std::min(t.scale * static_cast<float>(factor), maximumSlideScale), minimumSlideScale);
  driver->setTransformTarget(t, 0.0);
}

void PreviewController::settle() {
  if (auto driver = driver_.lock()) {
    driver->settleToCenterIfNearby(settleDuration, AppearanceDriver::releaseSpring);
  }
}

// --- Corners ---

std::optional<SlideCorner> PreviewController::hitTestCorner(PreviewPoint point, PreviewSize viewSize) const {
  if (!cornerResizeEnabled_) {
    return std::nullopt;
  }
  const auto corners = currentCornerPoints(viewSize);
  return corners ? nearestCornerInReach(*corners, point) : std::nullopt;
}

std::optional<SlideCornerPoints> PreviewController::currentCornerPoints(PreviewSize viewSize) const {
  auto driver = driver_.lock();
  if (!driver || !hasArea(viewSize)) {
    return std::nullopt;
  }
  return slideCornerPoints(driver->currentTransform(), viewSize, slideAspect_, isMirrored());
}

void PreviewController::resizeBegin(SlideCorner corner) {
  auto driver = driver_.lock();
  if (!driver) {
    return;
  }
  // The anchor is the slide's geometric corner, wherever within reach the
  // press landed: the first update moves the corner onto the pointer.
  resizeAnchor_.emplace(corner, driver->currentTransform(), slideAspect_, isMirrored());
  activeResizeCorner.set(corner);
}

void PreviewController::resizeUpdate(PreviewPoint point, PreviewSize viewSize) {
  auto driver = driver_.lock();
  if (!driver || !resizeAnchor_) {
    return;
  }
  const OverlayTransform current = driver->currentTransform();
  if (!hasArea(viewSize) || !(resizeAnchor_->diagonalLength > 0)) {
    driver->setTransformTarget(current, 0.0);
    return;
  }
  const PreviewPoint q{point.x / viewSize.width - 0.5, point.y / viewSize.height - 0.5};
  const float scale = resizeAnchor_->scaleForPointer(q);
  driver->setTransformTarget({resizeAnchor_->position(scale), scale, current.visibility}, 0.0);
}

void PreviewController::resizeEnd() {
  const std::optional<ResizeAnchor> anchor = std::exchange(resizeAnchor_, std::nullopt);
  activeResizeCorner.set(std::nullopt);
  auto driver = driver_.lock();
  if (!driver) {
    return;
  }
  const OverlayTransform current = driver->currentTransform();
  const float clamped = std::clamp(current.scale, minimumSlideScale, maximumSlideScale);
  if (anchor && std::abs(clamped - current.scale) > 0.0001f) {
    driver->setTransformTarget({anchor->position(clamped), clamped, current.visibility}, snapBackDuration,
                               AppearanceDriver::smootherStep);
    return;
  }
  settle();
}

// --- Ink ---

std::optional<PreviewDrawTarget::PointPX> PreviewController::inkPoint(const PreviewDrawTarget& target,
                                                                      PreviewPoint point,
                                                                      PreviewSize viewSize) const {
  if (!hasArea(viewSize)) {
    return std::nullopt;
  }
  const zeph::DrawingViewport viewport = target.viewport();
  // Ink is authored in the frame as composed unmirrored, which the virtual
  // camera shows. Camera-locked ink, and ink over a 3D model (whose layer
  // mirrors with the camera), is drawn mirrored on a mirrored preview, so
  // its x runs from the view's right edge; slide ink is drawn moved with the
  // mirrored slide pane, so its x is moved back by as much as the preview on
  // screen moves it (the pane there may differ from the animation's value:
  // the pull toward the centre, a swap under way).
  double x = point.x / viewSize.width;
  if (inkMirrored_) {
    x = 1 - x;
  } else if (inkFollowsPane_) {
    if (const std::optional<float> paneX = target.shownSlidePaneX()) {
      x -= CompositeGeometry::slideInkShift(*paneX, true, true);
    }
  }
  return PreviewDrawTarget::PointPX{x * viewport.widthPX, (1 - point.y / viewSize.height) * viewport.heightPX};
}

void PreviewController::drawBegan(PreviewPoint point, PreviewSize viewSize) {
  auto target = drawTarget_.lock();
  if (!target || !hasArea(viewSize)) {
    return;
  }
  target->completeClearFadeNow();
  const bool cameraLocked = target->isBareCameraBackground();
  target->setCameraLockedForNewStrokes(cameraLocked);
  inkMirrored_ = (cameraLocked || target->isModel3DWithoutSlide()) && isMirrored();
  inkFollowsPane_ = !cameraLocked && isMirrored();
  if (const auto px = inkPoint(*target, point, viewSize)) {
    target->pointerBegan(*px);
  }
}

void PreviewController::drawMoved(PreviewPoint point, PreviewSize viewSize) {
  auto target = drawTarget_.lock();
  if (!target) {
    return;
  }
  if (const auto px = inkPoint(*target, point, viewSize)) {
    target->pointerMoved(*px);
  }
}

void PreviewController::drawEnded() {
  if (auto target = drawTarget_.lock()) {
    target->pointerEnded();
  }
}

} // namespace lanternfly::preview
