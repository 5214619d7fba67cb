#pragma once
// What the live preview needs of the draw session to lay ink with the mouse:
// whether draw mode is on, ending a running clear fade, whether the output
// shows the bare camera (new strokes then lock to the camera), and the ink
// model's viewport, what new strokes lie on, and the pointer steps.
//
// Main thread only.

#include <functional>
#include <memory>
#include <optional>

#include "document-format/Content.h"
#include "shared/Ink/DrawController.h"

namespace lanternfly::sessions {
class DrawSession;
}

namespace lanternfly::preview {

class PreviewDrawTarget {
public:
  using PointPX = DrawController::PointPX;

  virtual ~PreviewDrawTarget() = default;
  virtual bool isDrawModeActive() const = 0;
  virtual void completeClearFadeNow() = 0;
  virtual bool isBareCameraBackground() const = 0;
  // The ink model's authoring size (origin top-left, y down).
  virtual zeph::DrawingViewport viewport() const = 0;
  virtual void setCameraLockedForNewStrokes(bool cameraLocked) = 0;
  // See DrawController::setOnSlideForNewStrokes.
  virtual void setOnSlideForNewStrokes(std::optional<double> widthFactor) = 0;
  virtual void pointerBegan(PointPX point) = 0;
  virtual void pointerMoved(PointPX point) = 0;
  virtual void pointerEnded() = 0;
};

// The draw session as a draw target. The session is held weakly: once it is
// gone draw mode reads off and every step does nothing. `isBareCameraBackground`
// answers what the session's own binding answers.
class DrawSessionDrawTarget final : public PreviewDrawTarget {
public:
  DrawSessionDrawTarget(std::weak_ptr<sessions::DrawSession> session, std::function<bool()> isBareCameraBackground);

  bool isDrawModeActive() const override;
  void completeClearFadeNow() override;
  bool isBareCameraBackground() const override;
  zeph::DrawingViewport viewport() const override;
  void setCameraLockedForNewStrokes(bool cameraLocked) override;
  void setOnSlideForNewStrokes(std::optional<double> widthFactor) override;
  void pointerBegan(PointPX point) override;
  void pointerMoved(PointPX point) override;
  void pointerEnded() override;

private:
  const std::weak_ptr<sessions::DrawSession> session_;
  const std::function<bool()> isBareCameraBackground_;
};

} // namespace lanternfly::preview
