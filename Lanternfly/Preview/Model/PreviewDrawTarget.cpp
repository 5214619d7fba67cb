#include "Lanternfly/Preview/Model/PreviewDrawTarget.h"

#include "Lanternfly/Sessions/DrawSession.h"

namespace lanternfly::preview {

DrawSessionDrawTarget::DrawSessionDrawTarget(std::weak_ptr<sessions::DrawSession> session,
                                             std::function<bool()> isBareCameraBackground,
                                             std::function<std::optional<float>()> shownSlidePaneX,
                                             std::function<bool()> isModel3DWithoutSlide)
    : session_(std::move(session)),
      isBareCameraBackground_(std::move(isBareCameraBackground)),
      shownSlidePaneX_(std::move(shownSlidePaneX)),
      isModel3DWithoutSlide_(std::move(isModel3DWithoutSlide)) {}

bool DrawSessionDrawTarget::isDrawModeActive() const {
  auto session = session_.lock();
  return session && session->isDrawModeActive();
}

void DrawSessionDrawTarget::completeClearFadeNow() {
  if (auto session = session_.lock()) {
    session->completeClearFadeNow();
  }
}

bool DrawSessionDrawTarget::isBareCameraBackground() const {
  return isBareCameraBackground_ && isBareCameraBackground_();
}

std::optional<float> DrawSessionDrawTarget::shownSlidePaneX() const {
  return shownSlidePaneX_ ? shownSlidePaneX_() : std::nullopt;
}

bool DrawSessionDrawTarget::isModel3DWithoutSlide() const {
  return isModel3DWithoutSlide_ && isModel3DWithoutSlide_();
}

zeph::DrawingViewport DrawSessionDrawTarget::viewport() const {
  auto session = session_.lock();
  return session ? session->controller().viewport() : zeph::DrawingViewport{};
}

void DrawSessionDrawTarget::setCameraLockedForNewStrokes(bool cameraLocked) {
  if (auto session = session_.lock()) {
    session->controller().setCameraLockedForNewStrokes(cameraLocked);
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
