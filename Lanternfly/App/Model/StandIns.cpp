#include "Lanternfly/App/Model/StandIns.h"

#include "shared/Camera/CameraFeed.h"

namespace lanternfly::app {

std::string OpenGateInstaller::statusText() const {
  return bound_ ? "Virtual camera on" : "Virtual camera off: " + reason_;
}

CameraOnlyPump::CameraOnlyPump(PreviewMailbox& mailbox, platform::MainExecutor& main,
                               std::shared_ptr<platform::CameraBackend> backend)
    : mailbox_(mailbox), main_(main), feed_(CameraFeed::create(std::move(backend), main)) {}

CameraOnlyPump::~CameraOnlyPump() { stop(); }

void CameraOnlyPump::start() {
  if (started_ || !feed_) {
    return;
  }
  started_ = true;
  PreviewMailbox* mailbox = &mailbox_;
  feed_->setFrameCallback([mailbox](const platform::PixelBufferRef& frame, platform::MediaTime) {
    mailbox->publish(frame);
  });
  feed_->start();
}

void CameraOnlyPump::stop() {
  if (!feed_) {
    return;
  }
  feed_->setFrameCallback(nullptr);
  feed_->stop();
  // The stop runs on the feed's session queue and reports to the main
  // executor: let it finish while everything it reaches still exists, so
  // that the last reference drops here and the destructor joins the queues.
  feed_->sessionQueue().sync([] {});
  feed_.reset();
}

void CameraOnlyPump::setDeckIdentity(const std::optional<std::string>&,
                                     std::function<void(const RestoredDeck&)> answer) {
  if (answer) {
    main_.post([answer = std::move(answer)] { answer(RestoredDeck{}); });
  }
}

} // namespace lanternfly::app
