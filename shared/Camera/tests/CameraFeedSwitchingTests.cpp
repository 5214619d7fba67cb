// The feed while it runs: pinning, switching with a revert, and cameras that
// are unplugged and plugged in again.

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "shared/Camera/CameraFeed.h"
#include "shared/Camera/tests/FakeCameraBackend.h"
#include "shared/Camera/tests/FeedLog.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using lanternfly::testing::FakeCameraBackend;
using lanternfly::testing::countFeedLog;

namespace {

using Reports = std::vector<std::optional<std::string>>;

// A feed already started on the given devices. The feed is declared last and so destroyed first,
// while the reports, the backend and the executor it uses still exist. The report callback holds
// `this`, so an instance must stay where it was built.
struct Running {
  Reports reports;
  std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
  ManualExecutor main;
  std::shared_ptr<CameraFeed> feed = CameraFeed::create(backend, main);

  explicit Running(std::vector<CameraDevice> devices, std::optional<std::string> pinned = std::nullopt) {
    for (auto& d : devices) backend->add(std::move(d));
    // The callback and the pin are set before start(), so the first report is caught and the first
    // pick already knows the pinned camera.
    feed->setOnDeviceChanged([this](const std::optional<std::string>& uid) { reports.push_back(uid); });
    feed->setPreferredUID(std::move(pinned));
    feed->start();
  }
  // Hands over the reports since the last call and empties the list, so an expected list covers
  // just the step before it. The session queue is drained first because its work posts the reports
  // that runAll() then delivers; the other way round they would be missed.
  Reports take() {
    feed->sessionQueue().sync([] {});
    main.runAll();
    return std::exchange(reports, {});
  }
};

CameraDevice laptop() {
  return FakeCameraBackend::camera("laptop", "Laptop Cam", CameraDeviceType::builtInWideAngleCamera,
                                   CameraTransport::builtIn);
}
CameraDevice webcam(std::string id = "webcam", std::string name = "Desk Webcam") {
  return FakeCameraBackend::camera(std::move(id), std::move(name));
}

} // namespace

// One feed goes through the whole sequence, so each step starts from the camera the one before
// left in use.
TEST(CameraFeedSwitching, PinnedCameraIsFollowedOutAndBackIn) {
  Running r({laptop()}, "webcam");
  EXPECT_EQ(r.take(), (Reports{"laptop"})) << "pinned camera absent at start: automatic choice";
  EXPECT_GE(countFeedLog("pinned camera UID webcam not currently available; falling back to auto-pick"), 1u);

  r.backend->plug(webcam());
  EXPECT_EQ(r.take(), (Reports{"webcam"}));
  EXPECT_GE(countFeedLog("pinned camera Desk Webcam reconnected; restoring"), 1u);
  EXPECT_EQ(r.backend->streamingDevice(), "webcam");

  // The laptop has to go before the webcam does: later on the fallback then has just one camera
  // left to find, "other".
  r.backend->unplug("laptop"); // not in use: nothing
  r.backend->plug(webcam("other", "Other Cam")); // automatic choice never takes over
  EXPECT_TRUE(r.take().empty());

  r.backend->unplug("webcam");
  EXPECT_EQ(r.take(), (Reports{"other"}));
  EXPECT_GE(countFeedLog("active camera Desk Webcam disconnected; falling back"), 1u);

  r.feed->setPreferredUID("other"); // the camera in use: no change, no report
  EXPECT_TRUE(r.take().empty());
  r.feed->setPreferredUID(std::string()); // "" is automatic; "other" is still the pick
  EXPECT_TRUE(r.take().empty());
}

// With nothing pinned, a camera plugged in while another runs never takes
// over, whichever of the two the automatic choice would rank first.
TEST(CameraFeedSwitching, AutomaticChoiceKeepsItsCameraWhenAnotherIsPlugged) {
  for (bool laptopFirst : {true, false}) {
    SCOPED_TRACE(laptopFirst ? "laptop running" : "webcam running");
    Running r({laptopFirst ? laptop() : webcam()});
    const std::string running = laptopFirst ? "laptop" : "webcam";
    EXPECT_EQ(r.take(), (Reports{running}));
    // The built-in laptop outranks an external webcam, so the second round is the harder one: the
    // newcomer would win a fresh pick and must still not take over.
    r.backend->plug(laptopFirst ? webcam() : laptop());
    EXPECT_TRUE(r.take().empty());
    EXPECT_EQ(r.backend->streamingDevice(), running);
  }
}

TEST(CameraFeedSwitching, TheOnlyCameraUnpluggedAndReplugged) {
  // The same sequence runs without and with a pin. Both must resume, but through different paths,
  // which the log line tells apart.
  for (std::optional<std::string> pinned : {std::optional<std::string>(), std::optional<std::string>("webcam")}) {
    Running r({webcam()}, pinned);
    EXPECT_EQ(r.take(), (Reports{"webcam"}));
    r.backend->unplug("webcam");
    EXPECT_EQ(r.take(), (Reports{std::nullopt})) << "no camera left: the feed says so";
    EXPECT_GE(countFeedLog("camera switch requested but no candidate device available"), 1u);
    EXPECT_FALSE(r.backend->streamingDevice());

    const char* back = pinned ? "pinned camera Desk Webcam reconnected; restoring"
                              : "camera Desk Webcam connected while none is in use; resuming";
    // Taken just before the camera returns, since the log still holds lines from earlier steps and
    // tests; the exact check below is for one more line.
    size_t backLogged = countFeedLog(back);
    r.backend->plug(webcam());
    EXPECT_EQ(r.take(), (Reports{"webcam"})) << (pinned ? "pinned" : "automatic") << " camera back";
    EXPECT_EQ(countFeedLog(back), backLogged + 1);
    EXPECT_EQ(r.backend->streamingDevice(), "webcam");
    // One open at the start and one after the return.
    EXPECT_EQ(r.backend->opened(), 2) << "opened afresh, not the dead input";
  }
}

TEST(CameraFeedSwitching, RefusedSwitchRevertsToThePreviousCameraOrToNone) {
  // The fake turns down these two sizes when they are set; the empty string means that opening the
  // device itself succeeds.
  auto refuseEverything = FakeCameraBackend::Script{{{1920, 1080}, {1280, 720}}, ""};
  {
    Running r({laptop(), webcam()});
    EXPECT_EQ(r.take(), (Reports{"laptop"}));
    r.backend->setScript("webcam", refuseEverything);
    r.feed->setPreferredUID("webcam");
    // A single report: the failed switch does not announce the webcam first, only the camera that
    // runs in the end.
    EXPECT_EQ(r.take(), (Reports{"laptop"})) << "reverted to the previous camera";
    EXPECT_GE(countFeedLog("session rejected switch to Desk Webcam (even after .high preset fallback); reverting"), 1u);
    EXPECT_EQ(r.backend->streamingDevice(), "laptop");
    EXPECT_EQ(r.feed->currentDeviceUID(), "laptop");
  }
  {
    Running r({laptop(), webcam()});
    r.take();
    r.backend->setScript("webcam", refuseEverything);
    // The laptop is streaming already, so its new script does not matter until the revert tries to
    // bring it back.
    r.backend->setScript("laptop", refuseEverything); // the previous one cannot come back either
    r.feed->setPreferredUID("webcam");
    EXPECT_EQ(r.take(), (Reports{std::nullopt}));
    EXPECT_FALSE(r.backend->streamingDevice());
    r.backend->setScript("webcam", {});
    // The new camera only sets off another pick. The pin still names the webcam, which is present
    // and accepts formats again, so the webcam is reported and not the spare one.
    r.backend->plug(webcam("usb-2", "Spare Cam")); // left with no input: the next camera resumes the feed
    EXPECT_EQ(r.take(), (Reports{"webcam"})) << "the pick, still pinned to the webcam, now gets it";
  }
  {
    Running r({laptop(), webcam()});
    r.take();
    // Here opening the device fails, before a format is tried. The revert is the same, but the log
    // gives the device's own error text.
    r.backend->setScript("webcam", {{}, "Device or resource busy"});
    r.feed->setPreferredUID("webcam");
    EXPECT_EQ(r.take(), (Reports{"laptop"}));
    EXPECT_GE(countFeedLog("failed to create input for Desk Webcam: Device or resource busy; reverting"), 1u);
  }
}

// Uses the backend that produces its own frames, so numbering, times and threads are exercised
// together. The main executor is never run, which shows that frames do not depend on it.
TEST(CameraFeedSwitching, SyntheticCameraEndToEnd) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<int64_t, MediaTime>> frames;
  auto backend = std::make_shared<SyntheticCameraBackend>();
  ManualExecutor main;
  auto feed = CameraFeed::create(backend, main); // destroyed first: no frame outlives the vector
  // Runs outside the test's thread, hence the lock. Frames of another size are not recorded, so a
  // wrong format shows up as a timeout below.
  feed->setFrameCallback([&](const PixelBufferRef& frame, MediaTime pts) {
    std::lock_guard lock(mutex);
    if (frame->width() == 1920 && frame->height() == 1080) {
      frames.emplace_back(SyntheticCameraBackend::frameNumber(*frame), pts);
    }
    arrived.notify_all();
  });
  feed->start();
  {
    std::unique_lock lock(mutex);
    // The predicate is tested before waiting and after each wake-up, so frames that came early
    // count and a spurious wake-up does not end the wait.
    ASSERT_TRUE(arrived.wait_for(lock, std::chrono::seconds(5), [&] { return frames.size() >= 3; }));
  }
  // The lock was given back with the block above, so a callback in progress can finish while the
  // feed stops.
  feed->stop();
  feed->sessionQueue().sync([] {});
  std::lock_guard lock(mutex);
  // Numbers and times must rise strictly, but not by one: a skipped frame is accepted, a repeated
  // or reordered one is not.
  for (size_t i = 1; i < frames.size(); ++i) {
    EXPECT_GT(frames[i].first, frames[i - 1].first);
    EXPECT_EQ(MediaTime::compare(frames[i].second, frames[i - 1].second), 1);
  }
  auto listed = CameraFeed::discover(*backend);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "synthetic:0");
}
