/*
 * Connects typed captions, drawing and fingertip painting to the frame pump. Captions and ink
 * leave through callbacks set at construction, while keys and hand samples come in through this
 * class and are passed on to the sessions. Construction follows the dependencies: drawing asks the
 * caption session about type mode, and painting works on the drawing's controller.
 */
#include "Lanternfly/App/Model/PresenterSessions.h"

#include "Lanternfly/Sessions/DrawSession.h"
#include "Lanternfly/Sessions/FingerpaintSession.h"
#include "Lanternfly/Sessions/TypeSession.h"

namespace lanternfly::app {

PresenterSessions::PresenterSessions(Environment environment)
    : env_(std::move(environment)),
      captionQueue_(std::make_unique<platform::SerialQueue>("studio.quillmere.Lanternfly.caption")) {
  // The lambdas below refer to the pump itself, not to this local name or to env_, so the pump
  // must outlive the sessions.
  FramePumpPort& pump = env_.pump;
  sessions::TypeSession::Bindings typeBindings;
  typeBindings.onAnnotationTexture = [&pump](platform::ImageRef texture) {
    pump.setAnnotationTexture(texture, true);
  };
  typeBindings.onAnnotationOpacity = [&pump](float opacity) { pump.setAnnotationOpacity(opacity); };
  platform::SerialQueue* queue = captionQueue_.get();
  typeBindings.renderQueue = [queue](sessions::TypeSession::Work work) { queue->async(std::move(work)); };
  type_ = sessions::TypeSession::create(env_.main, std::move(typeBindings));

  sessions::DrawSession::Bindings drawBindings;
  drawBindings.onLayer = [&pump](const InkLayers& layers) { pump.setDrawingLayers(layers); };
  drawBindings.onOpacity = [&pump](float opacity) { pump.setDrawingOpacity(opacity); };
  drawBindings.onWidthScale = [&pump](float scale) { pump.setDrawingWidthScale(scale); };
  sessions::TypeSession* type = type_.get();
  drawBindings.isTypeModeActive = [type] { return type->isModeActive(); };
  drawBindings.isBareCameraBackground = [&pump] { return pump.isBareCameraBackground(); };
  drawBindings.pushPenCursor = env_.pushPenCursor;
  drawBindings.popCursor = env_.popCursor;
  draw_ = sessions::DrawSession::create(env_.main, env_.clock, std::move(drawBindings));

  fingerpaint_ = sessions::FingerpaintSession::create(env_.main, env_.clock, draw_->controller(),
                                                      [type] { return type->isModeActive(); });
}

PresenterSessions::~PresenterSessions() {
  // Caption drawing in flight holds the type session weakly; let it finish
  // before anything it reaches goes.
  captionQueue_->shutdown();
  // Reverse of the construction order: painting was given the draw controller, and both painting
  // and drawing hold a raw pointer to the type session, so that one is released last.
  fingerpaint_.reset();
  draw_.reset();
  type_.reset();
}

void PresenterSessions::handleFingerpaintSample(const std::optional<FingerpaintSample>& sample) {
  fingerpaint_->handleSample(sample);
}

void PresenterSessions::setOnPoseDemandChanged(std::function<void(bool)> callback) {
  fingerpaint_->onPoseDemandChanged = std::move(callback);
}

bool PresenterSessions::handleKey(const sessions::SessionKey& key, bool pressed) {
  // Fingerpaint only takes D while armed and never a modifier; the caption
  // takes its keys (and, in type mode, every plain key) before drawing.
  if (fingerpaint_->handleKey(key, pressed)) {
    return true;
  }
  // Key releases skip the caption and go on to drawing, which is told of both press and release. A
  // press taken by the caption returns here and never starts a stroke.
  if (pressed && type_->handleKey(key)) {
    return true;
  }
  return draw_->handleKey(key, pressed);
}

// Strokes take the colour as a hex string and captions as a colour value; both are set from the
// same ink so that they match.
void PresenterSessions::setInkColor(const InkColor& color) {
  draw_->controller().setStrokeColor(std::string(color.hex()));
  type_->setForegroundColor(color.color());
}

void PresenterSessions::setOnPointingHint(std::function<void()> callback) {
  fingerpaint_->onPointingHint = std::move(callback);
}

} // namespace lanternfly::app
