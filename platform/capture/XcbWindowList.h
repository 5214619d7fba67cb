#pragma once
// Reads what can be shared from the X server: client windows by the window
// manager's stacking list (_NET_CLIENT_LIST_STACKING), or by walking the
// window tree where no EWMH window manager runs; displays by RandR monitors;
// window owners by X-Resource client pids.
//
// Runs on the caller's thread over the caller's connection.

#include <cstdint>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/ShareableContent.h"
#include "platform/capture/XcbConnection.h"

namespace lanternfly::platform {

// On-screen windows top first, displays in the server's order, and the
// owners of the windows in first-seen order.
CaptureResult<ShareableContent> listShareableContent(XcbConnection& x);

// The displays alone (RandR monitors, or the whole screen without RandR 1.5).
std::vector<CaptureDisplay> listDisplays(XcbConnection& x);

// The children of the root window that hold the windows of `applications`
// (matched by process id, or by bundle identifier when the pid is unknown).
std::vector<xcb_window_t> topLevelsOwnedBy(XcbConnection& x, const std::vector<CaptureApplication>& applications);

} // namespace lanternfly::platform
