#pragma once
// Reads the current pixels of one capture filter: a window through its
// Composite pixmap (so overlapping windows do not show in it), or a display
// area of the root window. A display that must leave out some applications'
// windows is rebuilt from the other windows' pixmaps, bottom to top, over
// black; without Composite those windows are blacked out instead.
//
// A window given a pixmap of its own (at the first grab) holds only what was
// on screen: the parts other windows hid, or that lay off the screen, hold
// nothing until its program draws them again. The first grab waits for
// that (up to repaintWait, watching the windows' damage) and fails as not
// ready when a program has not drawn by then; a later grab waits again.
//
// Not thread-safe: belongs to the thread that owns its connection.

#include <chrono>
#include <optional>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/XcbConnection.h"
#include "platform/capture/XcbPixelReader.h"

namespace lanternfly::platform {

class XcbContentGrabber final {
public:
  // How long a grab waits for hidden parts to be drawn again.
  static constexpr std::chrono::milliseconds repaintWait{500};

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
  // Starts watching the drawing of `windows` (those about to get pixmaps of
  // their own with parts hidden).
  void watchRepaints(const std::vector<xcb_window_t>& windows);
  // Waits for every watched window to be drawn; false when one is not by
  // the time repaintWait is up.
  bool awaitRepaints();
  bool isAwaitedDamage(const xcb_generic_event_t& event) const;

  XcbConnection& x_;
  const CaptureFilter filter_;
  XcbPixelReader reader_;
  bool redirected_ = false;
  CaptureRect area_;
  std::vector<xcb_window_t> excludedTopLevels_;
  bool layoutStale_ = true;
  std::vector<uint8_t> composed_;
  std::vector<uint32_t> awaitedDamage_; // damage objects of windows not drawn yet since their redirection
};

} // namespace lanternfly::platform
