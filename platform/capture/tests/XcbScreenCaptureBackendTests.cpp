// The X11 backend against a private Xvfb: windows of a child process stand
// for other applications, windows made in this process for our own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <xcb/xcb.h>

#include "platform/capture/XcbScreenCaptureBackend.h"
#include "platform/capture/tests/CaptureTestSupport.h"
#include "platform/capture/tests/WindowMaker.h"
#include "platform/capture/tests/XvfbServer.h"

namespace lanternfly::platform {
namespace {

using testing::FrameSink;
using testing::WindowSpec;
using testing::alphaAt;
using testing::rgbAt;
using namespace std::chrono_literals;

constexpr uint32_t kRed = 0xff0000;
constexpr uint32_t kBlue = 0x0000ff;
constexpr uint32_t kGreen = 0x00ff00;

// Each test gets its own X server with two clients on it: `other_` draws from a child process and
// so passes for another application, while `own_` draws from this process and carries its pid. The
// backend gets just the display name, so it reaches the windows through the server and not through
// these helpers. The helpers are built afresh for each test, so a window id or stacking order does
// not carry over.
class XcbCaptureTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The server has to come first, since the three members after it connect to its display.
    // Without a server the test is skipped and not failed, and SetUp returns before touching
    // `other_`, `own_` or `backend_`.
    xvfb_ = testing::XvfbServer::start();
    if (!xvfb_) {
      GTEST_SKIP() << "Xvfb is not installed or did not start";
    }
    other_ = testing::WindowMakerProcess::spawn(xvfb_->display());
    ASSERT_TRUE(other_);
    own_ = std::make_unique<testing::WindowCanvas>(xvfb_->display());
    ASSERT_TRUE(own_->ok());
    backend_ = std::make_unique<XcbScreenCaptureBackend>(xvfb_->display());
  }

  // The result points into `c.windows`, so it is good only while that content lives unchanged. An
  // id that is not listed gives null, which is why callers assert on the result before they read
  // through it.
  const CaptureWindow* find(const ShareableContent& c, uint32_t id) {
    auto it = std::find_if(c.windows.begin(), c.windows.end(), [&](const CaptureWindow& w) { return w.windowID == id; });
    return it == c.windows.end() ? nullptr : &*it;
  }

  // Members are destroyed from the last to the first, so the backend and both window makers go
  // before the server they are connected to. Keep `xvfb_` declared first.
  std::unique_ptr<testing::XvfbServer> xvfb_;
  std::unique_ptr<testing::WindowMakerProcess> other_;
  std::unique_ptr<testing::WindowCanvas> own_;
  std::unique_ptr<XcbScreenCaptureBackend> backend_;
};

TEST_F(XcbCaptureTest, ListsWindowsWithTitlesOwnersAndLayersByWalkingTheTree) {
  // The title holds a character outside ASCII, so the comparison further down also checks that
  // UTF-8 comes through byte for byte.
  WindowSpec mail{.x = 10, .y = 20, .width = 300, .height = 200, .instance = "mail", .wmClass = "Mail", .title = "Inbox ✉"};
  const uint32_t a = other_->create(mail);
  const uint32_t untitled = other_->create({.width = 120, .height = 90, .wmClass = "Notes", .hasTitle = false});
  const uint32_t popup = other_->create({.width = 100, .height = 100, .overrideRedirect = true});
  const uint32_t dock = other_->create({.width = 100, .height = 100, .type = "dock"});
  const uint32_t dialog = other_->create({.width = 100, .height = 100, .type = "dialog"});
  // Created last, and so on top of the stack: the check of the front entry relies on this order.
  const uint32_t mine = own_->create({.width = 100, .height = 100, .wmClass = "Lanternfly", .title = "Ours"});

  auto listed = backend_->shareableContent();
  ASSERT_TRUE(listed.ok()) << listed.error().message;
  const ShareableContent& c = listed.value();

  // Top of the stack first: the last mapped window is on top.
  ASSERT_FALSE(c.windows.empty());
  EXPECT_EQ(c.windows.front().windowID, mine);

  const CaptureWindow* w = find(c, a);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->title, "Inbox ✉");
  EXPECT_EQ(w->frame, (CaptureRect{10, 20, 300, 200}));
  EXPECT_EQ(w->windowLayer, 0);
  ASSERT_TRUE(w->owningApplication);
  EXPECT_EQ(w->owningApplication->bundleIdentifier, "Mail");
  EXPECT_EQ(w->owningApplication->applicationName, "Mail");
  EXPECT_EQ(w->owningApplication->processID, other_->pid());

  ASSERT_NE(find(c, untitled), nullptr);
  // A window without a title must give an empty optional, not an empty string, so that callers can
  // tell the two apart.
  EXPECT_FALSE(find(c, untitled)->title.has_value());
  ASSERT_NE(find(c, popup), nullptr);
  // Override-redirect windows such as menus and tooltips are not ordinary application windows, so
  // they must land outside layer 0. The dock is held to the same rule, while a dialog stays in
  // layer 0 with normal windows.
  EXPECT_NE(find(c, popup)->windowLayer, 0);
  ASSERT_NE(find(c, dock), nullptr);
  EXPECT_NE(find(c, dock)->windowLayer, 0);
  ASSERT_NE(find(c, dialog), nullptr);
  EXPECT_EQ(find(c, dialog)->windowLayer, 0);
  ASSERT_NE(find(c, mine), nullptr);
  EXPECT_EQ(find(c, mine)->owningApplication->processID, getpid());

  // One application entry per owner.
  const auto mails = std::count_if(c.applications.begin(), c.applications.end(),
                                   [](const CaptureApplication& app) { return app.bundleIdentifier == "Mail"; });
  EXPECT_EQ(mails, 1);

  ASSERT_EQ(c.displays.size(), 1u);
  // 1280 x 800 is the default screen that XvfbServer::start asks for; change one and the other
  // must follow.
  EXPECT_EQ(c.displays[0].width(), 1280);
  EXPECT_EQ(c.displays[0].height(), 800);
}

TEST_F(XcbCaptureTest, FollowsTheWindowManagersStackingListWhenOneIsSet) {
  // Creation order alone would put b above a. The list written below says the opposite, so the
  // expected result can only come from the property and not from walking the tree.
  const uint32_t a = other_->create({.wmClass = "A"});
  const uint32_t b = other_->create({.wmClass = "B"});
  const uint32_t notManaged = other_->create({.wmClass = "C"});
  (void)notManaged;
  // A manager lists its clients bottom first; it put b below a.
  const uint32_t stacking[] = {b, a};
  // Format 32 with a count of 2 means two 32-bit window ids. The property sits on the root window,
  // where a window manager keeps it.
  xcb_change_property(own_->connection(), XCB_PROP_MODE_REPLACE, own_->root(), own_->atom("_NET_CLIENT_LIST_STACKING"),
                      XCB_ATOM_WINDOW, 32, 2, stacking);
  // The write must have reached the server before the backend looks, because the backend was not
  // given this connection and shares no request order with it.
  own_->sync();

  auto listed = backend_->shareableContent();
  ASSERT_TRUE(listed.ok());
  std::vector<uint32_t> ids;
  for (const auto& w : listed.value().windows) {
    ids.push_back(w.windowID);
  }
  // The property's {b, a} is bottom first and the listing is top first, so it comes back reversed
  // as {a, b}. The third window is mapped but absent from the property, and so it must be absent
  // here too.
  EXPECT_EQ(ids, (std::vector<uint32_t>{a, b}));
}

TEST_F(XcbCaptureTest, CapturesAWindowUprightOpaqueAndUncoveredByWindowsAboveIt) {
  // The two halves have different colours so that a flipped picture shows: upright, y 10 is red
  // and y 90 is blue, and upside down they would trade places.
  const uint32_t w = other_->create({.x = 50, .y = 50, .width = 200, .height = 100, .rgb = kRed});
  other_->addChild(w, 0, 50, 200, 50, kBlue); // bottom half
  // The window spans x 50 to 250 and y 50 to 150, well inside this 300 x 300 one. A grab that read
  // the screen instead of the window's own contents would return green.
  own_->create({.x = 0, .y = 0, .width = 300, .height = 300, .rgb = kGreen}); // covers it entirely

  FrameSink sink;
  auto stream = backend_->startStream(CaptureFilter::window(w), {200, 100}, [&](ImageRef f) { sink.add(f); },
                                      [&](const CaptureError& e) { sink.stopped(e); });
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(sink.waitForCount(1));
  const Image& frame = *sink.last();
  ASSERT_EQ(frame.width, 200);
  ASSERT_EQ(frame.height, 100);
  EXPECT_EQ(rgbAt(frame, 100, 10), kRed);
  EXPECT_EQ(rgbAt(frame, 100, 90), kBlue);
  // The screen is 24 bits deep, so its pixels carry no alpha of their own; the frame must still
  // say 255 and not pass on whatever the spare byte holds.
  EXPECT_EQ(alphaAt(frame, 100, 10), 255);
  EXPECT_EQ(alphaAt(frame, 100, 90), 255);
}

TEST_F(XcbCaptureTest, SendsNoFrameWhileNothingChangesAndOnePerRedraw) {
  const uint32_t w = other_->create({.width = 160, .height = 120, .rgb = kRed});
  FrameSink sink;
  auto stream = backend_->startStream(CaptureFilter::window(w), {160, 120}, [&](ImageRef f) { sink.add(f); }, {});
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(sink.waitForCount(1));
  // Waiting for a second frame is expected to time out, so this line costs the full 300 ms when
  // the test passes.
  EXPECT_FALSE(sink.waitForCount(2, 300ms)) << "a frame came while nothing changed";

  other_->setColor(w, kBlue);
  ASSERT_TRUE(sink.waitForCount(2));
  EXPECT_EQ(rgbAt(*sink.last(), 80, 60), kBlue);
  // The total must stay at two: one frame from the start and one from the single colour change. A
  // third would mean that one redraw was reported twice.
  EXPECT_FALSE(sink.waitForCount(3, 300ms)) << "one redraw gave more than one frame";
}

TEST_F(XcbCaptureTest, AFrameHeldAcrossTenNewerOnesKeepsItsPixels) {
  // The colour doubles as a frame number. The window starts at 1 and the loop paints 2 to 11, so
  // the blue channel tells which redraw a frame came from.
  const uint32_t w = other_->create({.width = 64, .height = 64, .rgb = 0x000001});
  // The sink lets go of older frames, so `held` below is what keeps the first one alive. Its count
  // still has to rise with each frame, since the loop waits for a total of up to 11.
  FrameSink sink(/*keepLatestOnly=*/true);
  auto stream = backend_->startStream(CaptureFilter::window(w), {64, 64}, [&](ImageRef f) { sink.add(f); }, {});
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(sink.waitForCount(1));
  const ImageRef held = sink.last();
  const uint64_t generation = held->generation;
  for (uint32_t i = 2; i <= 11; ++i) {
    other_->setColor(w, i);
    // Waiting after each colour keeps the redraws from merging: frame i must arrive before colour
    // i + 1 is set, which gives ten separate newer frames.
    ASSERT_TRUE(sink.waitForCount(i));
  }
  EXPECT_EQ(rgbAt(*sink.last(), 10, 10), 11u);
  // If the backend wrote a newer frame into a buffer that is still referenced, this pixel would
  // read a later number than 1.
  EXPECT_EQ(rgbAt(*held, 10, 10), 1u);
  EXPECT_EQ(held->generation, generation);
  // Generations rise from frame to frame while a held frame keeps its own, so a consumer can tell
  // new pixels from old by comparing the two.
  EXPECT_GT(sink.last()->generation, generation);
}

TEST_F(XcbCaptureTest, StopIsIdempotentDestroyingARunningStreamStopsItAndAClosedWindowEndsIt) {
  const uint32_t w = other_->create({.rgb = kRed});
  {
    // In each part the sink is declared before the stream, so the stream is destroyed first. Its
    // callbacks hold a reference to the sink and must not outlive it.
    FrameSink sink;
    auto stream = backend_->startStream(CaptureFilter::window(w), {200, 150}, [&](ImageRef f) { sink.add(f); }, {});
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(sink.waitForCount(1));
    stream.value()->stop();
    stream.value()->stop();
    // A change after stop() is what would produce a frame if the stream were still watching. The
    // count must stay at one, and the window lives on for the two parts below.
    other_->setColor(w, kBlue);
    EXPECT_FALSE(sink.waitForCount(2, 200ms));
  }
  {
    // No stop() here: leaving the block destroys a live stream, whose destructor has to end the
    // capture by itself before the sink goes.
    FrameSink sink;
    auto stream = backend_->startStream(CaptureFilter::window(w), {200, 150}, [&](ImageRef f) { sink.add(f); }, {});
    ASSERT_TRUE(stream.ok());
    ASSERT_TRUE(sink.waitForCount(1));
  } // destroyed while running
  FrameSink sink;
  auto stream = backend_->startStream(CaptureFilter::window(w), {200, 150}, [&](ImageRef f) { sink.add(f); },
                                      [&](const CaptureError& e) { sink.stopped(e); });
  ASSERT_TRUE(stream.ok());
  ASSERT_TRUE(sink.waitForCount(1));
  // The window goes away under a running stream, which must then report through the stop callback.
  // The two earlier streams passed an empty one, so this is where the error kind gets checked.
  other_->destroy(w);
  ASSERT_TRUE(sink.waitForStop());
  EXPECT_EQ(sink.stopError()->kind, CaptureError::Kind::NotFound);
}

TEST_F(XcbCaptureTest, StartingOnAWindowThatDoesNotExistFails) {
  // No window with this id is made in the test. The failure must come back from startStream
  // itself, not later through a callback, so the caller gets an error in place of a stream.
  auto stream = backend_->startStream(CaptureFilter::window(0x7ffffff), {100, 100}, [](ImageRef) {}, {});
  ASSERT_FALSE(stream.ok());
  EXPECT_EQ(stream.error().kind, CaptureError::Kind::NotFound);
  auto display = backend_->startStream(CaptureFilter::display(12345, {}), {100, 100}, [](ImageRef) {}, {});
  ASSERT_FALSE(display.ok());
  EXPECT_EQ(display.error().kind, CaptureError::Kind::NotFound);
}

TEST_F(XcbCaptureTest, IsAvailableWhereTheDisplayAnswersAndDeniedWhereItDoesNot) {
  EXPECT_FALSE(backend_->unavailableReason());
  // Constructing a backend on a display that cannot be reached does not fail by itself. The error
  // shows when it is asked, and unavailableReason() and shareableContent() must agree on its kind.
  XcbScreenCaptureBackend nowhere("/nonexistent/socket:0");
  ASSERT_TRUE(nowhere.unavailableReason());
  EXPECT_EQ(nowhere.unavailableReason()->kind, CaptureError::Kind::PermissionDenied);
  EXPECT_EQ(nowhere.shareableContent().error().kind, CaptureError::Kind::PermissionDenied);
}

TEST_F(XcbCaptureTest, ScreenshotFitsTheWindowIntoTheThumbnailSize) {
  // 400 x 300 into 192 x 120 allows a scale of 0.48 across and 0.4 down. The smaller one wins, so
  // the whole window fits without being stretched or cropped.
  const uint32_t w = other_->create({.width = 400, .height = 300, .rgb = kRed});
  auto shot = backend_->screenshot(CaptureFilter::window(w), {192, 120});
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  const Image& image = *shot.value();
  ASSERT_EQ(image.width, 192);
  ASSERT_EQ(image.height, 120);
  // 4:3 in 192 x 120 is 160 x 120, centred: 16 px margins left and right.
  EXPECT_EQ(rgbAt(image, 96, 60), kRed);
  // The picture covers x 16 to 175. Column 17 is just inside it and must be opaque, while 5 and
  // 186 lie in the left and right margins and must be fully transparent.
  EXPECT_EQ(alphaAt(image, 17, 60), 255);
  EXPECT_EQ(alphaAt(image, 5, 60), 0);
  EXPECT_EQ(alphaAt(image, 186, 60), 0);
}

TEST_F(XcbCaptureTest, AWindowsIconComesFromItsNetWmIconAndNoneWithout) {
  const uint32_t with = own_->create({.width = 100, .height = 100});
  const uint32_t without = own_->create({.x = 150, .width = 100, .height = 100});
  // _NET_WM_ICON holds one icon after another, each as width, height and then width times height
  // ARGB words. Here that is 2 + 256 + 2 + 1024 = 1284 words, with a different colour per size.
  std::vector<uint32_t> icons = {16, 16};
  icons.insert(icons.end(), 16 * 16, 0xff336699);
  icons.insert(icons.end(), {32, 32});
  icons.insert(icons.end(), 32 * 32, 0xff996633);
  xcb_change_property(own_->connection(), XCB_PROP_MODE_REPLACE, with, own_->atom("_NET_WM_ICON"), XCB_ATOM_CARDINAL,
                      32, static_cast<uint32_t>(icons.size()), icons.data());
  xcb_flush(own_->connection());
  auto icon = backend_->windowIcon(with, 32);
  ASSERT_TRUE(icon.ok()) << icon.error().message;
  EXPECT_EQ(icon.value()->width, 32);
  // 0x996633 belongs to the 32 x 32 icon. Getting 0x336699 would mean that the first, smaller icon
  // was taken although one of the requested size follows it.
  EXPECT_EQ(rgbAt(*icon.value(), 5, 5), 0x996633u);
  auto none = backend_->windowIcon(without, 32);
  // A window without the property is an error of kind NotFound, not an empty image, so the caller
  // can choose its own fallback.
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().kind, CaptureError::Kind::NotFound);
}

TEST_F(XcbCaptureTest, ADisplayCaptureLeavesOutTheExcludedApplicationsWindows) {
  other_->create({.x = 0, .y = 0, .width = 400, .height = 400, .rgb = kRed});
  // Made second, so it lies above the red window and hides the square from 100 to 200 in both
  // directions.
  own_->create({.x = 100, .y = 100, .width = 100, .height = 100, .rgb = kGreen, .wmClass = "Lanternfly"});
  auto listed = backend_->shareableContent();
  ASSERT_TRUE(listed.ok());
  const CaptureDisplay display = listed.value().displays.at(0);
  // The three values must match how the backend lists this process: WM_CLASS as both identifier
  // and name, and the pid.
  const CaptureApplication ours{"Lanternfly", "Lanternfly", getpid()};

  // Asking for the display's own size keeps one image pixel per screen pixel, so window
  // coordinates can be used directly as sample points.
  auto plain = backend_->screenshot(CaptureFilter::display(display.displayID, {}), {1280, 800});
  ASSERT_TRUE(plain.ok()) << plain.error().message;
  EXPECT_EQ(rgbAt(*plain.value(), 150, 150), kGreen);

  FrameSink sink;
  auto stream = backend_->startStream(CaptureFilter::display(display.displayID, {ours}), {1280, 800},
                                      [&](ImageRef f) { sink.add(f); }, {});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(sink.waitForCount(1));
  // (150, 150) is inside the excluded window. Red there shows that the window beneath is drawn in
  // its place, and not a hole or the green that the plain screenshot had at the same point.
  EXPECT_EQ(rgbAt(*sink.last(), 150, 150), kRed);
  EXPECT_EQ(rgbAt(*sink.last(), 50, 50), kRed);
}

// A program that draws its window itself, as real programs do (the server
// fills in no background): on each exposure it waits `delayMs`, then fills
// the window with `rgb`; after `paints` fills it draws no more, as a hung
// program. In a child process of its own, which leaves when the test does.
class PaintingApp final {
public:
  // Returns once the child has mapped its window and filled it for the first time, so the caller
  // can cover or grab it straight away. Gives null when the child does not report within 5 s.
  static std::unique_ptr<PaintingApp> start(const std::string& display, int x, int y, int width, int height,
                                            uint32_t rgb, int delayMs, int paints) {
    // The pipe serves both ways of signalling: the child writes its window id into control[1]
    // once, and later notices that the parent closed control[0].
    int control[2];
    if (::pipe2(control, O_CLOEXEC) != 0) {
      return nullptr;
    }
    const pid_t pid = ::fork();
    // The child must not return into the test code, or a second copy of the test run would go on
    // from here. It leaves with _exit, which skips the exit handlers and buffered output inherited
    // from the parent.
    if (pid == 0) {
      ::close(control[0]);
      serve(display, control[1], x, y, width, height, rgb, delayMs, paints);
      ::_exit(0);
    }
    ::close(control[1]);
    // The object takes over the pid and the descriptor before the wait, so when the child stays
    // silent, returning null still closes the pipe and reaps the child through the destructor.
    std::unique_ptr<PaintingApp> app(new PaintingApp(pid, control[0]));
    pollfd p{control[0], POLLIN, 0};
    if (pid < 0 || ::poll(&p, 1, 5000) != 1 || ::read(control[0], &app->window_, sizeof app->window_) != 4) {
      return nullptr;
    }
    return app;
  }
  // The pipe is closed before the wait, because a child that is still serving leaves when it sees
  // that. Waiting first would block on a child with no reason to exit.
  ~PaintingApp() {
    ::close(fd_); // the child leaves when its pipe closes
    if (::waitpid(pid_, nullptr, 0) < 0) {
      ::kill(pid_, SIGKILL);
    }
  }
  uint32_t window() const { return window_; }

private:
  PaintingApp(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  // Runs in the child until the test closes the pipe or the X connection fails. The connection is
  // opened here, after the fork, so it belongs to the child alone and is not shared with the
  // parent.
  static void serve(const std::string& display, int control, int x, int y, int width, int height, uint32_t rgb,
                    int delayMs, int paints) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    // The values must follow the order of the mask bits: background pixmap before event mask. With
    // no background the server paints nothing on exposure, so a newly exposed area stays undefined
    // until this program fills it.
    const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, XCB_EVENT_MASK_EXPOSURE};
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, XCB_GC_FOREGROUND, &rgb);
    xcb_map_window(c, w);
    // XCB buffers requests. Without the flush the window might not be mapped before the poll
    // below, which would then wait for an exposure that cannot come.
    xcb_flush(c);
    bool announced = false;
    for (;;) {
      pollfd fds[2] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {control, POLLIN, 0}};
      ::poll(fds, 2, -1);
      // Any event counts, not just POLLIN: when the reader of a pipe closes, poll reports POLLERR
      // on the writing end even though it was not asked for.
      if (fds[1].revents != 0) {
        break; // the test is over
      }
      bool exposed = false;
      while (xcb_generic_event_t* e = xcb_poll_for_event(c)) {
        // The top bit of response_type marks events sent by another client, so it is masked off
        // before comparing. Several exposures in one batch lead to a single fill, which is enough
        // because each fill covers the whole window.
        exposed = exposed || (e->response_type & 0x7f) == XCB_EXPOSE;
        std::free(e);
      }
      if (xcb_connection_has_error(c) != 0) {
        break;
      }
      // Once `paints` is used up, exposures are still read but not answered. With paints = 1 the
      // fill at startup uses the only one, so the program looks hung from then on.
      if (exposed && paints > 0) {
        --paints;
        // The first fill skips the delay, so start() is held up by nothing but the server; later
        // exposures get the slow answer.
        if (announced) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        }
        const xcb_rectangle_t all{0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height)};
        xcb_poly_fill_rectangle(c, w, gc, 1, &all);
        // The reply to this harmless request comes after the server has handled the fill before
        // it, so the pixels are in place when the window id is written below.
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)); // drawn
        if (!announced) {
          announced = true;
          [[maybe_unused]] ssize_t n = ::write(control, &w, sizeof w);
        }
      }
    }
    xcb_disconnect(c);
  }

  const pid_t pid_;
  const int fd_;
  uint32_t window_ = 0;
};

// A window partly under another one gets a pixmap of its own at the first
// grab, which holds nothing where it was hidden until its program draws
// there again: a grab waits for that drawing (a slow program's), and says
// the window is not ready when its program does not draw at all.
TEST_F(XcbCaptureTest, AHiddenPartIsCapturedOnceItsProgramHasDrawnItOrTheGrabIsNotReady) {
  auto slow = PaintingApp::start(xvfb_->display(), 50, 50, 200, 100, kRed, 80, 1000);
  ASSERT_TRUE(slow);
  // The slow window spans x 50 to 250 and this one ends at 150, so the window's own columns 0 to
  // 99 are hidden.
  own_->create({.x = 0, .y = 0, .width = 150, .height = 300, .rgb = kGreen}); // the left half over it

  auto shot = backend_->screenshot(CaptureFilter::window(slow->window()), {200, 100});
  ASSERT_TRUE(shot.ok()) << shot.error().message;
  // 10, 60 and 99 lie in the hidden half and 150 and 190 in the visible one. Column 99 is the last
  // hidden one, where a part left undrawn would still show.
  for (int x : {10, 60, 99, 150, 190}) {
    EXPECT_EQ(rgbAt(*shot.value(), x, 50), kRed) << "screenshot, x " << x;
  }
  FrameSink sink;
  auto stream = backend_->startStream(CaptureFilter::window(slow->window()), {200, 100},
                                      [&](ImageRef f) { sink.add(f); }, {});
  ASSERT_TRUE(stream.ok()) << stream.error().message;
  ASSERT_TRUE(sink.waitForCount(1));
  for (int x : {10, 60, 99, 150, 190}) {
    // Looks at frame 0 and not the newest: a stream that sent an incomplete frame first and a good
    // one later must fail here.
    EXPECT_EQ(rgbAt(*sink.at(0), x, 50), kRed) << "first frame, x " << x;
  }
  stream.value()->stop();

  // Keep this after `slow`, so that it is destroyed first. Its child is forked while `slow` is
  // alive and inherits the reading end of that pipe; until this child has gone, the other would
  // not see its pipe close and the wait for it would hang.
  auto hung = PaintingApp::start(xvfb_->display(), 400, 50, 200, 100, kBlue, 0, 1);
  ASSERT_TRUE(hung);
  own_->create({.x = 350, .y = 0, .width = 150, .height = 300, .rgb = kGreen});
  auto notReady = backend_->screenshot(CaptureFilter::window(hung->window()), {200, 100});
  ASSERT_FALSE(notReady.ok());
  // The message is compared as well, since "not drawn" is what tells this failure from a window
  // that is missing.
  EXPECT_NE(notReady.error().message.find("not drawn"), std::string::npos) << notReady.error().message;
}

// Needs no X server and so does not use the fixture. It changes the environment of the whole
// process, which makeDefault() is tested against, and puts the variables back as it goes.
TEST(ScreenCaptureBackendDefault, IsUnavailableWithAReasonInAWaylandSessionWithoutAPortalOrWithoutADisplay) {
  const char* savedSession = std::getenv("XDG_SESSION_TYPE");
  const char* savedDisplay = std::getenv("DISPLAY");
  const char* savedBus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // The values are copied because setenv may invalidate what getenv returned. The old pointers are
  // used afterwards only to tell a variable that was unset from one that was set but empty.
  const std::string session = savedSession ? savedSession : "";
  const std::string display = savedDisplay ? savedDisplay : "";
  const std::string bus = savedBus ? savedBus : "";

  // A Wayland session shares through the desktop portal, never through
  // Xwayland's DISPLAY; with no session bus there is no portal to ask.
  setenv("XDG_SESSION_TYPE", "wayland", 1);
  // An X display is offered on purpose: the reason checked below must still speak of the session
  // bus, which shows that DISPLAY did not win over the Wayland session.
  setenv("DISPLAY", ":0", 1);
  // The address names a socket that does not exist, so connecting fails at once and the test does
  // not depend on a bus or portal running on the machine.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/lanternfly-test-bus", 1);
  auto wayland = ScreenCaptureBackend::makeDefault();
  ASSERT_TRUE(wayland->unavailableReason());
  EXPECT_EQ(wayland->unavailableReason()->kind, CaptureError::Kind::PermissionDenied);
  EXPECT_NE(wayland->unavailableReason()->message.find("session bus"), std::string::npos);
  EXPECT_FALSE(wayland->shareableContent().ok());
  // A Wayland display with no session type set counts as a Wayland session.
  const char* savedWayland = std::getenv("WAYLAND_DISPLAY");
  const std::string waylandDisplay = savedWayland ? savedWayland : "";
  unsetenv("XDG_SESSION_TYPE");
  setenv("WAYLAND_DISPLAY", "wayland-0", 1);
  // The bus address is still the unreachable one, so the same "session bus" reason shows that the
  // portal was chosen from WAYLAND_DISPLAY alone.
  auto unnamed = ScreenCaptureBackend::makeDefault();
  ASSERT_TRUE(unnamed->unavailableReason());
  EXPECT_NE(unnamed->unavailableReason()->message.find("session bus"), std::string::npos);
  savedWayland ? setenv("WAYLAND_DISPLAY", waylandDisplay.c_str(), 1) : unsetenv("WAYLAND_DISPLAY");
  savedBus ? setenv("DBUS_SESSION_BUS_ADDRESS", bus.c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");

  // The session type is named outright here, so with DISPLAY unset the X11 choice has nothing to
  // connect to.
  setenv("XDG_SESSION_TYPE", "x11", 1);
  unsetenv("DISPLAY");
  auto none = ScreenCaptureBackend::makeDefault();
  ASSERT_TRUE(none->unavailableReason());
  EXPECT_EQ(none->shareableContent().error().kind, CaptureError::Kind::PermissionDenied);

  // A variable that was unset before is removed again rather than set to an empty string, because
  // later code can see the difference.
  savedSession ? setenv("XDG_SESSION_TYPE", session.c_str(), 1) : unsetenv("XDG_SESSION_TYPE");
  savedDisplay ? setenv("DISPLAY", display.c_str(), 1) : unsetenv("DISPLAY");
}

} // namespace
} // namespace lanternfly::platform
