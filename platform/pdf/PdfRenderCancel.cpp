#include "platform/pdf/PdfRenderCancel.h"

namespace lanternfly::platform {

void PdfRenderCancel::cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    return;
  }
  cancelled_ = true;
  // Run under the lock, so that a render that detaches is never woken late.
  if (wake_) {
    wake_();
  }
}

bool PdfRenderCancel::cancelled() const {
  std::lock_guard lock(mutex_);
  return cancelled_;
}

bool PdfRenderCancel::attach(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    return false;
  }
  wake_ = std::move(wake);
  return true;
}

void PdfRenderCancel::detach() {
  std::lock_guard lock(mutex_);
  wake_ = nullptr;
}

} // namespace lanternfly::platform
