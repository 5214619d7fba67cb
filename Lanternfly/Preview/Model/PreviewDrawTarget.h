#pragma once
// What the live preview needs of the draw session to lay ink with the mouse:
// whether draw mode is on, ending a running clear fade, whether the output
// shows the bare camera (new strokes then lock to the camera), where the
// preview on screen shows the slide pane (ink then belongs to the slide and
// moves with a mirrored pane), whether a 3D
// model shows with no slide (ink then belongs to the model), and the ink
// model's viewport and pointer steps.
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
  // The slide pane's drawn x (frame units) in the preview on screen, or
  // nothing when that preview shows no slide pane (no slide, or swapped).
  virtual std::optional<float> shownSlidePaneX() const { return std::nullopt; }
  // A 3D model is live and no slide is.
  virtual bool isModel3DWithoutSlide() const { return false; }
  // The ink model's authoring size (origin top-left, y down).
  virtual zeph::DrawingViewport viewport() const = 0;
  virtual void setCameraLockedForNewStrokes(bool cameraLocked) = 0;
  virtual void pointerBegan(PointPX point) = 0;
  virtual void pointerMoved(PointPX point) = 0;
  virtual void pointerEnded() = 0;
};

// The draw session as a draw target. The session is held weakly: once it is
// gone draw mode reads off and every step does nothing. `isBareCameraBackground`
// answers what the session's own binding answers; `shownSlidePaneX` and
// `isModel3DWithoutSlide` what the frame pump says (empty: never).
class DrawSessionDrawTarget final : public PreviewDrawTarget {
public:
  DrawSessionDrawTarget(std::weak_ptr<sessions::DrawSession> session, std::function<bool()> isBareCameraBackground,
                        std::function<std::optional<float>()> shownSlidePaneX = {},
                        std::function<bool()> isModel3DWithoutSlide = {});

  bool isDrawModeActive() const override;
  void completeClearFadeNow() override;
  bool isBareCameraBackground() const override;
  std::optional<float> shownSlidePaneX() const override;
  bool isModel3DWithoutSlide() const override;
  zeph::DrawingViewport viewport() const override;
  void setCameraLockedForNewStrokes(bool cameraLocked) override;
  void pointerBegan(PointPX point) override;
  void pointerMoved(PointPX point) override;
  void pointerEnded() override;

private:
  const std::weak_ptr<sessions::DrawSession> session_;
  const std::function<bool()> isBareCameraBackground_;
  const std::function<std::optional<float>()> shownSlidePaneX_;
  const std::function<bool()> isModel3DWithoutSlide_;
};

} // namespace lanternfly::preview
