/*
 * Answers each capture request over an X connection opened for it. A screenshot runs the grabber's
 * prepare() and grab() in that order and scales the span into an image of its own; icons come from
 * a window property, and streams are handed on with the display name. Failures are passed back as
 * CaptureError values.
 */
#include "platform/capture/XcbScreenCaptureBackend.h"

#include "platform/capture/FrameScaler.h"
#include "platform/capture/WindowIcon.h"
#include "platform/capture/XcbCaptureStream.h"
#include "platform/capture/XcbConnection.h"
#include "platform/capture/XcbContentGrabber.h"
#include "platform/capture/XcbWindowList.h"

namespace lanternfly::platform {

XcbScreenCaptureBackend::XcbScreenCaptureBackend(std::string display) : display_(std::move(display)) {}

std::optional<CaptureError> XcbScreenCaptureBackend::unavailableReason() const {
  // A bare connection: this runs once a second for the permission tracker,
  // so it skips the extension and atom queries a capture needs.
  xcb_connection_t* c = xcb_connect(display_.empty() ? nullptr : display_.c_str(), nullptr);
  const bool failed = c == nullptr || xcb_connection_has_error(c) != 0;
  // xcb_connect returns an object even when connecting fails, and it has to be released in that
  // case too.
  if (c != nullptr) {
    xcb_disconnect(c);
  }
  if (failed) {
    return CaptureError{CaptureError::Kind::PermissionDenied, "Cannot connect to the X display"};
  }
  return std::nullopt;
}

CaptureResult<ShareableContent> XcbScreenCaptureBackend::shareableContent() {
  auto x = XcbConnection::open(display_);
  if (!x.ok()) {
    return x.error();
  }
  return listShareableContent(*x.value());
}

CaptureResult<ImageRef> XcbScreenCaptureBackend::screenshot(const CaptureFilter& filter,
                                                            const CaptureConfiguration& config) {
  auto x = XcbConnection::open(display_);
  if (!x.ok()) {
    return x.error();
  }
  // Declared after the connection, so it is destroyed first, while its reader can still detach.
  // Closing the connection afterwards also ends any redirection the grab set up.
  XcbContentGrabber grabber(*x.value(), filter);
  if (auto error = grabber.prepare()) {
    return *error;
  }
  auto span = grabber.grab();
  if (!span.ok()) {
    return span.error();
  }
  const PixelSpan& src = span.value();
  // Each dimension falls back to the source on its own: a configured 800x0 on a 1920x1080 source
  // gives an 800x1080 image. The pixels must be drawn before returning, since the span dies with
  // the grabber.
  std::shared_ptr<Image> image =
      makeImage(config.width > 0 ? config.width : src.width, config.height > 0 ? config.height : src.height);
  drawScaledToFit(src, *image);
  return ImageRef(std::move(image));
}

CaptureResult<ImageRef> XcbScreenCaptureBackend::windowIcon(uint32_t windowID, int size) {
  const CaptureError none{CaptureError::Kind::NotFound, "the window has no icon"};
  auto x = XcbConnection::open(display_);
  if (!x.ok()) {
    return x.error();
  }
  XcbConnection& c = *x.value();
  static constexpr char name[] = "_NET_WM_ICON";
  // Asks only for an existing atom. If no client ever created it, no window can carry the
  // property. The length, 12 here, leaves out the closing NUL.
  XcbReply<xcb_intern_atom_reply_t> atom(
      xcb_intern_atom_reply(c.get(), xcb_intern_atom(c.get(), 1, sizeof name - 1, name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) {
    return none;
  }
  // At most 64 Ki words are read: a list of larger icons is cut short and
  // only its complete icons count.
  const auto words = c.property32(windowID, atom->atom, XCB_ATOM_CARDINAL);
  if (!words) {
    return none;
  }
  if (ImageRef icon = WindowIcon::pick(*words, size)) {
    return icon;
  }
  return none;
}

CaptureResult<std::unique_ptr<CaptureStream>> XcbScreenCaptureBackend::startStream(const CaptureFilter& filter,
                                                                                  const CaptureConfiguration& config,
                                                                                  FrameHandler onFrame,
                                                                                  StopHandler onStop) {
  return XcbCaptureStream::start(display_, filter, config, std::move(onFrame), std::move(onStop));
}

} // namespace lanternfly::platform
