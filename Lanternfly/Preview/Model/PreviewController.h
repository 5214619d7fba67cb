#pragma once
// Direct manipulation on the live preview: mouse and trackpad input turned
// into slide moves (drag, corner resize, magnify, scroll, settle), ink and
// 3D-model orbit steps. Every slide change is a new target of the appearance
// driver with duration 0, so the slide follows the pointer; only the release
// steps animate. The widget converts its events once into preview points
// (origin bottom-left, y up, view points) and hands them in.
//
// The drag machine: a press starts an orbit (orbit mode on), else ink (draw
// mode on), else a corner resize (input not locked, corner resize enabled, a
// corner in reach), else a translate. Orbit and ink are decided before the
// input lock, so they work while input is locked; translate, resize,
// magnify, scroll and hover do not.
//
// The slide follows the preview's real mirror setting: on a mirrored preview
// the pane's x axis runs against the view's, on an unmirrored one with it;
// the swapped layout's pane stands where it does unmirrored on every preview.
//
// What the presenter sees is what the audience gets: the mirrored preview is
// the virtual camera's picture mirrored, with the slide and the ink on it
// drawn readable. The pane covers the same part of the slide in the window
// and on camera, and ink laid at a point of the slide stays on that point of
// the slide on camera, in every layout, through every move of the slide
// (fill, full bleed, centre, reset, swap, hide, pinch), mirrored or not. Ink
// laid off the slide lies over the camera picture and flips with it. So a
// pointer is mapped through the picture the preview on screen shows
// (CompositeGeometry::InkPlacement), never through the slide's target.
//
// Main thread only. The appearance driver and the draw target are held
// weakly: a step whose object is gone does nothing (the hit test answers
// none and hover clears).

#include <functional>
#include <memory>
#include <optional>

#include "Lanternfly/Preview/Model/PreviewDrawTarget.h"
#include "Lanternfly/Preview/Model/SlideCorner.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "platform/observation/Observable.h"
#include "shared/Motion/AppearanceDriver.h"

namespace lanternfly::preview {

class PreviewController final {
public:
  enum class DragMode { resize, translate, draw, orbit };
  using OrbitStep = std::function<void(PreviewPoint point, PreviewSize viewSize)>;

  struct Environment {
    std::weak_ptr<AppearanceDriver> appearanceDriver;
    // The pump's preview mirror flag, read at each step. Empty: mirrored.
    std::function<bool()> isMirrored;
    // Empty: no ink.
    std::weak_ptr<PreviewDrawTarget> drawTarget;
    // How the preview on screen lays ink (FramePump::shownInkPlacement);
    // empty or none: an unswapped preview, as isMirrored says, showing no
    // slide.
    std::function<std::optional<CompositeGeometry::InkPlacement>()> shownInkPlacement;
  };

  // Release steps of the slide.
  static constexpr double settleDuration = 0.28;
  static constexpr double snapBackDuration = 0.22;

  explicit PreviewController(Environment environment);
  PreviewController(const PreviewController&) = delete;
  PreviewController& operator=(const PreviewController&) = delete;

  // --- Inputs from the main view ---
  void setInputLocked(bool locked) { inputLocked_ = locked; }
  // While disabled a press never starts a resize and the hovered corner is
  // cleared.
  void setCornerResizeEnabled(bool enabled);
  void setSlideAspect(float aspect) { slideAspect_ = aspect; }
  void setOrbitModeActive(bool active) { orbitModeActive_ = active; }
  // The main view's orbit step (turns the model) and orbit end.
  void setOnOrbit(OrbitStep onOrbit) { onOrbit_ = std::move(onOrbit); }
  void setOnOrbitEnded(std::function<void()> onOrbitEnded) { onOrbitEnded_ = std::move(onOrbitEnded); }

  bool isInputLocked() const { return inputLocked_; }
  bool isCornerResizeEnabled() const { return cornerResizeEnabled_; }
  float slideAspect() const { return slideAspect_; }
  // Whether the preview on screen stands the pane at its mirrored place.
  bool isMirrored() const;

  // --- Pointer input, preview points ---
  void mouseDown(PreviewPoint point, PreviewSize viewSize);
  void mouseDragged(PreviewPoint point, PreviewSize viewSize);
  void mouseUp();
  // The pointer entered or moved without a button.
  void pointerHovered(PreviewPoint point, PreviewSize viewSize);
  // The pointer left the view: clears the hovered corner in every state.
  void pointerLeft();
  // Trackpad magnification (0 = unchanged, -1 = nothing left).
  void magnify(double magnification);
  // Vertical scroll delta, positive upward: each unit shrinks by 1 %.
  void scroll(double deltaY);

  // --- Corners ---
  // The corner within reach of `point`, or none (resize disabled, driver
  // gone, empty view).
  std::optional<SlideCorner> hitTestCorner(PreviewPoint point, PreviewSize viewSize) const;
  // The corners of the slide as drawn now (the animated transform); none
  // when the driver is gone.
  std::optional<SlideCornerPoints> currentCornerPoints(PreviewSize viewSize) const;

  // The corner under the pointer and the corner being dragged; each tells
  // its observers only on a change.
  platform::Observable<std::optional<SlideCorner>> hoveredCorner;
  platform::Observable<std::optional<SlideCorner>> activeResizeCorner;

  DragMode dragMode() const { return dragMode_; }

private:
  void setHover(std::optional<PreviewPoint> point, PreviewSize viewSize);
  void translate(PreviewPoint delta, PreviewSize viewSize);
  void scaleBy(double factor);
  void settle();
  void resizeBegin(SlideCorner corner);
  void resizeUpdate(PreviewPoint point, PreviewSize viewSize);
  void resizeEnd();
  void drawBegan(PreviewPoint point, PreviewSize viewSize);
  void drawMoved(PreviewPoint point, PreviewSize viewSize);
  void drawEnded();
  CompositeGeometry::InkPlacement shownInkPlacement() const;
  // The authoring point under `point` for the stroke being drawn; none where
  // the slide's plane does not reach.
  std::optional<PreviewDrawTarget::PointPX> inkPoint(const PreviewDrawTarget& target, PreviewPoint point,
                                                     PreviewSize viewSize);

  const std::weak_ptr<AppearanceDriver> driver_;
  const std::function<bool()> isMirrored_;
  const std::weak_ptr<PreviewDrawTarget> drawTarget_;
  const std::function<std::optional<CompositeGeometry::InkPlacement>()> shownInkPlacement_;

  bool inputLocked_ = false;
  bool cornerResizeEnabled_ = true;
  float slideAspect_ = canvasAspect;
  bool orbitModeActive_ = false;
  OrbitStep onOrbit_;
  std::function<void()> onOrbitEnded_;

  // The drag in progress.
  DragMode dragMode_ = DragMode::translate;
  std::optional<PreviewPoint> lastMouse_;
  bool didMoveDuringDrag_ = false;
  std::optional<ResizeAnchor> resizeAnchor_;
  std::optional<PreviewPoint> orbitLastPoint_;
  // Whether the stroke being drawn lies on the slide, fixed when it begins,
  // and the slide as the preview showed it at the stroke's last point (kept
  // should a later preview show none).
  bool inkOnSlide_ = false;
  std::optional<CompositeGeometry::SlideOnFrame> inkSlide_;
};

} // namespace lanternfly::preview
