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
      drawTarget_(std::move(environment.drawTarget)),
      shownInkPlacement_(std::move(environment.shownInkPlacement)) {}

bool PreviewController::isMirrored() const {
  const CompositeGeometry::InkPlacement shown = shownInkPlacement();
  return shown.mirror && !shown.swapped;
}

CompositeGeometry::InkPlacement PreviewController::shownInkPlacement() const {
  if (shownInkPlacement_) {
    if (std::optional<CompositeGeometry::InkPlacement> shown = shownInkPlacement_()) {
      return *shown;
    }
  }
  return {isMirrored_ ? isMirrored_() : true, false, std::nullopt, 1};
}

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

// The rule the mapping keeps (see the class comment): a point of the preview
// on screen is mapped through the picture that preview shows. Ink on the
// slide is kept in the slide's own authoring pixels, so every composite,
// mirrored or not, in either layout, draws it where it draws that point of
// the slide. Other ink is kept in the virtual camera's frame as composed
// unmirrored and lies over the camera picture (or a 3D model), which a
// mirrored preview shows flipped: the pointer's x is flipped back.
std::optional<PreviewDrawTarget::PointPX> PreviewController::inkPoint(const PreviewDrawTarget& target,
                                                                      PreviewPoint point, PreviewSize viewSize) {
  if (!hasArea(viewSize)) {
    return std::nullopt;
  }
  const zeph::DrawingViewport viewport = target.viewport();
  const double fx = point.x / viewSize.width, fy = point.y / viewSize.height; // y up
  const CompositeGeometry::InkPlacement shown = shownInkPlacement();
  if (inkOnSlide_) {
    if (shown.slide) {
      inkSlide_ = shown.slide;
    }
    const auto onSlide =
        CompositeGeometry::slideInkPointAt(2 * fx - 1, 2 * fy - 1, static_cast<float>(viewport.widthPX),
                                         static_cast<float>(viewport.heightPX), *inkSlide_);
    if (!onSlide) {
      return std::nullopt;
    }
    return PreviewDrawTarget::PointPX{onSlide->x, onSlide->y};
  }
  return PreviewDrawTarget::PointPX{(shown.mirror ? 1 - fx : fx) * viewport.widthPX, (1 - fy) * viewport.heightPX};
}

void PreviewController::drawBegan(PreviewPoint point, PreviewSize viewSize) {
  auto target = drawTarget_.lock();
  if (!target || !hasArea(viewSize)) {
    return;
  }
  target->completeClearFadeNow();
  // A stroke begun on the slide as the preview shows it (anywhere on the
  // swapped layout's, which the whole frame stands on) lies on the slide,
  // also while the slide is fading out: it fades with it. Otherwise it is
  // locked to the camera when nothing but the camera shows.
  inkOnSlide_ = false;
  inkSlide_.reset();
  std::optional<double> widthFactor;
  const CompositeGeometry::InkPlacement shown = shownInkPlacement();
  if (shown.slide) {
    const zeph::DrawingViewport viewport = target->viewport();
    const auto onSlide = CompositeGeometry::slideInkPointAt(
        2 * point.x / viewSize.width - 1, 2 * point.y / viewSize.height - 1, static_cast<float>(viewport.widthPX),
        static_cast<float>(viewport.heightPX), *shown.slide);
    if (onSlide && (onSlide->onSlide || shown.swapped)) {
      inkOnSlide_ = true;
      inkSlide_ = shown.slide;
      widthFactor = onSlide->widthFactor;
    }
  }
  target->setCameraLockedForNewStrokes(!inkOnSlide_ && target->isBareCameraBackground());
  target->setOnSlideForNewStrokes(widthFactor);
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
