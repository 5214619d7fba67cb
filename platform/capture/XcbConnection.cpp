/*
 * Opens an X connection, settles once which extensions and atoms are usable, and afterwards serves
 * events and property reads from it. Setup sends its requests in batches and collects the replies
 * later, so the cost is a few round trips instead of one per question. Events have two sources,
 * XCB's queue and `setAside_`, which waitForEvent() fills and pollEvent() empties first. Both
 * return null for a failed connection too, so callers check failed() to learn why.
 */
#include "platform/capture/XcbConnection.h"

#include <cstring>

#include <poll.h>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

namespace lanternfly::platform {

CaptureResult<std::unique_ptr<XcbConnection>> XcbConnection::open(const std::string& display) {
  int screenNumber = 0;
  xcb_connection_t* c = xcb_connect(display.empty() ? nullptr : display.c_str(), &screenNumber);
  // XCB hands back a connection object even when connecting failed, and that object must still be
  // disconnected.
  if (c == nullptr || xcb_connection_has_error(c) != 0) {
    if (c != nullptr) {
      xcb_disconnect(c);
    }
    return CaptureError{CaptureError::Kind::PermissionDenied, "Cannot connect to the X display"};
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // The display name selects the screen: ":0.1" gives screenNumber 1 and one step. If the server
  // has fewer screens, the iterator runs out and `rem` is 0.
  for (int i = 0; i < screenNumber && it.rem > 0; ++i) {
    xcb_screen_next(&it);
  }
  if (it.rem == 0) {
    xcb_disconnect(c);
    return CaptureError{CaptureError::Kind::Failed, "The X display has no such screen"};
  }
  // From here the object owns `c`, so the failure return below needs no disconnect of its own.
  std::unique_ptr<XcbConnection> conn(new XcbConnection(c, it.data));
  conn->queryExtensions();
  conn->internAtoms();
  if (conn->failed()) {
    return CaptureError{CaptureError::Kind::Failed, "The connection to the X display failed"};
  }
  return conn;
}

XcbConnection::XcbConnection(xcb_connection_t* c, xcb_screen_t* screen) : c_(c), screen_(screen) {}

XcbConnection::~XcbConnection() {
  setAside_.clear();
  // Closing the connection also makes the server free what was created through it, such as the
  // damage object that XcbCaptureStream leaves in place.
  xcb_disconnect(c_);
}

XcbReply<xcb_generic_event_t> XcbConnection::pollEvent() {
  if (!setAside_.empty()) {
    XcbReply<xcb_generic_event_t> next = std::move(setAside_.front());
    setAside_.pop_front();
    return next;
  }
  return XcbReply<xcb_generic_event_t>(xcb_poll_for_event(c_));
}

XcbReply<xcb_generic_event_t> XcbConnection::waitForEvent(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                                          std::chrono::steady_clock::time_point deadline) {
  // The request expected to cause the event may still sit in the output buffer; unsent, it would
  // leave the wait to time out.
  xcb_flush(c_);
  for (;;) {
    // Empties XCB's queue before sleeping, since events already read from the socket no longer
    // wake poll(). Events set aside by an earlier wait are not offered to `wanted` again.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      XcbReply<xcb_generic_event_t> owned(event);
      if (wanted(*event)) {
        return owned;
      }
      // Appended in arrival order; later events stay in XCB's queue, so pollEvent() still returns
      // them in sequence.
      setAside_.push_back(std::move(owned));
    }
    // Rounded up, so 0.4 ms left becomes a 1 ms sleep and not a zero that gives up early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (failed() || left <= 0) {
      return nullptr;
    }
    pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
    ::poll(&fd, 1, static_cast<int>(left));
  }
}

void XcbConnection::queryExtensions() {
  // Prefetch every extension's presence in one round trip.
  xcb_prefetch_extension_data(c_, &xcb_composite_id);
  xcb_prefetch_extension_data(c_, &xcb_damage_id);
  xcb_prefetch_extension_data(c_, &xcb_xfixes_id);
  xcb_prefetch_extension_data(c_, &xcb_shm_id);
  xcb_prefetch_extension_data(c_, &xcb_res_id);
  xcb_prefetch_extension_data(c_, &xcb_randr_id);
  auto present = [&](xcb_extension_t* ext) {
    const xcb_query_extension_reply_t* r = xcb_get_extension_data(c_, ext);
    return r != nullptr && r->present;
  };
  const bool composite = present(&xcb_composite_id);
  // DAMAGE depends on XFIXES for its regions, so it counts only when both are there.
  const bool damage = present(&xcb_damage_id) && present(&xcb_xfixes_id);
  const bool shm = present(&xcb_shm_id);
  const bool res = present(&xcb_res_id);
  const bool randr = present(&xcb_randr_id);

  // These requests go out together before any reply is read. An empty cookie stands for a missing
  // extension, and the same flag keeps it from being used below.
  auto compositeCookie = composite ? xcb_composite_query_version(c_, 0, 2) : xcb_composite_query_version_cookie_t{};
  auto xfixesCookie = damage ? xcb_xfixes_query_version(c_, 5, 0) : xcb_xfixes_query_version_cookie_t{};
  auto damageCookie = damage ? xcb_damage_query_version(c_, 1, 1) : xcb_damage_query_version_cookie_t{};
  auto shmCookie = shm ? xcb_shm_query_version(c_) : xcb_shm_query_version_cookie_t{};
  auto resCookie = res ? xcb_res_query_version(c_, 1, 2) : xcb_res_query_version_cookie_t{};
  auto randrCookie = randr ? xcb_randr_query_version(c_, 1, 5) : xcb_randr_query_version_cookie_t{};

  if (composite) {
    XcbReply<xcb_composite_query_version_reply_t> r(xcb_composite_query_version_reply(c_, compositeCookie, nullptr));
    // Accepts 0.2 and later: 0.4 passes by its minor number, 1.0 by its major, and 0.1 is refused.
    composite_ = r && (r->major_version > 0 || r->minor_version >= 2);
  }
  if (damage) {
    XcbReply<xcb_xfixes_query_version_reply_t> x(xcb_xfixes_query_version_reply(c_, xfixesCookie, nullptr));
    XcbReply<xcb_damage_query_version_reply_t> d(xcb_damage_query_version_reply(c_, damageCookie, nullptr));
    damage_ = x && d;
    // Extension event codes start at a base the server picks, so it is kept for comparing with
    // incoming event types.
    damageEventBase_ = xcb_get_extension_data(c_, &xcb_damage_id)->first_event;
  }
  if (shm) {
    XcbReply<xcb_shm_query_version_reply_t> r(xcb_shm_query_version_reply(c_, shmCookie, nullptr));
    shm_ = r != nullptr;
  }
  if (res) {
    XcbReply<xcb_res_query_version_reply_t> r(xcb_res_query_version_reply(c_, resCookie, nullptr));
    res_ = r && (r->server_major > 1 || (r->server_major == 1 && r->server_minor >= 2));
  }
  if (randr) {
    XcbReply<xcb_randr_query_version_reply_t> r(xcb_randr_query_version_reply(c_, randrCookie, nullptr));
    // 1.5 is the first RandR version with monitor objects; a server offering 1.4 leaves this
    // false.
    randrMonitors_ = r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 5));
  }

  bool has24 = false;
  bool has32 = false;
  const xcb_setup_t* setup = xcb_get_setup(c_);
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem > 0; xcb_format_next(&f)) {
    if (f.data->depth == 24) {
      // Depth is not storage size: a server may pack depth 24 into 24 bits a pixel, and then the
      // flag stays false.
      has24 = f.data->bits_per_pixel == 32;
    }
    if (f.data->depth == 32) {
      has32 = f.data->bits_per_pixel == 32;
    }
  }
  // With the least significant byte first, a pixel 0x00RRGGBB lies in memory as B, G, R and a
  // spare byte.
  bgrx32_ = has24 && has32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
}

void XcbConnection::internAtoms() {
  // The order must match the fields of Atoms, which are filled by position at the end; a name
  // inserted in only one place shifts those after it.
  static constexpr const char* names[] = {
      "_NET_CLIENT_LIST_STACKING", "_NET_CLIENT_LIST", "_NET_WM_NAME", "UTF8_STRING", "WM_STATE",
      "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL", "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_PID"};
  constexpr size_t n = std::size(names);
  xcb_intern_atom_cookie_t cookies[n];
  for (size_t i = 0; i < n; ++i) {
    cookies[i] = xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(names[i])), names[i]);
  }
  xcb_atom_t out[n];
  for (size_t i = 0; i < n; ++i) {
    XcbReply<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(c_, cookies[i], nullptr));
    // A failed lookup becomes XCB_ATOM_NONE, which the property readers answer with nothing when
    // given it as the name.
    out[i] = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
  }
  atoms_ = Atoms{out[0], out[1], out[2], out[3], out[4], out[5], out[6], out[7], out[8]};
}

std::optional<std::string> XcbConnection::property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) const {
  if (name == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // 1 MiB (in 32-bit units) bounds what a hostile client can make us read.
  auto cookie = xcb_get_property(c_, 0, w, name, type, 0, 1u << 18);
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_, cookie, nullptr));
  if (!r || r->type == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  const int len = xcb_get_property_value_length(r.get());
  const char* data = static_cast<const char*>(xcb_get_property_value(r.get()));
  // The length is passed along because the value is not null-terminated and may hold null bytes,
  // as WM_CLASS does between its two parts.
  return std::string(data, static_cast<size_t>(len));
}

std::optional<std::vector<uint32_t>> XcbConnection::property32(xcb_window_t w, xcb_atom_t name,
                                                               xcb_atom_t type) const {
  if (name == XCB_ATOM_NONE) {
    return std::nullopt;
  }
  // The length counts 32-bit units, so one call reads at most 65536 words, or 256 KiB.
  auto cookie = xcb_get_property(c_, 0, w, name, type, 0, 1u << 16);
  XcbReply<xcb_get_property_reply_t> r(xcb_get_property_reply(c_, cookie, nullptr));
  if (!r || r->type == XCB_ATOM_NONE || r->format != 32) {
    return std::nullopt;
  }
  const auto* data = static_cast<const uint32_t*>(xcb_get_property_value(r.get()));
  // The value length is in bytes, so 12 bytes give 3 words. The copy is needed because the reply
  // is freed on return.
  return std::vector<uint32_t>(data, data + xcb_get_property_value_length(r.get()) / 4);
}

} // namespace lanternfly::platform
