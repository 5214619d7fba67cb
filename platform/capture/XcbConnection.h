#pragma once
// One connection to the X server with the extensions screen capture uses and
// the atoms it reads, plus small owners for replies.
//
// Not thread-safe: a connection belongs to one thread at a time. Every
// listing, screenshot and stream opens its own.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <xcb/xcb.h>

#include "platform/capture/ShareableContent.h"

namespace lanternfly::platform {

// Frees an XCB reply.
struct XcbFree {
  void operator()(void* p) const { std::free(p); }
};
template <class T> using XcbReply = std::unique_ptr<T, XcbFree>;

class XcbConnection final {
public:
  // Opens `display` (the DISPLAY variable when empty).
  static CaptureResult<std::unique_ptr<XcbConnection>> open(const std::string& display = {});
  ~XcbConnection();
  XcbConnection(const XcbConnection&) = delete;
  XcbConnection& operator=(const XcbConnection&) = delete;

  xcb_connection_t* get() const { return c_; }
  xcb_screen_t* screen() const { return screen_; }
  xcb_window_t root() const { return screen_->root; }
  bool failed() const { return xcb_connection_has_error(c_) != 0; }

  // Extensions found at open (each negotiated to the version used here).
  bool hasComposite() const { return composite_; }
  bool hasDamage() const { return damage_; }
  uint8_t damageEventBase() const { return damageEventBase_; }
  bool hasShm() const { return shm_; }
  bool hasRes() const { return res_; }
  bool hasRandrMonitors() const { return randrMonitors_; }
  // ZPixmap images of depth 24 and 32 use 32 bits a pixel, little-endian.
  bool pixelsAreBgrx32() const { return bgrx32_; }

  struct Atoms {
    xcb_atom_t netClientListStacking, netClientList, netWmName, utf8String, wmState, netWmWindowType,
        netWmWindowTypeNormal, netWmWindowTypeDialog, netWmPid;
  };
  const Atoms& atoms() const { return atoms_; }

  // The next event, or null when none is waiting: those waitForEvent() set
  // aside come first, in order.
  XcbReply<xcb_generic_event_t> pollEvent();
  // Waits until `deadline` for an event that `wanted` accepts and returns it;
  // the events that came before it are set aside for pollEvent(), so a wait
  // loses nothing the connection's owner reads. Null when the time is up or
  // the connection failed.
  XcbReply<xcb_generic_event_t> waitForEvent(const std::function<bool(const xcb_generic_event_t&)>& wanted,
                                             std::chrono::steady_clock::time_point deadline);

  // A whole property as bytes (nothing when absent or of another type;
  // `type` XCB_GET_PROPERTY_TYPE_ANY accepts any).
  std::optional<std::string> property(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) const;
  // Nothing when the property is absent or not 32-bit.
  std::optional<std::vector<uint32_t>> property32(xcb_window_t w, xcb_atom_t name, xcb_atom_t type) const;

private:
  XcbConnection(xcb_connection_t* c, xcb_screen_t* screen);
  void queryExtensions();
  void internAtoms();

  xcb_connection_t* const c_;
  xcb_screen_t* const screen_;
  Atoms atoms_{};
  bool composite_ = false;
  bool damage_ = false;
  uint8_t damageEventBase_ = 0;
  bool shm_ = false;
  bool res_ = false;
  bool randrMonitors_ = false;
  bool bgrx32_ = false;
  std::deque<XcbReply<xcb_generic_event_t>> setAside_;
};

} // namespace lanternfly::platform
