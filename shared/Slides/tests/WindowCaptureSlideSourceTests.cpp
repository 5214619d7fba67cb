/*
 * Drives the live-capture slide source against a fake capture backend, so the tests decide when
 * streams start, deliver frames, fail or end. The first two tests check sizing, naming and
 * orientation without starting a capture. The others share a fixture: a target goes into a source,
 * start() opens a stream in the fake, emitted frames travel back into the source, and texture()
 * reads the newest one. Completions arrive through an executor, which is either pumped by hand on
 * the test thread or, in the thread-leak test, runs work inline behind a gate.
 */
#include <gtest/gtest.h>

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "platform/Log.h"
#include "platform/capture/FakeScreenCaptureBackend.h"
#include "platform/capture/PortalScreenCaptureBackend.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

namespace lanternfly {
namespace {

using platform::CaptureApplication;
using platform::CaptureDisplay;
using platform::CaptureError;
using platform::CaptureRect;
using platform::CaptureWindow;
using Source = WindowCaptureSlideSource;
using Target = WindowCaptureSlideSource::Target;
using namespace std::chrono_literals;

// The parameters are in the opposite order to the struct's fields: owner comes first here, title
// first there. The fixed ID 42 is what the fixture tests look for in the backend's last filter.
CaptureWindow window(std::optional<CaptureApplication> owner, std::optional<std::string> title, double w = 1000,
                     double h = 600) {
  return CaptureWindow{42, std::move(title), std::move(owner), CaptureRect{0, 0, w, h}, 0, true};
}

platform::ImageRef frame(uint8_t value) {
  auto image = platform::makeImage(4, 4);
  std::fill(image->bgra.begin(), image->bgra.end(), value);
  return image;
}

// Work runs on the calling thread, and the short sleep gives other threads time to post more. The
// final done() call decides the result, so running out of the five seconds shows up as false
// rather than as a hang.
template <class Pred> bool runExecutorUntil(platform::ManualExecutor& executor, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!done() && std::chrono::steady_clock::now() < deadline) {
    executor.runAll();
    std::this_thread::sleep_for(1ms);
  }
  return done();
}

// Linux lists one directory per live thread of the process here, so the number of entries is the
// thread count.
size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

TEST(WindowCaptureSlideSource, CaptureSizeRaisesSmallTargetsAndCapsTheLongerSide) {
  struct Case {
    double w, h, scale;
    Source::CaptureSize want;
  };
  // The size is scaled first, then limited. 1512x982 at 2 is 3024x1964; the longer side is capped
  // at 2880, a factor of 0.952, which leaves 1870 for the other. The minimum applies to each side
  // by itself and grows with the scale: 40x30 becomes 64x64 at 1 and 128x128 at 2, so a tiny
  // target loses its proportions.
  const Case cases[] = {
      {1512, 982, 2, {2880, 1870}}, {1440, 900, 2, {2880, 1800}}, {1000, 600, 2, {2000, 1200}},
      {40, 30, 2, {128, 128}},      {1512, 982, 1, {1512, 982}},  {40, 30, 1, {64, 64}},
      {3000, 1000, 1, {2880, 960}}, {1000, 3000, 1, {960, 2880}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Source::captureSize(c.w, c.h, c.scale), c.want) << c.w << "x" << c.h << " @" << c.scale;
  }
}

TEST(WindowCaptureSlideSource, NamesAndOrientationFollowTheTarget) {
  const CaptureApplication preview{"org.example.Preview", "Preview", 1};
  const CaptureApplication keynote{"COM.apple.iWork.Keynote", "Keynote", 2};
  CaptureWindow portalChoice = window(
      CaptureApplication{platform::PortalScreenCaptureBackend::shareChoiceBundleIdentifier, "Screen sharing", 0},
      platform::PortalScreenCaptureBackend::shareChoiceTitle);
  portalChoice.windowID = platform::PortalScreenCaptureBackend::shareChoiceID;
  struct Case {
    Target target;
    std::string name;
    bool topLeft;
  };
  // Titles are trimmed, and one that is blank after trimming drops the dash as well. A missing
  // owner is replaced by "Window". Only the Keynote presenter display expects an origin that is
  // not top left, and it does so with the identifier's prefix in capitals; similar words in
  // another application's title change nothing.
  const Case cases[] = {
      {Target::ofDisplay(CaptureDisplay{1, CaptureRect{0, 0, 1512, 982}}, {}), "Screen \u2014 1512 \u00D7 982", true},
      {Target::ofWindow(window(preview, "Report.pdf")), "Preview\u2014Report.pdf", true},
      {Target::ofWindow(window(preview, "  Report.pdf \n")), "Preview\u2014Report.pdf", true},
      {Target::ofWindow(window(preview, " \t\n")), "Preview", true},
      {Target::ofWindow(window(std::nullopt, std::nullopt)), "Window", true},
      {Target::ofWindow(window(std::nullopt, "Notes")), "Window\u2014Notes", true},
      {Target::ofWindow(window(keynote, "Deck \u2014 Presenter Display")), "Keynote\u2014Deck \u2014 Presenter Display",
       false},
      {Target::ofWindow(window(preview, "presenter display")), "Preview\u2014presenter display", true},
      // The portal's choice: what it shows is not known here.
      {Target::ofWindow(portalChoice), "Shared window or screen", true},
  };
  platform::ManualExecutor executor;
  auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  for (const Case& c : cases) {
    Source source(c.target, backend, executor);
    EXPECT_EQ(source.displayName(), c.name);
    EXPECT_EQ(source.originTopLeft(), c.topLeft) << c.name;
  }
  EXPECT_EQ(Source(Target::ofWindow(window(preview, "x")), backend, executor).capturedBundleIdentifier(),
            "org.example.Preview");
  EXPECT_FALSE(Source(Target::ofWindow(window(std::nullopt, "x")), backend, executor).capturedBundleIdentifier());
  // Relies on the display staying the first case: a display has no owning application and no
  // window.
  EXPECT_FALSE(Source(cases[0].target, backend, executor).capturedBundleIdentifier());
  EXPECT_EQ(Source(cases[0].target, backend, executor).window(), nullptr);
}

// Tests create their sources as locals, so these are destroyed before the executor and backend
// they were given. Nothing posted to the executor runs until a helper pumps it.
class RunningSource : public ::testing::Test {
protected:
  void start(Source& source) {
    bool done = false;
    std::optional<std::string> error;
    source.start([&](std::optional<std::string> e) {
      error = e;
      done = true;
    });
    ASSERT_TRUE(runExecutorUntil(executor_, [&] { return done; }));
    // The message is evaluated only when the assertion fails, so the empty optional is not
    // dereferenced after a good start.
    ASSERT_FALSE(error) << *error;
  }
  // Requires the completion to arrive even when nothing is running; several tests stop a source
  // that was never started, has already stopped or failed to start.
  void stop(Source& source) {
    bool done = false;
    source.stop([&] { done = true; });
    ASSERT_TRUE(runExecutorUntil(executor_, [&] { return done; }));
  }
  // Expects the answer before texture() returns. No executor is pumped here, so a callback that
  // came later would leave this result null.
  platform::ImageRef texture(Source& source, int index = 0, PixelSize size = {}) {
    platform::ImageRef got;
    source.texture(index, size, [&](platform::ImageRef image) { got = std::move(image); });
    return got;
  }

  platform::ManualExecutor executor_;
  std::shared_ptr<platform::FakeScreenCaptureBackend> backend_ = std::make_shared<platform::FakeScreenCaptureBackend>();
  const CaptureApplication mail_{"org.example.Mail", "Mail", 3};
};

TEST_F(RunningSource, IsOneSlideWhoseTextureIsTheNewestFrame) {
  Source source(Target::ofWindow(window(mail_, "Inbox")), backend_, executor_);
  EXPECT_EQ(source.slideCount(), 1);
  EXPECT_EQ(source.currentIndex(), 0);
  // The index is stored as given, not clamped to the single slide.
  source.setCurrentIndex(7);
  EXPECT_EQ(source.currentIndex(), 7);
  EXPECT_EQ(texture(source), nullptr);
  bool precached = false;
  source.precache({0, 5}, [&] { precached = true; });
  EXPECT_TRUE(precached);
  // A separate flag is needed because the expected image is null: without it, a callback that
  // never ran would pass too.
  bool thumbnailAnswered = false;
  source.thumbnail(0, 100, [&](platform::ImageRef image) {
    thumbnailAnswered = true;
    EXPECT_EQ(image, nullptr);
  });
  EXPECT_TRUE(thumbnailAnswered);

  start(source);
  EXPECT_EQ(backend_->lastConfiguration().width, 1000);
  EXPECT_EQ(backend_->lastConfiguration().height, 600);
  EXPECT_EQ(backend_->lastFilter().windowID, 42u);
  const auto first = frame(1);
  const auto second = frame(2);
  backend_->emitFrame(first);
  backend_->emitFrame(second);
  // Read without waiting or pumping, so a frame must be stored by the time emitFrame() returns.
  EXPECT_EQ(texture(source), second);
  // Neither the index nor the requested size affects the result.
  EXPECT_EQ(texture(source, 3, {10, 10}), second);
}

TEST_F(RunningSource, TheFrameCallbackCanBeSetAndClearedWhileRunning) {
  Source source(Target::ofWindow(window(mail_, "Inbox")), backend_, executor_);
  start(source);
  backend_->emitFrame(frame(1)); // no callback yet: only stored
  std::vector<platform::ImageRef> seen;
  // Setting a callback does not replay the stored frame, which is why only the second frame is
  // expected below.
  source.setOnFrame([&](platform::ImageRef f) { seen.push_back(f); });
  const auto second = frame(2);
  backend_->emitFrame(second);
  source.setOnFrame(nullptr);
  backend_->emitFrame(frame(3));
  EXPECT_EQ(seen, (std::vector<platform::ImageRef>{second}));
}

TEST_F(RunningSource, StopsOnceStartsAgainWithoutLeakingAndStopsWhenDestroyed) {
  {
    Source source(Target::ofDisplay(CaptureDisplay{5, CaptureRect{0, 0, 1280, 800}}, {mail_}), backend_, executor_);
    stop(source); // never started: nothing to do
    // A stop without a completion must be accepted.
    source.stop(nullptr);
    start(source);
    EXPECT_EQ(backend_->lastFilter().displayID, 5u);
    EXPECT_EQ(backend_->lastFilter().excludingApplications, std::vector<CaptureApplication>{mail_});
    start(source); // a second start replaces the first stream
    // The first number counts starts over the backend's life, the second only streams still open,
    // so together they show that the first stream was closed.
    EXPECT_EQ(backend_->startedStreams(), 2);
    EXPECT_EQ(backend_->runningStreams(), 1);
    const auto last = frame(9);
    backend_->emitFrame(last);
    stop(source);
    stop(source);
    EXPECT_EQ(backend_->runningStreams(), 0);
    EXPECT_FALSE(source.isRunning());
    EXPECT_EQ(texture(source), last); // the newest frame stays
    start(source);
    EXPECT_EQ(backend_->runningStreams(), 1);
  } // destroyed while running
  EXPECT_EQ(backend_->runningStreams(), 0);
}

// Runs posted work at once on the posting thread (a capture's own queue),
// but holds that thread at the door while the gate is shut, so a test
// decides whether the capture's last reference goes there or on its own
// thread. Thread-safe.
class GatedInlineExecutor final : public platform::MainExecutor {
public:
  void post(Work work) override {
    {
      std::unique_lock lock(mutex_);
      // Counted under the lock, which an open gate does not give up before the count drops again.
      // waitForPost() therefore sees only posts that a shut gate has held.
      ++waiting_;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      --waiting_;
    }
    // Runs with the mutex released, so the work may post again or take its time without blocking
    // setOpen().
    work();
  } // `work`, and whatever it holds, is released here, on the posting thread
  platform::CancelToken postAfter(Duration, Work) override { throw std::logic_error("no delayed work here"); }
  platform::CancelToken postRepeating(Duration, Work, Duration) override {
    throw std::logic_error("no repeating work here");
  }
  void setOpen(bool open) {
    std::lock_guard lock(mutex_);
    open_ = open;
    // Held posts and waitForPost() wait on the same condition variable for different things, so
    // all of them must be woken.
    changed_.notify_all();
  }
  void waitForPost() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ > 0; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

TEST_F(RunningSource, StoppedCapturesLeaveNoThreadWhoeverLetsGoLast) {
  // Stopped as the deck does (the completion keeps the capture alive). The
  // completion is held on the capture's own thread until the caller has let
  // go, or not, so each order happens every time: a capture released from
  // its own queue's thread used to leave that thread blocked for ever. Each
  // round forces the order, so a few dozen show a leak as surely as
  // thousands of racing ones did.
  GatedInlineExecutor gate;
  // Taken before the first capture exists, so threads that were already running are not mistaken
  // for leaks.
  const size_t before = threadCount();
  for (bool callerLetsGoFirst : {true, false}) {
    for (int i = 0; i < 25; ++i) {
      // start() completes through the gate too; left shut from the previous round, it would block
      // the wait below.
      gate.setOpen(true);
      auto capture = std::make_shared<Source>(Target::ofWindow(window(mail_, "Inbox")), backend_, gate);
      std::promise<void> started;
      capture->start([&](std::optional<std::string>) { started.set_value(); });
      started.get_future().wait();
      // Must be shut before stop(), or the completion could run and drop its reference before the
      // caller's turn.
      gate.setOpen(false);
      std::promise<void> stopped;
      capture->stop([capture, &stopped] { stopped.set_value(); });
      gate.waitForPost();
      if (callerLetsGoFirst) {
        capture.reset(); // the held completion has the last reference
      }
      gate.setOpen(true);
      stopped.get_future().wait();
      // In the second set of rounds the caller keeps its reference until the completion has
      // signalled; in the first this does nothing.
      capture.reset();
    }
  }
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  // A finished thread may stay listed for a moment, so the count is polled before it is judged.
  while (threadCount() > before && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_EQ(threadCount(), before);
  EXPECT_EQ(backend_->runningStreams(), 0);
}

TEST_F(RunningSource, AFailedStartReportsTheErrorAndLeavesNothingRunning) {
  Source source(Target::ofWindow(window(mail_, "Inbox")), backend_, executor_);
  backend_->failNextStart({CaptureError::Kind::NotFound, "The window is no longer available"});
  std::optional<std::string> error;
  bool done = false;
  source.start([&](std::optional<std::string> e) {
    error = e;
    done = true;
  });
  ASSERT_TRUE(runExecutorUntil(executor_, [&] { return done; }));
  ASSERT_TRUE(error);
  EXPECT_EQ(*error, "The window is no longer available");
  EXPECT_FALSE(source.isRunning());
  // Stopping after a failed start must still complete.
  stop(source);
}

TEST_F(RunningSource, AStreamEndingByItselfIsLoggedAndKeepsTheLastFrame) {
  Source source(Target::ofWindow(window(mail_, "Inbox")), backend_, executor_);
  start(source);
  const auto last = frame(4);
  backend_->emitFrame(last);
  int endings = 0;
  source.setOnEnded([&] { ++endings; });
  EXPECT_FALSE(source.hasEnded());
  backend_->endStreams({CaptureError::Kind::NotFound, "The captured window was closed"});
  // Checked before the executor is pumped: the frame and the ended flag are already up to date,
  // while the ended callback arrives through the executor.
  EXPECT_EQ(texture(source), last);
  // Whoever shows the share learns that its window is gone.
  EXPECT_TRUE(source.hasEnded());
  EXPECT_TRUE(runExecutorUntil(executor_, [&] { return endings == 1; }));
  start(source);
  EXPECT_FALSE(source.hasEnded()) << "a new start runs again";
  const auto entries = platform::Log::recentEntries();
  EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const platform::LogEntry& e) {
    return e.message == "Window capture stopped with error: The captured window was closed";
  }));
}

// The outer frame has to be stored before the callback runs; stored afterwards, it would overwrite
// the nested one and the texture check would fail.
TEST_F(RunningSource, AFrameFedBackFromTheCallbackIsStoredButNotDeliveredAgain) {
  Source source(Target::ofWindow(window(mail_, "Inbox")), backend_, executor_);
  start(source);
  const auto nested = frame(7);
  int calls = 0;
  // If nested frames were delivered, this callback would call itself without end. Each outer frame
  // calls it once, giving two.
  source.setOnFrame([&](platform::ImageRef) {
    ++calls;
    backend_->emitFrame(nested); // straight back into the source, on this thread
  });
  backend_->emitFrame(frame(1));
  backend_->emitFrame(frame(2));
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(texture(source), nested);
  const auto entries = platform::Log::recentEntries();
  // Both outer frames cause a re-entry, yet one entry is expected: the message is not repeated for
  // each.
  EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                          [](const platform::LogEntry& e) {
                            return e.message.starts_with("frame delivery re-entered on the windowCapture queue");
                          }),
            1);
}

} // namespace
} // namespace lanternfly
