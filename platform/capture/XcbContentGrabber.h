#pragma once
// Reads the current pixels of one capture filter: a window through its
// Composite pixmap (so overlapping windows do not show in it), or a display
// area of the root window. A display that must leave out some applications'
// windows is rebuilt from the other windows' pixmaps, bottom to top, over
// black; without Composite those windows are blacked out instead.
//
// Not thread-safe: belongs to the thread that owns its connection.

#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/XcbConnection.h"
#include "platform/capture/XcbPixelReader.h"

namespace lanternfly::platform {

class XcbContentGrabber final {
public:
  XcbContentGrabber(XcbConnection& x, CaptureFilter filter);
  XcbContentGrabber(const XcbContentGrabber&) = delete;
  XcbContentGrabber& operator=(const XcbContentGrabber&) = delete;

  // Finds the target (the display's area, the windows to leave out). Fails
  // with NotFound when the window or display does not exist.
  std::optional<CaptureError> prepare();

  // The content now; valid until the next grab.
  CaptureResult<PixelSpan> grab();

  // Windows were mapped, moved or restacked: find the ones to leave out again.
  void layoutChanged() { layoutStale_ = true; }

  const CaptureFilter& filter() const { return filter_; }

private:
  CaptureResult<PixelSpan> grabWindow();
  CaptureResult<PixelSpan> grabDisplay();
  CaptureResult<PixelSpan> composeDisplay();
  bool excludedWindowsVisible();

  XcbConnection& x_;
  const CaptureFilter filter_;
  XcbPixelReader reader_;
  bool redirected_ = false;
  CaptureRect area_;
  std::vector<xcb_window_t> excludedTopLevels_;
  bool layoutStale_ = true;
  std::vector<uint8_t> composed_;
};

} // namespace lanternfly::platform
