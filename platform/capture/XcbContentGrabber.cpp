/*
 * Reads the current pixels of one window or one display area and returns them as a span. grab()
 * picks the path: a window is read from its Composite pixmap, or from the window itself as a
 * fallback; a display is read straight from the root unless some windows must be left out, when
 * composeDisplay() builds the picture in composed_. The first grab that redirects calls
 * watchRepaints() beforehand, and awaitRepaints() then holds back the result until the watched
 * windows have drawn. prepare() must succeed before a display grab, since it fills area_. Spans
 * point into reader_ or composed_, so the next grab overwrites them.
 */
#include "platform/capture/XcbContentGrabber.h"

#include <algorithm>
#include <cstring>

#include <xcb/composite.h>
#include <xcb/damage.h>

#include "platform/capture/XcbWindowList.h"

namespace lanternfly::platform {

namespace {

struct Box {
  int x0, y0, x1, y1;
  // x1 and y1 lie one past the last pixel, so boxes that merely touch do not overlap: 0..100 and
  // 100..200 intersect to 100..100, which is empty.
  bool empty() const { return x1 <= x0 || y1 <= y0; }
};

Box intersect(Box a, Box b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}

Box boxOf(const CaptureRect& r) {
  return {static_cast<int>(r.x), static_cast<int>(r.y), static_cast<int>(r.x + r.width),
          static_cast<int>(r.y + r.height)};
}

// A top-level window's outer box in root coordinates (border included).
struct TopLevel {
  xcb_window_t window;
  Box box;
};

std::vector<TopLevel> viewableTopLevels(XcbConnection& x) {
  std::vector<TopLevel> out;
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), x.root()), nullptr));
  if (!tree) {
    return out;
  }
  const xcb_window_t* kids = xcb_query_tree_children(tree.get());
  const int n = xcb_query_tree_children_length(tree.get());
  // All requests are sent before the first reply is awaited, so the whole list costs about one
  // round trip instead of two per window.
  std::vector<xcb_get_window_attributes_cookie_t> attrs(static_cast<size_t>(n));
  std::vector<xcb_get_geometry_cookie_t> geos(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    attrs[static_cast<size_t>(i)] = xcb_get_window_attributes(x.get(), kids[i]);
    geos[static_cast<size_t>(i)] = xcb_get_geometry(x.get(), kids[i]);
  }
  for (int i = 0; i < n; ++i) {
    XcbReply<xcb_get_window_attributes_reply_t> a(
        xcb_get_window_attributes_reply(x.get(), attrs[static_cast<size_t>(i)], nullptr));
    XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.get(), geos[static_cast<size_t>(i)], nullptr));
    // A window may vanish between the tree query and its own replies, which then come back null.
    // Input-only windows are mapped like others but have no pixels, so they neither cover anything
    // nor can be read.
    if (!a || !g || a->map_state != XCB_MAP_STATE_VIEWABLE || a->_class == XCB_WINDOW_CLASS_INPUT_ONLY) {
      continue;
    }
    // X reports the outer corner of the border as position, but a size without the border. A
    // 100x50 window at (10,20) with a border of 2 thus gets the box 10,20 to 114,74.
    const int b = g->border_width;
    out.push_back({kids[i], Box{g->x, g->y, g->x + g->width + 2 * b, g->y + g->height + 2 * b}});
  }
  return out; // bottom first
}

// Whether part of `w` is hidden: under a top-level window stacked above its
// own top-level window, or off the screen.
bool partlyHidden(XcbConnection& x, xcb_window_t w, const std::vector<TopLevel>& tops) {
  XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x.get(), xcb_get_geometry(x.get(), w), nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> at(
      xcb_translate_coordinates_reply(x.get(), xcb_translate_coordinates(x.get(), w, x.root(), 0, 0), nullptr));
  // A window that has just disappeared will never draw again, so it is not reported as hidden and
  // nothing waits for it.
  if (!g || !at) {
    return false;
  }
  const Box box{at->dst_x, at->dst_y, at->dst_x + g->width, at->dst_y + g->height};
  const Box screen{0, 0, x.screen()->width_in_pixels, x.screen()->height_in_pixels};
  // Clipping changes the box exactly when some of it is off the screen: -10..90 becomes 0..90, so
  // x0 differs and the window counts as partly hidden.
  const Box onScreen = intersect(box, screen);
  if (onScreen.x0 != box.x0 || onScreen.y0 != box.y0 || onScreen.x1 != box.x1 || onScreen.y1 != box.y1) {
    return true;
  }
  xcb_window_t top = w;
  // Climbs from the window to the ancestor directly below the root, because only those windows
  // appear in `tops`. The depth limit bounds the number of round trips.
  for (int depth = 0; depth < 64; ++depth) {
    XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), top), nullptr));
    if (!tree || tree->parent == x.root() || tree->parent == XCB_NONE) {
      break;
    }
    top = tree->parent;
  }
  auto own = std::find_if(tops.begin(), tops.end(), [&](const TopLevel& t) { return t.window == top; });
  if (own == tops.end()) {
    return false;
  }
  // `tops` runs from bottom to top, so only entries after the window's own can cover it. Boxes
  // alone are compared: an overlap of one pixel is enough, whatever the shape of the upper window.
  return std::any_of(own + 1, tops.end(), [&](const TopLevel& t) { return !intersect(t.box, box).empty(); });
}

} // namespace

XcbContentGrabber::XcbContentGrabber(XcbConnection& x, CaptureFilter filter)
    : x_(x), filter_(std::move(filter)), reader_(x) {}

std::optional<CaptureError> XcbContentGrabber::prepare() {
  // Checked before anything else because the stride and offset arithmetic here and in the reader
  // assumes four bytes per pixel.
  if (!x_.pixelsAreBgrx32()) {
    return CaptureError{CaptureError::Kind::Failed, "The X display's pixel format is not supported"};
  }
  if (filter_.kind == CaptureFilter::Kind::Window) {
    XcbReply<xcb_get_geometry_reply_t> g(
        xcb_get_geometry_reply(x_.get(), xcb_get_geometry(x_.get(), filter_.windowID), nullptr));
    if (!g) {
      return CaptureError{CaptureError::Kind::NotFound, "The window is no longer available"};
    }
    return std::nullopt;
  }
  for (const CaptureDisplay& d : listDisplays(x_)) {
    if (d.displayID == filter_.displayID) {
      area_ = d.frame;
      layoutStale_ = true;
      return std::nullopt;
    }
  }
  return CaptureError{CaptureError::Kind::NotFound, "The display is no longer available"};
}

CaptureResult<PixelSpan> XcbContentGrabber::grab() {
  return filter_.kind == CaptureFilter::Kind::Window ? grabWindow() : grabDisplay();
}

CaptureResult<PixelSpan> XcbContentGrabber::grabWindow() {
  const xcb_window_t w = filter_.windowID;
  XcbReply<xcb_get_geometry_reply_t> g(xcb_get_geometry_reply(x_.get(), xcb_get_geometry(x_.get(), w), nullptr));
  if (!g) {
    return CaptureError{CaptureError::Kind::NotFound, "The window is no longer available"};
  }
  if (x_.hasComposite()) {
    if (!redirected_) {
      // Automatic redirection keeps the window on screen as before and gives
      // it a pixmap of its own, which holds its pixels even where other
      // windows cover it. The server drops it when this connection closes.
      if (partlyHidden(x_, w, viewableTopLevels(x_))) {
        // Visibility has to be judged and the watch set up before the redirection below.
        // Afterwards the program may already have redrawn, and clearing the initial damage report
        // would swallow that drawing too.
        watchRepaints({w});
      }
      xcb_composite_redirect_window(x_.get(), w, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      redirected_ = true;
    }
    if (!awaitRepaints()) {
      return CaptureError{CaptureError::Kind::Failed, "The window has not drawn its hidden parts yet"};
    }
    // Named afresh every time: a resize or a remap gives the window a new pixmap.
    const xcb_pixmap_t pixmap = xcb_generate_id(x_.get());
    // The checked form waits for the server's verdict. Naming fails when the window is not
    // viewable, for instance after being unmapped, and the error then leads to the plain read
    // below instead of turning up later in the event queue.
    xcb_generic_error_t* err = xcb_request_check(x_.get(), xcb_composite_name_window_pixmap_checked(x_.get(), w, pixmap));
    if (err == nullptr) {
      auto span = reader_.read(pixmap, 0, 0, g->width, g->height);
      // The pixels are already in the reader's memory, so the span outlives the pixmap. Freeing it
      // on success and failure alike keeps repeated grabs from piling up pixmaps in the server.
      xcb_free_pixmap(x_.get(), pixmap);
      if (span.ok()) {
        return span;
      }
    }
    std::free(err);
  }
  // Reached without Composite, or when the pixmap could not be named or read. This reads the
  // window itself, so windows above it may show in the result.
  return reader_.read(w, 0, 0, g->width, g->height);
}

bool XcbContentGrabber::excludedWindowsVisible() {
  if (filter_.excludingApplications.empty()) {
    return false;
  }
  // Finding the owners queries every client window, so the list is kept between grabs and rebuilt
  // only after prepare() or layoutChanged() marks it stale.
  if (layoutStale_) {
    excludedTopLevels_ = topLevelsOwnedBy(x_, filter_.excludingApplications);
    layoutStale_ = false;
  }
  return !excludedTopLevels_.empty();
}

CaptureResult<PixelSpan> XcbContentGrabber::grabDisplay() {
  const Box area = boxOf(area_);
  // With nothing to leave out, the root window already holds the finished picture and one read is
  // enough.
  if (!excludedWindowsVisible()) {
    return reader_.read(x_.root(), area.x0, area.y0, area.x1 - area.x0, area.y1 - area.y0);
  }
  return composeDisplay();
}

CaptureResult<PixelSpan> XcbContentGrabber::composeDisplay() {
  const Box area = boxOf(area_);
  const int w = area.x1 - area.x0;
  const int h = area.y1 - area.y0;
  const size_t stride = static_cast<size_t>(w) * 4;
  // Zeroed on every grab: areas that no window covers stay black, and nothing of the previous
  // frame shows through.
  composed_.assign(stride * static_cast<size_t>(h), 0);
  auto blit = [&](const PixelSpan& src, int dx, int dy) {
    for (int y = 0; y < src.height; ++y) {
      // Copies row by row because the two strides differ: the source's follows the part's width,
      // the target's the width of the whole area. The caller must pass a part already clipped to
      // the area, as there is no bounds check here.
      std::memcpy(composed_.data() + stride * static_cast<size_t>(dy + y) + 4 * static_cast<size_t>(dx),
                  src.data + src.stride * static_cast<size_t>(y), 4 * static_cast<size_t>(src.width));
    }
  };
  const std::vector<TopLevel> tops = viewableTopLevels(x_);
  auto isExcluded = [&](xcb_window_t t) {
    return std::find(excludedTopLevels_.begin(), excludedTopLevels_.end(), t) != excludedTopLevels_.end();
  };
  if (x_.hasComposite()) {
    if (!redirected_) {
      std::vector<xcb_window_t> hidden;
      for (const TopLevel& t : tops) {
        // Only windows that will be drawn into this area matter. Waiting for an excluded window,
        // or one on another display, could fail the grab for pixels that are not used.
        if (!isExcluded(t.window) && !intersect(t.box, area).empty() && partlyHidden(x_, t.window, tops)) {
          hidden.push_back(t.window);
        }
      }
      watchRepaints(hidden);
      xcb_composite_redirect_subwindows(x_.get(), x_.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC);
      redirected_ = true;
    }
    if (!awaitRepaints()) {
      return CaptureError{CaptureError::Kind::Failed, "Windows on the display have not drawn their hidden parts yet"};
    }
    // Bottom to top, so that each window overwrites the ones it covers.
    for (const TopLevel& t : tops) {
      const Box part = intersect(t.box, area);
      if (isExcluded(t.window) || part.empty()) {
        continue;
      }
      const xcb_pixmap_t pixmap = xcb_generate_id(x_.get());
      xcb_composite_name_window_pixmap(x_.get(), t.window, pixmap);
      // The pixmap's origin is the outer corner of the border, as is that of t.box. With the area
      // starting at x=1920 and a window box of 1900..2100, reading starts at 20 in the pixmap and
      // lands in column 0 of the picture.
      auto span = reader_.read(pixmap, part.x0 - t.box.x0, part.y0 - t.box.y0, part.x1 - part.x0, part.y1 - part.y0);
      xcb_free_pixmap(x_.get(), pixmap);
      if (span.ok()) {
        // Must copy before the next turn of the loop, because the reader reuses its memory. A
        // window whose pixmap could not be read is skipped rather than failing the grab.
        blit(span.value(), part.x0 - area.x0, part.y0 - area.y0);
      }
    }
  } else {
    auto screen = reader_.read(x_.root(), area.x0, area.y0, w, h);
    if (!screen.ok()) {
      return screen;
    }
    blit(screen.value(), 0, 0);
    for (const TopLevel& t : tops) {
      const Box part = intersect(t.box, area);
      if (!isExcluded(t.window) || part.empty()) {
        continue;
      }
      // The root's pixels do not tell which window drew them, so the full rectangle is cleared,
      // including whatever is stacked above the excluded window there.
      for (int y = part.y0; y < part.y1; ++y) {
        std::memset(composed_.data() + stride * static_cast<size_t>(y - area.y0) + 4 * static_cast<size_t>(part.x0 - area.x0),
                    0, 4 * static_cast<size_t>(part.x1 - part.x0));
      }
    }
  }
  return PixelSpan{composed_.data(), w, h, stride};
}

void XcbContentGrabber::watchRepaints(const std::vector<xcb_window_t>& windows) {
  if (!x_.hasDamage()) {
    return; // nothing tells when they are drawn: read as they are
  }
  for (xcb_window_t w : windows) {
    const uint32_t damage = xcb_generate_id(x_.get());
    // At this level the server reports once when the damage goes from empty to non-empty, then
    // stays silent until it is subtracted. Each report therefore has to be answered with a
    // subtract to get another.
    xcb_damage_create(x_.get(), damage, w, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    awaitedDamage_.push_back(damage);
  }
  // The server reports a window's whole area as damaged when its damage is
  // created: that report is taken in (after a round trip, so it has come)
  // and cleared before the windows are redirected, so that only the
  // programs' drawing after the redirection counts.
  std::free(xcb_get_input_focus_reply(x_.get(), xcb_get_input_focus(x_.get()), nullptr));
  auto ours = [this](const xcb_generic_event_t& e) { return isAwaitedDamage(e); };
  // The deadline is already due, so this takes the reports that have arrived without waiting for
  // new ones.
  while (x_.waitForEvent(ours, std::chrono::steady_clock::now())) {
  }
  for (uint32_t damage : awaitedDamage_) {
    xcb_damage_subtract(x_.get(), damage, XCB_NONE, XCB_NONE);
  }
}

bool XcbContentGrabber::isAwaitedDamage(const xcb_generic_event_t& e) const {
  // The top bit of response_type only marks events sent by another client and is masked off. The
  // type is compared first, since the cast is valid for damage events alone.
  return (e.response_type & 0x7f) == static_cast<uint8_t>(x_.damageEventBase() + XCB_DAMAGE_NOTIFY) &&
         std::find(awaitedDamage_.begin(), awaitedDamage_.end(),
                   reinterpret_cast<const xcb_damage_notify_event_t&>(e).damage) != awaitedDamage_.end();
}

bool XcbContentGrabber::awaitRepaints() {
  if (awaitedDamage_.empty()) {
    return true;
  }
  std::vector<uint32_t> drawn;
  auto ours = [this](const xcb_generic_event_t& e) { return isAwaitedDamage(e); };
  // One deadline for all windows together, so the wait does not grow with their number.
  const auto deadline = std::chrono::steady_clock::now() + repaintWait;
  while (drawn.size() < awaitedDamage_.size()) {
    auto event = x_.waitForEvent(ours, deadline);
    if (!event) {
      break;
    }
    const uint32_t damage = reinterpret_cast<const xcb_damage_notify_event_t*>(event.get())->damage;
    // A window may report several times while another has yet to draw; counting it twice would end
    // the wait too early.
    if (std::find(drawn.begin(), drawn.end(), damage) == drawn.end()) {
      drawn.push_back(damage);
    }
    // Re-armed: a program draws in several requests, which may still be
    // on their way; the grab follows a moment without more.
    xcb_damage_subtract(x_.get(), damage, XCB_NONE, XCB_NONE);
  }
  // The damage objects are kept on a timeout, so the next grab finds awaitedDamage_ filled and
  // waits again.
  if (drawn.size() < awaitedDamage_.size()) {
    return false;
  }
  // Fixed once rather than extended by each event, so a program that draws constantly cannot hold
  // up the grab. If the last window draws 490 ms into the wait, only 10 ms remain.
  const auto settled = std::min(deadline, std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  while (auto more = x_.waitForEvent(ours, settled)) {
    xcb_damage_subtract(x_.get(), reinterpret_cast<const xcb_damage_notify_event_t*>(more.get())->damage, XCB_NONE,
                        XCB_NONE);
  }
  for (uint32_t damage : awaitedDamage_) {
    xcb_damage_destroy(x_.get(), damage);
  }
  // With the list empty, later grabs pass through awaitRepaints() without waiting.
  awaitedDamage_.clear();
  return true;
}

} // namespace lanternfly::platform
