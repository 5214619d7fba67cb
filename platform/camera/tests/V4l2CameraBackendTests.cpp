/*
 * Drives the V4L2 camera backend against a scripted driver, a fake clock and a hand-fired hotplug
 * monitor, so no hardware is needed. Tests add nodes to the fake driver, list them through the
 * backend, then open a stream, set a format and start it. Frames pushed into the fake driver come
 * out at a CollectingReceiver. Device events can arrive from a capture thread as well as from the
 * test's own hotplug calls, so the fixture collects them under a mutex. Conditions that signal no
 * receiver are polled for up to a second.
 */
#include "platform/camera/V4l2CameraBackend.h"

#include <gtest/gtest.h>

#include "platform/camera/CameraBusy.h"
#include "platform/camera/tests/FakeV4l2Io.h"
#include "platform/camera/tests/TestFrames.h"

using namespace lanternfly::platform;
using namespace lanternfly::platform::testing;

namespace {

// Maker and model given here are what a listing must report for the application's own loopback
// node, in place of its driver name.
const PublishedCameraIdentity published{"Lanternfly", "Quillmere Studio", "Lanternfly Virtual Camera"};

// Watches nothing itself: it keeps the callback so that a test can report a node change at a
// chosen moment, on the test's own thread.
class FakeHotplug final : public HotplugMonitor {
public:
  bool start(Callback cb) override {
    callback = std::move(cb);
    return true;
  }
  Callback callback;
};

// Every size gets the same single interval in seconds per frame, so {1, 30} means 30 frames per
// second.
FakeNode::Format yuyvAt(std::vector<std::pair<uint32_t, uint32_t>> sizes, v4l2_fract interval = {1, 30}) {
  FakeNode::Format f{V4L2_PIX_FMT_YUYV, {}, std::nullopt};
  for (auto [w, h] : sizes) f.sizes.push_back({w, h, {interval}});
  return f;
}

// An accessible USB capture node with one format, 64 x 32 YUYV. The streaming test pushes frames
// of exactly that size.
FakeNode camera(std::string path, std::string card, std::string bus) {
  FakeNode n;
  n.path = std::move(path);
  n.card = std::move(card);
  n.bus = std::move(bus);
  n.formats = {yuyvAt({{64, 32}})};
  return n;
}

// Member order matters. The driver and clock come before the backend that uses them, and events
// and mutex before the subscription whose callback touches them. Destruction runs in reverse, so
// the subscription goes first, while its callback's targets still exist.
struct Fixture {
  FakeV4l2Io io;
  FakeClock clock;
  // The backend takes ownership through the unique_ptr below; this raw pointer only lets tests
  // reach the callback and must not be deleted here.
  FakeHotplug* hotplug = new FakeHotplug;
  std::shared_ptr<V4l2CameraBackend> backend =
      std::make_shared<V4l2CameraBackend>(io, clock, std::unique_ptr<HotplugMonitor>(hotplug), published);
  std::vector<CameraDeviceEvent> events;
  std::mutex mutex;
  Subscription subscription = backend->observeDevices([this](const CameraDeviceEvent& e) {
    std::lock_guard lock(mutex);
    events.push_back(e);
  });
  // Runs once all members exist, so an event raised from here on finds its list and mutex ready.
  // The unplug test depends on this call to fill in the hotplug callback.
  Fixture() { backend->startMonitoring(); }
  // Returns a copy, so a test can inspect the events while another thread may still be adding to
  // the list.
  std::vector<CameraDeviceEvent> eventsSoFar() {
    std::lock_guard lock(mutex);
    return events;
  }
};

// The pointer leads into the caller's vector and is valid only as long as that vector is
// unchanged. Names are compared exactly, the first match wins, and no match gives null.
const CameraDevice* byName(const std::vector<CameraDevice>& devices, std::string_view name) {
  for (const auto& d : devices) {
    if (d.localizedName == name) return &d;
  }
  return nullptr;
}

} // namespace

// Seven nodes go in and five cameras come out: the metadata node and the inaccessible node are
// left out. The rest cover external, built-in, own loopback and foreign loopback devices.
TEST(V4l2CameraBackend, DescribesCaptureNodesAndLeavesOutTheRest) {
  Fixture f;
  FakeNode webcam = camera("/dev/video0", "USB Webcam", "usb-0000:00:14.0-1");
  webcam.sysfs = {{"device/../manufacturer", "Acme"}, {"device/../removable", "removable"}};
  webcam.formats = {yuyvAt({{640, 480}, {1920, 1080}}),
                    {V4L2_PIX_FMT_H264, {{1920, 1080, {{1, 30}}}}, std::nullopt}, // not convertible
                    {V4L2_PIX_FMT_MJPEG, {{1920, 1080, {{1, 30}, {1, 15}}}}, std::nullopt}};
  f.io.addNode(webcam);
  FakeNode metadata = camera("/dev/video1", "USB Webcam", "usb-0000:00:14.0-1");
  // Same card and bus as the webcam but no video capture capability, as when one physical camera
  // exposes an extra node.
  metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;
  f.io.addNode(metadata);
  // Shares the webcam's bus string, so the bus alone cannot serve as a unique ID; the expected ID
  // gains the suffix #2.
  FakeNode infrared = camera("/dev/video2", "USB Webcam IR", "usb-0000:00:14.0-1");
  f.io.addNode(infrared);
  FakeNode laptop = camera("/dev/video3", "Integrated Camera", "usb-0000:00:14.0-5");
  // The removable attribute decides the type: fixed makes this USB camera built-in, while the
  // webcam's removable makes it external.
  laptop.sysfs = {{"device/../removable", "fixed"}};
  f.io.addNode(laptop);
  FakeNode own = camera("/dev/video4", "lanternfly", "platform:v4l2loopback-000");
  own.driver = "v4l2 loopback";
  f.io.addNode(own);
  // Same driver as the application's own node but a different card, so it is listed as an ordinary
  // virtual camera with the driver name as its maker.
  FakeNode other = camera("/dev/video5", "Loopback Virtual Camera", "platform:v4l2loopback-001");
  other.driver = "v4l2 loopback";
  f.io.addNode(other);
  FakeNode locked = camera("/dev/video6", "Locked", "usb-3");
  locked.accessible = false;
  f.io.addNode(locked);

  auto devices = f.backend->devices();
  ASSERT_EQ(devices.size(), 5u);
  EXPECT_EQ(f.io.openDescriptors(), 0) << "listing closes every node it opened";

  const CameraDevice* w = byName(devices, "USB Webcam");
  ASSERT_TRUE(w);
  EXPECT_EQ(w->uniqueID, "usb-0000:00:14.0-1");
  EXPECT_EQ(w->manufacturer, "Acme");
  EXPECT_EQ(w->deviceType, CameraDeviceType::external);
  EXPECT_EQ(w->transportType, CameraTransport::usb);
  // Two YUYV sizes and one MJPEG size; the H.264 entry is dropped.
  ASSERT_EQ(w->formats.size(), 3u);
  // Intervals turn into rates: 1/30 and 1/15 of a second per frame become the ranges {30, 30} and
  // {15, 15}.
  EXPECT_EQ(w->formats[2], (CameraFormat{pixelFormatMJPEG, 1920, 1080, {{30, 30}, {15, 15}}}));

  EXPECT_EQ(byName(devices, "USB Webcam IR")->uniqueID, "usb-0000:00:14.0-1#2");
  EXPECT_EQ(byName(devices, "Integrated Camera")->deviceType, CameraDeviceType::builtInWideAngleCamera);
  EXPECT_EQ(byName(devices, "Integrated Camera")->transportType, CameraTransport::builtIn);

  const CameraDevice* mine = byName(devices, "lanternfly");
  EXPECT_EQ(mine->manufacturer, "Quillmere Studio");
  EXPECT_EQ(mine->modelID, "Lanternfly Virtual Camera");
  EXPECT_EQ(mine->transportType, CameraTransport::virtualDevice);
  const CameraDevice* loopback = byName(devices, "Loopback Virtual Camera");
  EXPECT_EQ(loopback->manufacturer, "v4l2 loopback");
  EXPECT_EQ(loopback->deviceType, CameraDeviceType::external);
  EXPECT_EQ(loopback->transportType, CameraTransport::virtualDevice);
}

TEST(V4l2CameraBackend, OffersCommonSizesOfAStepwiseRange) {
  Fixture f;
  FakeNode n = camera("/dev/video0", "Stepper", "usb-1");
  // The fields are minimum, maximum and step, for width and then height. 1280 x 720 fits because
  // 1280 - 160 is 140 steps of 8 and 720 - 120 is 75.
  n.formats = {{V4L2_PIX_FMT_YUYV, {}, v4l2_frmsize_stepwise{160, 1920, 8, 120, 1080, 8}}};
  f.io.addNode(n);
  auto devices = f.backend->devices();
  ASSERT_EQ(devices.size(), 1u);
  std::vector<std::pair<int, int>> sizes;
  for (const auto& fmt : devices[0].formats) sizes.emplace_back(fmt.width, fmt.height);
  EXPECT_EQ(sizes, (std::vector<std::pair<int, int>>{{640, 480}, {1280, 720}, {1920, 1080}}));
}

// Access is denied only when there are nodes and none can be opened; one accessible camera is
// enough. No hotplug call is made between the checks, so the status has to reflect the nodes
// present at each call.
TEST(V4l2CameraBackend, AccessFollowsTheDeviceNodes) {
  Fixture f;
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::authorized) << "no nodes";
  FakeNode locked = camera("/dev/video0", "Locked", "usb-1");
  locked.accessible = false;
  f.io.addNode(locked);
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::denied);
  f.io.addNode(camera("/dev/video1", "Open", "usb-2"));
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::authorized);
}

// Our own loopback camera is always readable; it must not make a locked real
// camera look like a missing one.
TEST(V4l2CameraBackend, AccessIsJudgedOverCamerasOtherThanOurOwn) {
  Fixture f;
  FakeNode own = camera("/dev/video4", "lanternfly", "platform:v4l2loopback-000");
  own.driver = "v4l2 loopback";
  f.io.addNode(own);
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::authorized) << "only ours: nothing refused";
  FakeNode locked = camera("/dev/video0", "Locked", "usb-1");
  locked.accessible = false;
  f.io.addNode(locked);
  // The own node is still accessible here, so this result holds only if it is left out of the
  // count.
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::denied);
  FakeNode foreign = camera("/dev/video5", "Loopback Virtual Camera", "platform:v4l2loopback-001");
  foreign.driver = "v4l2 loopback";
  f.io.addNode(foreign);
  EXPECT_EQ(f.backend->authorizationStatus(), CameraAuthorization::authorized) << "another program's loopback";
}

TEST(V4l2CameraBackend, SetFormatReportsRefusalsAndDriverChanges) {
  Fixture f;
  FakeNode busy = camera("/dev/video0", "Busy", "usb-1");
  busy.sFmtError = EBUSY;
  f.io.addNode(busy);
  FakeNode stubborn = camera("/dev/video1", "Stubborn", "usb-2");
  // The fake driver accepts the request but answers with its first format, 64 x 32 YUYV, whatever
  // was asked for.
  stubborn.adjustsFormat = true;
  f.io.addNode(stubborn);
  auto devices = f.backend->devices();
  std::string error;
  auto busyStream = f.backend->open(*byName(devices, "Busy"), error);
  ASSERT_TRUE(busyStream) << error;
  // Busy reads as busy whatever the locale's wording, so the feed can wait for the device.
  const std::string busyError = busyStream->setFormat({pixelFormatYUYV, 64, 32, {}}, std::nullopt);
  EXPECT_TRUE(CameraBusy::is(busyError)) << busyError;
  EXPECT_NE(busyError.find("/dev/video0"), std::string::npos) << busyError;
  auto stubbornStream = f.backend->open(*byName(devices, "Stubborn"), error);
  const std::string changed = stubbornStream->setFormat({pixelFormatMJPEG, 1920, 1080, {}}, std::nullopt);
  EXPECT_EQ(changed, "the driver chose 64x32 YUYV instead");
  EXPECT_FALSE(CameraBusy::is(changed));
  // A substituted format counts as a failure, so the stream must not remember it as its current
  // one.
  EXPECT_FALSE(stubbornStream->format());
}

TEST(V4l2CameraBackend, StreamsYuyvAndMjpegAsBgraWithDriverTimestampsAndSurvivesBadFrames) {
  Fixture f;
  FakeNode n = camera("/dev/video0", "Cam", "usb-1");
  // Appended after the helper's YUYV entry, so formats[0] is YUYV and formats[1] is MJPEG in the
  // listing used below.
  n.formats.push_back({V4L2_PIX_FMT_MJPEG, {{64, 32, {{1, 30}}}}, std::nullopt});
  f.io.addNode(n);
  auto devices = f.backend->devices();
  std::string error;
  auto stream = f.backend->open(devices[0], error);
  ASSERT_TRUE(stream) << error;

  ASSERT_EQ(stream->setFormat(devices[0].formats[0], FrameDuration{1, 30}), "");
  ASSERT_EQ(f.io.parmRequests().size(), 1u);
  // A frame duration of 1/30 s has to reach the driver as a time per frame, which puts the 30 in
  // the denominator.
  EXPECT_EQ(f.io.parmRequests()[0].denominator, 30u);
  CollectingReceiver receiver;
  ASSERT_EQ(stream->start(receiver), "");
  // The V4L2 buffer timestamp is a timeval with microsecond resolution, so the trailing 123 ns are
  // lost on the way.
  ASSERT_TRUE(f.io.pushFrame("/dev/video0", makeYUYV(64, 32, {{235, 128, 128}}), 0, 5'000'000'123));
  ASSERT_TRUE(receiver.waitFor(1));
  EXPECT_EQ(receiver.frames()[0].second, 5'000'000'000) << "microsecond driver timestamps, CLOCK_MONOTONIC";
  // Byte 4 * 7 + 1 is the green channel of pixel 7; Y 235 with neutral chroma is white, hence 255.
  EXPECT_EQ(receiver.frames()[0].first->row(5)[4 * 7 + 1], 255);
  stream->stop();

  // Changes the format on the same stream, after stop and before the next start.
  ASSERT_EQ(stream->setFormat(devices[0].formats[1], std::nullopt), "");
  ASSERT_EQ(stream->start(receiver), "");
  auto jpeg = encodeJpeg(quadrants(64, 32), 64, 32);
  // Two bad frames come first: a JPEG cut to 100 bytes, then a whole one that the driver flags as
  // damaged. Both must be dropped without ending the stream, so that the third gets through.
  ASSERT_TRUE(f.io.pushFrame("/dev/video0", {jpeg.begin(), jpeg.begin() + 100}, 0, 6'000'000'000));
  ASSERT_TRUE(f.io.pushFrame("/dev/video0", jpeg, V4L2_BUF_FLAG_ERROR, 6'100'000'000));
  ASSERT_TRUE(f.io.pushFrame("/dev/video0", jpeg, 0, 6'200'000'000));
  // The receiver already holds the YUYV frame, so a total of two means one MJPEG frame arrived;
  // its 6.2 s timestamp shows it is the third one pushed.
  ASSERT_TRUE(receiver.waitFor(2));
  EXPECT_EQ(receiver.frames()[1].second, 6'200'000'000);
  EXPECT_EQ(stream->stats().droppedBad, 2u);
  // One frame from each format: the counters carry on across stop and setFormat.
  EXPECT_EQ(stream->stats().delivered, 2u);

  receiver.ready = false; // a busy receiver: the frame is passed over, not converted
  ASSERT_TRUE(f.io.pushFrame("/dev/video0", jpeg, 0, 6'300'000'000));
  // A passed-over frame never reaches the receiver, so waitFor cannot signal it; the counter is
  // polled for up to 200 * 5 ms, one second.
  for (int i = 0; i < 200 && stream->stats().discardedLate == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(stream->stats().discardedLate, 1u);
  stream->stop();
  EXPECT_EQ(receiver.frames().size(), 2u);
}

// Losing a camera is noticed twice, by the failing stream and by the hotplug monitor, yet
// observers must hear of it once. Plugging in again must likewise give a single event, and only
// for a node that can capture.
TEST(V4l2CameraBackend, UnplugAndHotplugBecomeOneEventEach) {
  Fixture f;
  f.io.addNode(camera("/dev/video0", "Cam", "usb-1"));
  auto devices = f.backend->devices();
  std::string error;
  auto stream = f.backend->open(devices[0], error);
  CollectingReceiver receiver;
  ASSERT_EQ(stream->setFormat(devices[0].formats[0], std::nullopt), "");
  ASSERT_EQ(stream->start(receiver), "");

  f.io.removeNode("/dev/video0"); // the capture thread sees ENODEV first
  // Waits for the capture thread's report so that the hotplug call below is certain to be the
  // second one.
  for (int i = 0; i < 200 && f.eventsSoFar().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  f.hotplug->callback(HotplugMonitor::Change::removed, "/dev/video0"); // then udev
  stream->stop();
  auto events = f.eventsSoFar();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, CameraDeviceEvent::Kind::disconnected);
  // The node is already gone by now, so the event has to carry the device as it was known before.
  EXPECT_EQ(events[0].device.uniqueID, "usb-1");

  // Carries the returning camera's card and bus, so only its capabilities can keep it from being
  // announced as that camera.
  FakeNode metadata = camera("/dev/video1", "Cam", "usb-1");
  metadata.deviceCaps = V4L2_CAP_META_CAPTURE;
  f.io.addNode(metadata);
  f.hotplug->callback(HotplugMonitor::Change::added, "/dev/video1");
  f.io.addNode(camera("/dev/video0", "Cam", "usb-1"));
  f.hotplug->callback(HotplugMonitor::Change::added, "/dev/video0");
  // Read without polling: the event has to be delivered before the hotplug callback returns.
  events = f.eventsSoFar();
  ASSERT_EQ(events.size(), 2u) << "a metadata node is no camera";
  EXPECT_EQ(events[1].kind, CameraDeviceEvent::Kind::connected);
  EXPECT_EQ(events[1].device.uniqueID, "usb-1");
  EXPECT_EQ(events[1].device.formats.size(), 1u);
}
