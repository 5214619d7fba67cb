/*
 * Lists the displays, windows and owning applications of an X screen, and finds the top-level
 * windows that belong to given applications. listShareableContent() sends the queries for every
 * client window first, keeping their cookies in Pending, and takeWindow() then turns each set of
 * replies into a CaptureWindow or drops it. topLevelsOwnedBy() builds on that list and climbs from
 * each matching client to the child of the root that holds it. Windows are listed from the top of
 * the stack down.
 */
#include "platform/capture/XcbWindowList.h"

#include <algorithm>
#include <deque>
#include <fstream>
#include <optional>
#include <string>

#include <xcb/randr.h>
#include <xcb/res.h>

namespace lanternfly::platform {

namespace {

// Override-redirect windows (menus, tooltips, popups) and windows of any
// type but normal or dialog sit on other layers than application windows.
constexpr int kOtherTypeLayer = 1;
constexpr int kOverrideRedirectLayer = 1000;

// Latin-1 codes equal the first 256 Unicode code points, so two bytes always suffice for the upper
// half: 0xE9 becomes 0xC3 0xA9.
std::string latin1ToUtf8(const std::string& in) {
  std::string out;
  out.reserve(in.size());
  for (unsigned char ch : in) {
    if (ch < 0x80) {
      out.push_back(static_cast<char>(ch));
    } else {
      out.push_back(static_cast<char>(0xC0 | (ch >> 6)));
      out.push_back(static_cast<char>(0x80 | (ch & 0x3F)));
    }
  }
  return out;
}

// Gives an empty name when the process has ended or its entry cannot be read.
std::string processName(int32_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

bool hasWmState(XcbConnection& x, xcb_window_t w) {
  // Only the presence of the property matters here, so any type is accepted.
  return x.property(w, x.atoms().wmState, XCB_GET_PROPERTY_TYPE_ANY).has_value();
}

std::vector<xcb_window_t> children(XcbConnection& x, xcb_window_t w) {
  XcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), w), nullptr));
  if (!r) {
    return {};
  }
  const xcb_window_t* c = xcb_query_tree_children(r.get());
  // Copies the ids, because the list points into the reply, which is freed on return.
  return std::vector<xcb_window_t>(c, c + xcb_query_tree_children_length(r.get()));
}

// The client window inside a top-level: the top-level itself or the nearest
// descendant carrying WM_STATE (a window manager's frame holds its client a
// level or two down); the top-level itself when none does (no manager).
xcb_window_t clientOf(XcbConnection& x, xcb_window_t topLevel) {
  if (hasWmState(x, topLevel)) {
    return topLevel;
  }
  // The queue makes the search go level by level, so the nearest match wins over a deeper one.
  // Each window checked costs a round trip.
  std::deque<std::pair<xcb_window_t, int>> todo{{topLevel, 0}};
  while (!todo.empty()) {
    auto [w, depth] = todo.front();
    todo.pop_front();
    if (depth > 0 && hasWmState(x, w)) {
      return w;
    }
    // Windows at depths 0 to 2 are expanded, so the search ends three levels below the top-level.
    if (depth < 3) {
      for (xcb_window_t c : children(x, w)) {
        todo.emplace_back(c, depth + 1);
      }
    }
  }
  return topLevel;
}

// Client windows, top of the stack first.
std::vector<xcb_window_t> clientWindows(XcbConnection& x) {
  std::vector<xcb_window_t> clients;
  if (auto stacking = x.property32(x.root(), x.atoms().netClientListStacking, XCB_ATOM_WINDOW)) {
    clients = std::move(*stacking);
  } else {
    for (xcb_window_t top : children(x, x.root())) {
      clients.push_back(clientOf(x, top));
    }
  }
  // Both sources list windows from bottom to top, the manager's property as well as the server's
  // tree, so one reversal serves either.
  std::reverse(clients.begin(), clients.end());
  return clients;
}

// The requests in flight for one window. takeWindow() must collect each reply once; `owner` is set
// only when the XRes extension is present, and is read under the same condition.
struct Pending {
  xcb_window_t window;
  xcb_get_window_attributes_cookie_t attributes;
  xcb_get_geometry_cookie_t geometry;
  xcb_translate_coordinates_cookie_t position;
  xcb_get_property_cookie_t netName, name, wmClass, type, netPid;
  xcb_res_query_client_ids_cookie_t owner;
};

std::optional<std::string> takeProperty(XcbConnection& x, xcb_get_property_cookie_t cookie, xcb_atom_t* type) {
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(x.get(), cookie, nullptr));
  // The server answers a request for a missing property with the type None instead of an error, so
  // both cases mean that there is no value.
  if (!r || r->type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  if (type != nullptr) {
    *type = r->type;
  }
  return std::string(static_cast<const char*>(xcb_get_property_value(r.get())),
                     static_cast<size_t>(xcb_get_property_value_length(r.get())));
}

// Copies the bytes instead of casting the pointer, which avoids an alignment problem. Missing or
// short data gives 0, which callers take as no value.
uint32_t firstWord(const std::optional<std::string>& bytes) {
  uint32_t v = 0;
  if (bytes && bytes->size() >= 4) {
    std::copy_n(bytes->data(), 4, reinterpret_cast<char*>(&v));
  }
  return v;
}

std::optional<CaptureWindow> takeWindow(XcbConnection& x, const Pending& p) {
  // Every reply is collected before the first early return. One left behind would stay queued in
  // the connection for as long as it is open.
  XcbReply<xcb_get_window_attributes_reply_t> attrs(
      xcb_get_window_attributes_reply(x.get(), p.attributes, nullptr));
  XcbReply<xcb_get_geometry_reply_t> geo(xcb_get_geometry_reply(x.get(), p.geometry, nullptr));
  XcbReply<xcb_translate_coordinates_reply_t> pos(xcb_translate_coordinates_reply(x.get(), p.position, nullptr));
  xcb_atom_t nameType = XCB_ATOM_NONE;
  auto netName = takeProperty(x, p.netName, nullptr);
  auto name = takeProperty(x, p.name, &nameType);
  auto wmClass = takeProperty(x, p.wmClass, nullptr);
  auto type = takeProperty(x, p.type, nullptr);
  auto netPid = takeProperty(x, p.netPid, nullptr);
  int32_t pid = 0;
  if (x.hasRes()) {
    XcbReply<xcb_res_query_client_ids_reply_t> ids(xcb_res_query_client_ids_reply(x.get(), p.owner, nullptr));
    if (ids) {
      for (auto it = xcb_res_query_client_ids_ids_iterator(ids.get()); it.rem > 0; xcb_res_client_id_value_next(&it)) {
        if ((it.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(it.data) >= 1) {
          // This pid comes from the server, which knows the client behind the connection.
          // _NET_WM_PID is merely what the program wrote itself, so it is used below only when
          // this one is missing.
          pid = static_cast<int32_t>(*xcb_res_client_id_value_value(it.data));
        }
      }
    }
  }
  if (!attrs || !geo || !pos || attrs->map_state != XCB_MAP_STATE_VIEWABLE) {
    return std::nullopt; // gone, or not on screen
  }
  if (pid == 0) {
    pid = static_cast<int32_t>(firstWord(netPid));
  }

  CaptureWindow w;
  w.windowID = p.window;
  if (netName) {
    w.title = *netName;
  } else if (name) {
    // Only the STRING type means Latin-1. Text of another type is passed on unchanged.
    w.title = nameType == XCB_ATOM_STRING ? latin1ToUtf8(*name) : *name;
  }
  std::string className;
  if (wmClass) {
    // "instance\0class\0"
    const size_t split = wmClass->find('\0');
    if (split != std::string::npos) {
      // For "term", NUL, "Term", NUL the split is at 4: the rest from 5 is "Term" and its NUL,
      // which the next line cuts off. If the last NUL is missing, the whole rest is kept.
      className = wmClass->substr(split + 1);
      className = className.substr(0, className.find('\0'));
    }
  }
  if (!className.empty() || pid > 0) {
    // With a class, it serves as both identifier and name. Without one the identifier stays empty
    // and the process name is shown, so such an application can be matched only by its pid.
    w.owningApplication = CaptureApplication{className, className.empty() ? processName(pid) : className, pid};
  }
  // The translated position is used because the geometry's own is relative to the parent. A client
  // at (4,24) inside a borderless frame at (100,100) belongs at (104,124).
  w.frame = CaptureRect{static_cast<double>(pos->dst_x), static_cast<double>(pos->dst_y),
                        static_cast<double>(geo->width), static_cast<double>(geo->height)};
  // Tested before the type, so a menu that also declares a window type still gets the higher
  // layer. A window with neither keeps the layer that CaptureWindow starts with.
  if (attrs->override_redirect) {
    w.windowLayer = kOverrideRedirectLayer;
  } else if (type) {
    const xcb_atom_t first = firstWord(type);
    const bool ordinary = first == x.atoms().netWmWindowTypeNormal || first == x.atoms().netWmWindowTypeDialog;
    w.windowLayer = ordinary ? 0 : kOtherTypeLayer;
  }
  w.isOnScreen = true;
  return w;
}

} // namespace

std::vector<CaptureDisplay> listDisplays(XcbConnection& x) {
  std::vector<CaptureDisplay> displays;
  if (x.hasRandrMonitors()) {
    // The last argument asks for active monitors only. The monitor's name atom serves as display
    // id, and XcbContentGrabber::prepare() looks a display up by that same id.
    XcbReply<xcb_randr_get_monitors_reply_t> r(
        xcb_randr_get_monitors_reply(x.get(), xcb_randr_get_monitors(x.get(), x.root(), 1), nullptr));
    if (r) {
      for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem > 0;
           xcb_randr_monitor_info_next(&it)) {
        const xcb_randr_monitor_info_t* m = it.data;
        displays.push_back(CaptureDisplay{m->name, CaptureRect{static_cast<double>(m->x), static_cast<double>(m->y),
                                                               static_cast<double>(m->width),
                                                               static_cast<double>(m->height)}});
      }
    }
  }
  // Without monitor information the whole screen counts as one display, with the root window as
  // its id, so the list is never empty.
  if (displays.empty()) {
    const xcb_screen_t* s = x.screen();
    displays.push_back(CaptureDisplay{
        s->root, CaptureRect{0, 0, static_cast<double>(s->width_in_pixels), static_cast<double>(s->height_in_pixels)}});
  }
  return displays;
}

CaptureResult<ShareableContent> listShareableContent(XcbConnection& x) {
  const auto& a = x.atoms();
  std::vector<Pending> pending;
  // Nine requests at most go out per window, and none is waited for in this loop. Waiting for each
  // in turn would cost 30 windows up to 270 round trips.
  for (xcb_window_t w : clientWindows(x)) {
    xcb_connection_t* c = x.get();
    Pending p{};
    p.window = w;
    p.attributes = xcb_get_window_attributes(c, w);
    p.geometry = xcb_get_geometry(c, w);
    p.position = xcb_translate_coordinates(c, w, x.root(), 0, 0);
    // Property lengths count in units of four bytes, so 4096 allows titles of up to 16 KiB.
    p.netName = xcb_get_property(c, 0, w, a.netWmName, a.utf8String, 0, 4096);
    p.name = xcb_get_property(c, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 4096);
    p.wmClass = xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 1024);
    p.type = xcb_get_property(c, 0, w, a.netWmWindowType, XCB_ATOM_ATOM, 0, 32);
    p.netPid = xcb_get_property(c, 0, w, a.netWmPid, XCB_ATOM_CARDINAL, 0, 1);
    if (x.hasRes()) {
      xcb_res_client_id_spec_t spec{w, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
      p.owner = xcb_res_query_client_ids(c, 1, &spec);
    }
    pending.push_back(p);
  }
  ShareableContent content;
  for (const Pending& p : pending) {
    if (auto w = takeWindow(x, p)) {
      if (w->owningApplication) {
        const CaptureApplication& app = *w->owningApplication;
        // Applications are listed once each, in the order in which their topmost windows appear.
        if (std::find(content.applications.begin(), content.applications.end(), app) == content.applications.end()) {
          content.applications.push_back(app);
        }
      }
      content.windows.push_back(std::move(*w));
    }
  }
  // On a broken connection every reply is null and all windows are dropped. This check keeps that
  // from passing for an empty screen.
  if (x.failed()) {
    return CaptureError{CaptureError::Kind::Failed, "The connection to the X display failed"};
  }
  content.displays = listDisplays(x);
  return content;
}

std::vector<xcb_window_t> topLevelsOwnedBy(XcbConnection& x, const std::vector<CaptureApplication>& applications) {
  std::vector<xcb_window_t> out;
  if (applications.empty()) {
    return out;
  }
  auto listed = listShareableContent(x);
  if (!listed.ok()) {
    return out;
  }
  for (const CaptureWindow& w : listed.value().windows) {
    if (!w.owningApplication) {
      continue;
    }
    const CaptureApplication& owner = *w.owningApplication;
    const bool excluded = std::any_of(applications.begin(), applications.end(), [&](const CaptureApplication& app) {
      // A pid, when given, decides alone; otherwise the identifier does, and an empty one matches
      // nothing. An entry with pid 4242 picks that process only, while one with pid 0 and "Term"
      // picks every process of that class.
      return app.processID != 0 ? app.processID == owner.processID
                                : !app.bundleIdentifier.empty() && app.bundleIdentifier == owner.bundleIdentifier;
    });
    if (!excluded) {
      continue;
    }
    // Climb to the child of the root window that holds it.
    xcb_window_t cur = w.windowID;
    // The compositing code compares against children of the root, but a client usually sits inside
    // its manager's frame. If a query fails, the last window reached is used.
    for (int guard = 0; guard < 16; ++guard) {
      XcbReply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(x.get(), xcb_query_tree(x.get(), cur), nullptr));
      if (!r || r->parent == x.root() || r->parent == XCB_WINDOW_NONE) {
        break;
      }
      cur = r->parent;
    }
    // Several clients can share one frame, which should be listed once.
    if (std::find(out.begin(), out.end(), cur) == out.end()) {
      out.push_back(cur);
    }
  }
  return out;
}

} // namespace lanternfly::platform
