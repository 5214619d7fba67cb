/*
 * Runs a capture as a loop on one thread that turns X events into a `dirty` flag and the flag into
 * frames. start() does what can fail on the caller's thread, then hands the connection to the new
 * thread, which alone uses it from there on. Each round drains the events, delivers a frame if one
 * is both needed and due, or else sleeps in poll() until an X event, a stop or a timeout. Other
 * threads reach the loop only through `stopping_` and the eventfd.
 */
#include "platform/capture/XcbCaptureStream.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <chrono>

#include <xcb/damage.h>

#include "platform/capture/FrameScaler.h"

namespace lanternfly::platform {

namespace {
using SteadyClock = std::chrono::steady_clock;
// How often the thread looks for a stop when nothing else wakes it.
constexpr int kIdlePollMs = 100;
} // namespace

CaptureResult<std::unique_ptr<CaptureStream>> XcbCaptureStream::start(const std::string& display,
                                                                     const CaptureFilter& filter,
                                                                     const CaptureConfiguration& config,
                                                                     ScreenCaptureBackend::FrameHandler onFrame,
                                                                     ScreenCaptureBackend::StopHandler onStop) {
  auto opened = XcbConnection::open(display);
  if (!opened.ok()) {
    return opened.error();
  }
  if (!opened.value()->hasDamage()) {
    return CaptureError{CaptureError::Kind::Failed, "The X display has no DAMAGE extension"};
  }
  ScopedFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) {
    return CaptureError{CaptureError::Kind::Failed, "Cannot create the capture's wake-up descriptor"};
  }
  std::unique_ptr<XcbCaptureStream> stream(new XcbCaptureStream(std::move(opened.value()), filter, config,
                                                                std::move(onFrame), std::move(onStop), std::move(wake)));
  // An early return from here on destroys the stream; its stop() then finds no joinable thread and
  // has nothing to wait for.
  if (auto error = stream->grabber_.prepare()) {
    return *error;
  }
  if (!stream->watch()) {
    return CaptureError{CaptureError::Kind::NotFound, "The window is no longer available"};
  }
  // Started last, so the thread never shares the connection with the setup above. The raw pointer
  // stays valid because the destructor joins the thread.
  stream->thread_ = std::thread([s = stream.get()] {
    pthread_setname_np(pthread_self(), "windowCapture");
    s->run();
  });
  return std::unique_ptr<CaptureStream>(std::move(stream));
}

// `x_` is declared before `grabber_`, so the connection exists when the grabber is built on it and
// outlives it on destruction.
XcbCaptureStream::XcbCaptureStream(std::unique_ptr<XcbConnection> x, const CaptureFilter& filter,
                                   const CaptureConfiguration& config, ScreenCaptureBackend::FrameHandler onFrame,
                                   ScreenCaptureBackend::StopHandler onStop, ScopedFd wake)
    : x_(std::move(x)), grabber_(*x_, filter), config_(config), onFrame_(std::move(onFrame)),
      onStop_(std::move(onStop)), wake_(std::move(wake)) {}

XcbCaptureStream::~XcbCaptureStream() { stop(); }

void XcbCaptureStream::stop() {
  // The flag is set before the write, so a thread woken by the eventfd already sees it.
  stopping_.store(true);
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(wake_.get(), &one, sizeof one);
  // A thread joining itself would deadlock. After a first join the thread is no longer joinable,
  // which makes later calls harmless.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) {
    thread_.join();
  }
}

bool XcbCaptureStream::watch() {
  const CaptureFilter& f = grabber_.filter();
  const bool window = f.kind == CaptureFilter::Kind::Window;
  const xcb_window_t target = window ? f.windowID : x_->root();
  // A window reports its own moves, resizes, unmapping and destruction; for a display the root
  // reports those of its direct children.
  const uint32_t mask = window ? XCB_EVENT_MASK_STRUCTURE_NOTIFY : XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
  // The checked request waits for the server's verdict, so a window that has vanished shows up
  // here as an error.
  xcb_generic_error_t* err =
      xcb_request_check(x_->get(), xcb_change_window_attributes_checked(x_->get(), target, XCB_CW_EVENT_MASK, &mask));
  if (err != nullptr) {
    std::free(err);
    return false;
  }
  damage_ = xcb_generate_id(x_->get());
  // At this level the server reports once when the damage goes from empty to non-empty, then stays
  // silent until deliverFrame() subtracts it.
  err = xcb_request_check(x_->get(), xcb_damage_create_checked(x_->get(), damage_, target,
                                                               XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY));
  if (err != nullptr) {
    std::free(err);
    return false;
  }
  return true;
}

bool XcbCaptureStream::drainEvents(bool& dirty, CaptureError& why) {
  const CaptureFilter& f = grabber_.filter();
  const bool window = f.kind == CaptureFilter::Kind::Window;
  while (XcbReply<xcb_generic_event_t> owned = x_->pollEvent()) {
    xcb_generic_event_t* ev = owned.get();
    // The top bit only marks events sent by another client, so it is masked off.
    const uint8_t type = ev->response_type & 0x7f;
    // The server assigns extension event numbers at run time, so this one cannot be a case label
    // below.
    if (type == x_->damageEventBase() + XCB_DAMAGE_NOTIFY) {
      dirty = true;
      continue;
    }
    switch (type) {
    case XCB_DESTROY_NOTIFY:
      if (window && reinterpret_cast<xcb_destroy_notify_event_t*>(ev)->window == f.windowID) {
        why = CaptureError{CaptureError::Kind::NotFound, "The captured window was closed"};
        return false;
      }
      grabber_.layoutChanged();
      dirty = true;
      break;
    case XCB_CONFIGURE_NOTIFY:
    case XCB_MAP_NOTIFY:
    case XCB_UNMAP_NOTIFY:
    case XCB_CREATE_NOTIFY:
    case XCB_REPARENT_NOTIFY:
      grabber_.layoutChanged();
      dirty = true;
      break;
    default:
      break;
    }
  }
  // A null event means either an empty queue or a dead connection; only this check tells them
  // apart.
  if (x_->failed()) {
    why = CaptureError{CaptureError::Kind::Failed, "The connection to the X display was lost"};
    return false;
  }
  return true;
}

bool XcbCaptureStream::deliverFrame(CaptureError& why) {
  // Re-armed before reading, so a change made while reading reports again.
  xcb_damage_subtract(x_->get(), damage_, XCB_NONE, XCB_NONE);
  auto span = grabber_.grab();
  if (!span.ok()) {
    // prepare() returns an error only when the target cannot be set up again, which separates a
    // lost target from a passing failure.
    if (grabber_.prepare()) { // the target itself is gone
      why = span.error();
      return false;
    }
    return true; // unmapped for now: frames resume when it changes again
  }
  const PixelSpan& src = span.value();
  // A configured side of zero or less takes the source's own size for that side.
  const int w = config_.width > 0 ? config_.width : src.width;
  const int h = config_.height > 0 ? config_.height : src.height;
  std::shared_ptr<Image> frame = pool_.make(w, h);
  drawScaledToFit(src, *frame);
  onFrame_(std::move(frame));
  return true;
}

void XcbCaptureStream::run() {
  const auto interval = std::chrono::duration_cast<SteadyClock::duration>(
      std::chrono::duration<double>(std::max(0.0, config_.minimumFrameInterval)));
  SteadyClock::time_point lastFrame = SteadyClock::time_point::min();
  bool dirty = true; // the first frame goes out at once
  CaptureError why;
  bool ended = false;
  while (!stopping_.load()) {
    if (!drainEvents(dirty, why)) {
      ended = true;
      break;
    }
    const auto now = SteadyClock::now();
    // The sentinel is tested first because subtracting time_point::min() from `now` would
    // overflow.
    const bool due = lastFrame == SteadyClock::time_point::min() || now - lastFrame >= interval;
    if (dirty && due) {
      dirty = false;
      lastFrame = now;
      if (!deliverFrame(why)) {
        ended = true;
        break;
      }
      // Sends any request still buffered: the server reports no new damage until it has received
      // the subtract.
      xcb_flush(x_->get());
      // Reading replies can move events into XCB's own queue, where poll() on the socket would not
      // notice them.
      continue; // events may have arrived while reading
    }
    int timeoutMs = kIdlePollMs;
    if (dirty) {
      // Rounded up so that the thread does not wake just too early and spin. With a 33.3 ms
      // interval and a frame 10 ms ago, 23.3 ms are left and it waits 24.
      const auto wait = std::chrono::ceil<std::chrono::milliseconds>(lastFrame + interval - now).count();
      timeoutMs = static_cast<int>(std::clamp<int64_t>(wait, 0, kIdlePollMs));
    }
    pollfd fds[2] = {{xcb_get_file_descriptor(x_->get()), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    poll(fds, 2, timeoutMs);
  }
  // An end that coincides with a requested stop is not reported.
  if (ended && !stopping_.load() && onStop_) {
    onStop_(why);
  }
}

} // namespace lanternfly::platform
