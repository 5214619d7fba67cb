#pragma once
// Screen capture on an X11 display over XCB. See ScreenCaptureBackend.h for
// the contract; XcbWindowList.h and XcbContentGrabber.h for how windows are
// found and read.
//
// Thread-safe: every call opens its own connection; each stream runs a
// thread of its own with its own connection.

#include <string>

#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly::platform {

class XcbScreenCaptureBackend final : public ScreenCaptureBackend {
public:
  // `display` as in the DISPLAY variable (empty: the variable's value).
  explicit XcbScreenCaptureBackend(std::string display = {});

  std::optional<CaptureError> unavailableReason() const override;
  CaptureResult<ShareableContent> shareableContent() override;
  CaptureResult<ImageRef> screenshot(const CaptureFilter& filter, const CaptureConfiguration& config) override;
  // From _NET_WM_ICON.
  CaptureResult<ImageRef> windowIcon(uint32_t windowID, int size) override;
  CaptureResult<std::unique_ptr<CaptureStream>> startStream(const CaptureFilter& filter,
                                                           const CaptureConfiguration& config, FrameHandler onFrame,
                                                           StopHandler onStop) override;

private:
  const std::string display_;
};

// A backend for sessions where capture cannot work: every request fails with
// PermissionDenied and `reason`.
class UnavailableScreenCaptureBackend final : public ScreenCaptureBackend {
public:
  explicit UnavailableScreenCaptureBackend(std::string reason) : reason_(std::move(reason)) {}
  std::optional<CaptureError> unavailableReason() const override { return error(); }
  CaptureResult<ShareableContent> shareableContent() override { return error(); }
  CaptureResult<ImageRef> screenshot(const CaptureFilter&, const CaptureConfiguration&) override { return error(); }
  CaptureResult<std::unique_ptr<CaptureStream>> startStream(const CaptureFilter&, const CaptureConfiguration&,
                                                           FrameHandler, StopHandler) override {
    return error();
  }

private:
  CaptureError error() const { return {CaptureError::Kind::PermissionDenied, reason_}; }
  const std::string reason_;
};

} // namespace lanternfly::platform
