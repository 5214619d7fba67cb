/*
 * Forwards the preview's ink steps to a draw session it does not own. The mode query and the clear
 * fade go to the session itself; the viewport, the stroke settings and the pointer steps go to its
 * controller. Each of these calls locks the weak pointer for its own duration, so the session
 * cannot be destroyed halfway through a step, and a stroke whose session goes away simply stops.
 */
#include "Lanternfly/Preview/Model/PreviewDrawTarget.h"

#include "Lanternfly/Sessions/DrawSession.h"

namespace lanternfly::preview {

DrawSessionDrawTarget::DrawSessionDrawTarget(std::weak_ptr<sessions::DrawSession> session,
                                             std::function<bool()> isBareCameraBackground)
    : session_(std::move(session)), isBareCameraBackground_(std::move(isBareCameraBackground)) {}

bool DrawSessionDrawTarget::isDrawModeActive() const {
  auto session = session_.lock();
  return session && session->isDrawModeActive();
}

void DrawSessionDrawTarget::completeClearFadeNow() {
  if (auto session = session_.lock()) {
    session->completeClearFadeNow();
  }
}

// The emptiness check comes first because calling an empty std::function throws; without a binding
// the background does not count as bare camera.
bool DrawSessionDrawTarget::isBareCameraBackground() const {
  return isBareCameraBackground_ && isBareCameraBackground_();
}

zeph::DrawingViewport DrawSessionDrawTarget::viewport() const {
  auto session = session_.lock();
  // With the session gone this is a default-constructed viewport, not the last known size.
  return session ? session->controller().viewport() : zeph::DrawingViewport{};
}

void DrawSessionDrawTarget::setCameraLockedForNewStrokes(bool cameraLocked) {
  if (auto session = session_.lock()) {
    session->controller().setCameraLockedForNewStrokes(cameraLocked);
  }
}

void DrawSessionDrawTarget::setOnSlideForNewStrokes(std::optional<double> widthFactor) {
  if (auto session = session_.lock()) {
    session->controller().setOnSlideForNewStrokes(widthFactor);
  }
}

void DrawSessionDrawTarget::pointerBegan(PointPX point) {
  if (auto session = session_.lock()) {
    session->controller().pointerBegan(point);
  }
}

void DrawSessionDrawTarget::pointerMoved(PointPX point) {
  if (auto session = session_.lock()) {
    session->controller().pointerMoved(point);
  }
}

void DrawSessionDrawTarget::pointerEnded() {
  if (auto session = session_.lock()) {
    session->controller().pointerEnded();
  }
}

} // namespace lanternfly::preview
