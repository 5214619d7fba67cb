/*
 * Runs the camera feed on a fake backend from start to stop: permission, format and preset
 * fallbacks, missing cameras and busy ones. A test prepares the backend, calls the feed and then
 * settles, which drains the session queue before the main executor because the first posts device
 * reports to the second. Frames arrive on a delivery queue instead, so they are waited for by
 * polling. Log lines are checked beside the results, since several failures end alike, with no
 * report and nothing streaming.
 */
#include "shared/Camera/CameraFeed.h"

#include <gtest/gtest.h>

#include "platform/Log.h"
#include "platform/camera/SyntheticCameraBackend.h"
#include "shared/Camera/tests/FakeCameraBackend.h"
#include "shared/Camera/tests/FeedLog.h"

using namespace lanternfly;
using namespace lanternfly::platform;
using lanternfly::testing::FakeCameraBackend;
using lanternfly::testing::countFeedLog;

namespace {

// A feed on a fake backend; settle() waits for the session queue and runs
// the main-thread reports, which collect in `reports`.
struct FeedFixture {
  std::vector<std::optional<std::string>> reports;
  // Guards `frames`, which the callback fills from a delivery queue. `reports` needs no lock, as
  // it grows only while the test itself runs the main executor.
  std::mutex mutex;
  std::vector<int64_t> frames; // presentation times in ns
  std::shared_ptr<FakeCameraBackend> backend = std::make_shared<FakeCameraBackend>();
  ManualExecutor main;
  // Last, so it goes first: a frame still on its delivery queue finds the rest alive.
  std::shared_ptr<CameraFeed> feed = CameraFeed::create(backend, main);

  // Both callbacks hold `this`, so a fixture must not be moved. They are set before a test calls
  // start(), so the first report and frame are not lost.
  FeedFixture() {
    feed->setOnDeviceChanged([this](const std::optional<std::string>& uid) { reports.push_back(uid); });
    feed->setFrameCallback([this](const PixelBufferRef&, MediaTime pts) {
      std::lock_guard lock(mutex);
      frames.push_back(pts.value);
    });
  }
  // The order matters: reports are posted by session work, so running the main executor first
  // would leave them waiting.
  void settle() {
    feed->sessionQueue().sync([] {});
    main.runAll();
  }
  std::vector<std::optional<std::string>> takeReports() {
    settle();
    return std::exchange(reports, {});
  }
  // A frame from the camera streaming now reaches the callback.
  bool frameFlowsFrom(const std::string& id) {
    // Read before sending, so a frame delivered at once still counts as new. It also makes the
    // time stamps differ: 42000 for the first frame, 42001 for the next.
    size_t before = framesSeen();
    if (!backend->sendFrame(id, 42'000 + static_cast<int64_t>(before))) {
      return false;
    }
    // Polls for up to 400 times 5 ms, two seconds, and goes on as soon as the count moves.
    for (int i = 0; i < 400 && framesSeen() == before; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return framesSeen() > before;
  }
  size_t framesSeen() {
    std::lock_guard lock(mutex);
    return frames.size();
  }
};

using Reports = std::vector<std::optional<std::string>>;

} // namespace

TEST(CameraFeed, StartDeliversFramesAndReportsTheCameraStopReportsNone) {
  FeedFixture f;
  f.backend->add(FakeCameraBackend::camera("usb-1", "Desk Cam"));
  f.feed->start();
  f.feed->start(); // while running: nothing
  // One report for two start() calls; the exact log counts below show in the same way that the
  // second call did not set up the camera again.
  EXPECT_EQ(f.takeReports(), (Reports{"usb-1"}));
  EXPECT_EQ(f.feed->currentDeviceUID(), "usb-1");
  EXPECT_EQ(countFeedLog("CameraFeed format 1920x1080 (Reactions OFF) on Desk Cam"), 1u);
  EXPECT_EQ(countFeedLog("CameraFeed started on Desk Cam preset=inputPriority"), 1u);
  EXPECT_GE(countFeedLog("Reactions: avoidedAtFormat=true systemEnabled=false gestures=false"), 1u);
  ASSERT_TRUE(f.frameFlowsFrom("usb-1"));
  EXPECT_EQ(f.frames.back(), 42'000) << "presentation time in nanoseconds";

  // Settled before the next frame is sent, so the callback is gone by then. The fake still accepts
  // the frame because the camera goes on streaming.
  f.feed->setFrameCallback(nullptr);
  f.settle();
  EXPECT_TRUE(f.backend->sendFrame("usb-1", 1)); // dropped: no callback
  f.feed->stop();
  f.feed->stop(); // while stopped: no second report
  // The second stop() finds nothing running, so a single empty report covers both calls.
  EXPECT_EQ(f.takeReports(), (Reports{std::nullopt}));
  EXPECT_FALSE(f.backend->streamingDevice());
  EXPECT_FALSE(f.feed->currentDeviceUID());
}

TEST(CameraFeed, CameraAccessDeniedOrAskedFirst) {
  FeedFixture f;
  f.backend->add(FakeCameraBackend::camera("usb-1", "Access Cam"));
  // Set before start(), which reads the permission; the device must stay untouched until the
  // answer comes.
  f.backend->setAuthorization(CameraAuthorization::notDetermined);
  f.feed->start();
  f.settle();
  EXPECT_EQ(countFeedLog("camera access not determined; deferring session start until access resolves"), 1u);
  EXPECT_FALSE(f.backend->streamingDevice());
  ASSERT_TRUE(f.backend->answerAccess(true)); // the grant starts it without another start()
  EXPECT_EQ(f.takeReports(), (Reports{"usb-1"}));
  f.feed->stop();
  f.settle();

  // A fresh feed, since the first one was granted access. A refusal is logged twice with different
  // text: once when the answer arrives, and once when a later start() finds access already denied.
  FeedFixture refused;
  refused.backend->add(FakeCameraBackend::camera("usb-1", "Access Cam"));
  refused.backend->setAuthorization(CameraAuthorization::notDetermined);
  refused.feed->start();
  refused.settle();
  ASSERT_TRUE(refused.backend->answerAccess(false));
  refused.settle();
  EXPECT_GE(countFeedLog("camera access denied; CameraFeed will not produce frames"), 1u);
  refused.feed->start();
  refused.settle();
  EXPECT_GE(countFeedLog("camera access denied; CameraFeed cannot start"), 1u);
  EXPECT_TRUE(refused.takeReports().empty());
  // No report and no open: a refused feed gives up before it reaches the device.
  EXPECT_EQ(refused.backend->opened(), 0);
}

// Follows the order in which a start gives way: the best format, then the 1080p or 720p preset,
// then the high preset, then failure. A row names the sizes the fake refuses and the log lines
// that must appear; their order is not checked.
TEST(CameraFeed, FormatAndPresetFallBacks) {
  using Script = FakeCameraBackend::Script;
  auto fmt = [](int w, int h) { return CameraFormat{pixelFormatYUYV, w, h, {{1, 30}}}; };
  struct Case {
    const char* name;
    std::vector<CameraFormat> formats;
    // First the sizes that are refused, then the error for opening the device, empty when it
    // opens. Cam A has 1920x1080 refused as a format and as a preset, and the high preset fails
    // too, although 640x480 would have been accepted.
    Script script;
    std::vector<std::string> logs;
    // Cam C is the row that gets through. The cap leaves 1280x720 as the best format, which is
    // refused, and the 720p preset meets the same refusal. The high preset is not bound by the cap
    // and ends on 3840x2160.
    std::optional<std::pair<int, int>> streamed; // none: the start fails
  } cases[] = {
      {"format refused, 1080p preset",
       {fmt(1920, 1080), fmt(640, 480)},
       Script{{{1920, 1080}}, ""},
       {"VIDIOC_S_FMT failed on Cam A: refused; falling back to preset",
        "first canAddInput failed for Cam A; resetting to .high preset and retrying",
        "session rejected device input for Cam A (even after .high preset fallback)"},
       std::nullopt},
      {"720p when 1080p is missing",
       {fmt(1280, 720), fmt(640, 480)},
       Script{{{1280, 720}}, ""},
       {"1080p preset unsupported on Cam B; using 720p",
        "first canAddInput failed for Cam B; resetting to .high preset and retrying"},
       std::nullopt},
      {"the high preset rescues a refused format",
       {fmt(1280, 720), fmt(3840, 2160)},
       Script{{{1280, 720}}, ""},
       {"VIDIOC_S_FMT failed on Cam C: refused; falling back to preset", "1080p preset unsupported on Cam C; using 720p",
        "first canAddInput failed for Cam C; resetting to .high preset and retrying",
        "CameraFeed started on Cam C preset=high",
        "Reactions: avoidedAtFormat=false systemEnabled=false gestures=false"},
       std::pair{3840, 2160}},
      {"no formats at all",
       {},
       Script{},
       {"no non-Reactions format on Cam D; falling back to preset (Reactions may apply)",
        "1080p+720p presets unsupported on Cam D; using .high",
        "session rejected device input for Cam D (even after .high preset fallback)"},
       std::nullopt},
      {"the device cannot be opened", {fmt(640, 480)}, Script{{}, "Permission denied"},
       {"failed to create V4L2 device input: Permission denied"}, std::nullopt},
  };
  // Moves on by one letter per row, so a log line belongs to one row. The expected texts contain
  // these names, so the rows must keep their order.
  char name = 'A';
  for (const Case& c : cases) {
    FeedFixture f;
    std::string camName = std::string("Cam ") + name++;
    f.backend->add(FakeCameraBackend::camera("id", camName, CameraDeviceType::external, CameraTransport::usb, c.formats),
                   c.script);
    f.feed->start();
    auto reports = f.takeReports();
    for (const std::string& line : c.logs) {
      EXPECT_GE(countFeedLog(line), 1u) << c.name << ": " << line;
    }
    if (c.streamed) {
      EXPECT_EQ(reports, (Reports{"id"})) << c.name;
      // Refused attempts may come before it, so the last format set is the one that counts.
      EXPECT_EQ(f.backend->formatsSet().back(), std::make_tuple(std::string("id"), c.streamed->first, c.streamed->second));
    } else {
      EXPECT_TRUE(reports.empty()) << c.name;
      EXPECT_FALSE(f.backend->streamingDevice()) << c.name;
      // With no formats there is nothing a second start could succeed with, so the retry below is
      // skipped.
      if (c.formats.empty()) {
        continue;
      }
      f.backend->setScript("id", {}); // a later start runs the whole sequence again
      f.feed->start();
      EXPECT_EQ(f.takeReports(), (Reports{"id"})) << c.name << " (retried start)";
    }
  }
}

TEST(CameraFeed, NoCameraOrOnlyOurOwnThenOneArrives) {
  {
    // No device at all is not reported as "only Lanternfly itself".
    FeedFixture none;
    // The log outlives a single feed, so the absence of a line is shown by an unchanged count.
    const size_t ownBefore = countFeedLog("no real video capture device available (only Lanternfly itself)");
    none.feed->start();
    EXPECT_TRUE(none.takeReports().empty());
    EXPECT_GE(countFeedLog("no video capture device found"), 1u);
    EXPECT_EQ(countFeedLog("no real video capture device available (only Lanternfly itself)"), ownBefore);
  }
  FeedFixture f;
  CameraDevice own = FakeCameraBackend::camera("loop-0", "Lanternfly", CameraDeviceType::external,
                                                CameraTransport::virtualDevice);
  // Maker and model together mark the device as our own; with another maker it would be taken as
  // an ordinary camera.
  own.manufacturer = "Quillmere Studio";
  own.modelID = "Lanternfly Virtual Camera";
  f.backend->add(own);
  f.feed->start();
  EXPECT_TRUE(f.takeReports().empty());
  EXPECT_GE(countFeedLog("no real video capture device available (only Lanternfly itself)"), 1u);
  // No second start() follows: the feed stays started without a camera and the plug event resumes
  // it.
  f.backend->plug(FakeCameraBackend::camera("usb-9", "Late Cam"));
  EXPECT_EQ(f.takeReports(), (Reports{"usb-9"})) << "a start that found no camera resumes when one arrives";
  EXPECT_TRUE(f.frameFlowsFrom("usb-9"));
}

// The instance this one replaced may still hold the camera for a moment: the
// start tries again every 250 ms and gives up at 3 s; a stop ends the waiting.
TEST(CameraFeed, ABusyCameraIsTriedAgainEveryQuarterSecondForThreeSeconds) {
  using namespace std::chrono_literals;
  // `busyOpens` is how many opens find the device in use: with 2 the third one streams. 1000 is
  // far more than the 13 tries that fit into three seconds, so that row gives up, marked by 0 in
  // the last field.
  struct Case {
    int busyOpens;
    bool busyAtStart; // the device refuses its buffers rather than the format
    int streamsAfterOpens;
  };
  for (const Case c : {Case{2, false, 3}, Case{2, true, 3}, Case{1000, false, 0}}) {
    SCOPED_TRACE(::testing::Message() << c.busyOpens << " busy opens, at start " << c.busyAtStart);
    auto backend = std::make_shared<FakeCameraBackend>();
    backend->add(FakeCameraBackend::camera("usb-1", "Desk Cam"), {.busyOpens = c.busyOpens, .busyAtStart = c.busyAtStart});
    // Time moves only when the test advances `timer`, so three seconds pass without real waiting.
    // It is kept apart from `main`, which carries the reports.
    ManualExecutor main, timer;
    auto feed = CameraFeed::create(backend, main, &timer);
    Reports reports;
    feed->setOnDeviceChanged([&](const std::optional<std::string>& uid) { reports.push_back(uid); });
    auto settle = [&] {
      feed->sessionQueue().sync([] {});
      main.runAll();
    };
    feed->start();
    settle();
    // Eleven retries take it to 2.75 s.
    for (int i = 0; i < 11 && !backend->streamingDevice(); ++i) {
      timer.advance(249ms);
      settle();
      EXPECT_EQ(backend->opened(), i + 1) << "not before the quarter second is up";
      timer.advance(1ms);
      settle();
    }
    if (c.streamsAfterOpens > 0) {
      EXPECT_EQ(backend->opened(), c.streamsAfterOpens);
      EXPECT_EQ(backend->streamingDevice(), "usb-1");
      EXPECT_EQ(reports, (Reports{"usb-1"}));
      // No timer may be left once the camera streams, or a late retry would disturb a running
      // feed.
      EXPECT_EQ(timer.pendingTimers(), 0u);
      continue;
    }
    EXPECT_EQ(backend->opened(), 12);
    // Checked just before and just after the last try, so the message must come from giving up and
    // not from an earlier busy open.
    EXPECT_EQ(countFeedLog("Desk Cam is still in use after 3000 ms; the camera stays off: "
                           "usb-1: the device is in use by another program"),
              0u);
    timer.advance(250ms);
    settle();
    EXPECT_EQ(backend->opened(), 13) << "the last try at 3 s";
    EXPECT_EQ(countFeedLog("Desk Cam is still in use after 3000 ms; the camera stays off: "
                           "usb-1: the device is in use by another program"),
              1u);
    // Long enough for forty more tries, so an unchanged count shows that the retries have ended.
    timer.advance(10s);
    settle();
    EXPECT_EQ(backend->opened(), 13) << "given up";
    EXPECT_FALSE(backend->streamingDevice());
    EXPECT_TRUE(reports.empty());

    // A new start waits again; a stop while it waits ends the waiting.
    feed->start();
    settle();
    // One more than before, the new start's own first try; the pending timer shows that it waits
    // again and does not count the old three seconds.
    EXPECT_EQ(backend->opened(), 14);
    EXPECT_EQ(timer.pendingTimers(), 1u);
    feed->stop();
    settle();
    // The timer itself must be gone after the stop. The further second, room for four tries, then
    // confirms that nothing opens the device.
    EXPECT_EQ(timer.pendingTimers(), 0u);
    timer.advance(1s);
    settle();
    EXPECT_EQ(backend->opened(), 14);
  }
}
