/*
 * Checks which windows, displays and applications are offered for capture, and how the
 * asynchronous queries deliver them. The filtering and sorting functions are called directly on
 * hand-made lists. The queries run against a fake backend whose answers can be held back, and
 * complete through a manual executor: its clock moves only by advance(), so an 8 s limit is tested
 * without waiting. Since the backend is asked on worker threads, tests pump the executor until a
 * result arrives, or wait for the workers to end before checking that nothing more comes.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <thread>

#include "platform/capture/FakeScreenCaptureBackend.h"
#include "shared/Slides/WindowCaptureAvailability.h"

namespace lanternfly {
namespace {

using platform::CaptureApplication;
using platform::CaptureDisplay;
using platform::CaptureError;
using platform::CaptureRect;
using platform::CaptureWindow;
using Availability = WindowCaptureAvailability;
using namespace std::chrono_literals;

CaptureApplication app(const std::string& name, int32_t pid = 4242) { return {"org.example." + name, name, pid}; }

// The defaults, 400 x 300 on layer 0, pass the eligibility filter, so a test changes just the
// property it is about.
CaptureWindow window(uint32_t id, std::optional<CaptureApplication> owner, std::optional<std::string> title,
                     double w = 400, double h = 300, int layer = 0) {
  return CaptureWindow{id, std::move(title), std::move(owner), CaptureRect{0, 0, w, h}, layer, true};
}

std::vector<uint32_t> ids(const std::vector<CaptureWindow>& windows) {
  std::vector<uint32_t> out;
  for (const auto& w : windows) {
    out.push_back(w.windowID);
  }
  return out;
}

// Runs the executor until `answered` or 5 s pass.
template <class Pred> bool pumpUntil(platform::ManualExecutor& executor, Pred answered) {
  // The deadline uses real time because worker threads are what is being waited for. The
  // executor's own clock is not advanced here, so pumping does not bring a query closer to its
  // time limit.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!answered() && std::chrono::steady_clock::now() < deadline) {
    executor.runAll();
    std::this_thread::sleep_for(1ms);
  }
  // Asked once more, so an answer that came in the last round still counts.
  return answered();
}

// Once no request is running, whatever the workers had to post is already in the executor, and a
// following runAll() sees it. Gives up after 5 s without failing the test itself.
void waitForWorkers() {
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (Availability::runningRequests() > 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
}

TEST(WindowCaptureAvailability, OffersOnlyOwnedForeignWindowsOfAtLeast80PointsOnLayerZero) {
  // Three ways to be recognised as our own: the application id, an id that extends it, and the
  // process id alone under an unrelated application id.
  const CaptureApplication ourApp{"studio.quillmere.Lanternfly", "Lanternfly", 0};
  const CaptureApplication ourDaemon{"studio.quillmere.Lanternfly.CameraExtension", "camd", 0};
  const CaptureApplication ourProcess{"some.class", "lanternfly", getpid()};
  const std::vector<CaptureWindow> all = {
      window(1, std::nullopt, "no owner"),
      window(2, ourApp, "our window"),
      window(3, ourDaemon, "daemon"),
      window(4, ourProcess, "our pid"),
      window(5, app("A"), "narrow", 79.5, 300),
      window(6, app("A"), "low", 300, 79.5),
      window(7, app("A"), "just big enough", 80, 80),
      window(8, app("A"), "menu", 300, 300, 1),
      window(9, app("A"), std::nullopt),
  };
  // Window 7 shows that 80 is included and window 9 that a title is not required. Windows 5 and 6
  // fail by half a point on one side, so both sides must be large enough.
  EXPECT_EQ(ids(Availability::eligibleWindows(all)), (std::vector<uint32_t>{7, 9}));
  // The excluded applications keep the order in which they were listed.
  EXPECT_EQ(Availability::excludedApplications({app("A"), ourApp, app("B"), ourDaemon, ourProcess}),
            (std::vector<CaptureApplication>{ourApp, ourDaemon, ourProcess}));
}

TEST(WindowCaptureAvailability, OrdersWindowsByApplicationThenTitleIgnoringCase) {
  std::vector<CaptureWindow> windows = {
      window(1, app("Safari"), "x"),   window(2, app("notes"), "x"), window(3, app("Mail"), "b"),
      window(4, app("Mail"), "A"),     window(5, app("Mail"), std::nullopt),
      // Names differing only in case group together and sort by title.
      window(6, app("Notes"), "a"),
  };
  Availability::sortWindows(windows);
  // In Mail the untitled window 5 comes first, then "A" (4) before "b" (3). "notes" and "Notes"
  // form one group, in which "a" (6) precedes "x" (2); Safari is last.
  EXPECT_EQ(ids(windows), (std::vector<uint32_t>{5, 4, 3, 6, 2, 1}));

  // Equal keys keep their listed order.
  std::vector<CaptureWindow> same = {window(1, app("Mail"), "Inbox"), window(2, app("mail"), "inbox"),
                                     window(3, app("MAIL"), "INBOX")};
  Availability::sortWindows(same);
  EXPECT_EQ(ids(same), (std::vector<uint32_t>{1, 2, 3}));
}

TEST(WindowCaptureAvailability, ContentComesFilteredSortedWithDisplaysByIdAndOurApplications) {
  auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  // The process id 77 is made up; the application id is what marks this one as ours.
  const CaptureApplication ours{"studio.quillmere.Lanternfly", "Lanternfly", 77};
  backend->setContent({{window(1, app("Safari"), "s"), window(2, ours, "ours"), window(3, app("Mail"), "m")},
                       {CaptureDisplay{9, {}}, CaptureDisplay{2, {}}, CaptureDisplay{5, {}}},
                       {app("Safari"), ours, app("Mail")}});
  platform::ManualExecutor executor;
  std::optional<Availability::ContentResult> got;
  Availability::currentContent(backend, executor, 8s, [&](Availability::ContentResult r) { got = std::move(r); });
  ASSERT_TRUE(pumpUntil(executor, [&] { return got.has_value(); }));
  EXPECT_EQ(got->kind, Availability::ContentResult::Kind::Success);
  // Window 2 is ours and is dropped; Mail (3) then sorts before Safari (1).
  EXPECT_EQ(ids(got->windows), (std::vector<uint32_t>{3, 1}));
  ASSERT_EQ(got->displays.size(), 3u);
  EXPECT_EQ(got->displays[0].displayID, 2u);
  EXPECT_EQ(got->displays[2].displayID, 9u);
  EXPECT_EQ(got->excludingApplications, (std::vector<CaptureApplication>{ours}));

  // The time limit passing later changes nothing.
  got.reset();
  // Passes the 8 s limit after the answer: the callback must not run a second time, and no timer
  // may be left behind.
  executor.advance(10s);
  EXPECT_FALSE(got.has_value());
  EXPECT_EQ(executor.pendingTimers(), 0u);
}

TEST(WindowCaptureAvailability, ALateAnswerTimesOutAndIsDropped) {
  auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  backend->setContent({{window(1, app("Mail"), "m")}, {}, {}});
  backend->holdAnswers(true);
  platform::ManualExecutor executor;
  int answers = 0;
  std::optional<Availability::ContentResult> got;
  Availability::currentContent(backend, executor, 8s, [&](Availability::ContentResult r) {
    ++answers;
    got = std::move(r);
  });
  // Stops 0.1 s short of the limit; the next step reaches exactly 8 s, which is enough to time
  // out.
  executor.advance(7900ms);
  EXPECT_EQ(answers, 0);
  executor.advance(100ms);
  ASSERT_EQ(answers, 1);
  EXPECT_EQ(got->kind, Availability::ContentResult::Kind::TimedOut);

  // Lets the overdue answer through. The worker has to finish before runAll(), or the count could
  // be checked before the late answer had its chance to arrive.
  backend->holdAnswers(false);
  waitForWorkers();
  executor.runAll();
  EXPECT_EQ(answers, 1);
  EXPECT_EQ(executor.pending(), 0u);
}

TEST(WindowCaptureAvailability, ErrorsAreClassifiedAndAnUnavailableSessionIsAPermissionDenialWithItsReason) {
  struct Case {
    CaptureError error;
    Availability::ContentResult::Kind want;
  };
  // The error kind alone decides the result kind; the message is handed on unchanged so that the
  // reason can be shown.
  const Case cases[] = {
      {{CaptureError::Kind::PermissionDenied, "Window capture needs an X11 session; this is a Wayland session"},
       Availability::ContentResult::Kind::PermissionDenied},
      {{CaptureError::Kind::Failed, "The connection to the X display failed"},
       Availability::ContentResult::Kind::OtherError},
  };
  for (const Case& c : cases) {
    auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
    backend->setUnavailable(c.error);
    platform::ManualExecutor executor;
    std::optional<Availability::ContentResult> got;
    Availability::currentContent(backend, executor, 8s, [&](Availability::ContentResult r) { got = std::move(r); });
    ASSERT_TRUE(pumpUntil(executor, [&] { return got.has_value(); }));
    EXPECT_EQ(got->kind, c.want) << c.error.message;
    ASSERT_TRUE(got->error);
    EXPECT_EQ(got->error->message, c.error.message);
  }
}

TEST(WindowCaptureAvailability, WindowsAndDisplaysQueriesWaitWithoutLimit) {
  auto backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  const CaptureApplication ours{"studio.quillmere.Lanternfly", "Lanternfly", 77};
  backend->setContent({{window(1, app("Mail"), "m"), window(2, app("Mail"), "tiny", 10, 10)},
                       {CaptureDisplay{3, {}}, CaptureDisplay{1, {}}},
                       {ours, app("Mail")}});
  backend->holdAnswers(true);
  platform::ManualExecutor executor;
  std::optional<Availability::Result> windows;
  std::optional<Availability::DisplaysResult> displays;
  Availability::currentWindows(backend, executor, [&](Availability::Result r) { windows = std::move(r); });
  Availability::currentDisplays(backend, executor, [&](Availability::DisplaysResult r) { displays = std::move(r); });
  // Far beyond the 8 s used for the combined query. These two calls take no limit, so they must
  // still be waiting.
  executor.advance(60s);
  EXPECT_FALSE(windows || displays);
  backend->holdAnswers(false);
  ASSERT_TRUE(pumpUntil(executor, [&] { return windows && displays; }));
  EXPECT_EQ(windows->kind, Availability::Result::Kind::Success);
  // The 10 x 10 window is filtered out here too, so this query applies the same size rule as the
  // combined one.
  EXPECT_EQ(ids(windows->windows), (std::vector<uint32_t>{1}));
  EXPECT_EQ(displays->kind, Availability::DisplaysResult::Kind::Success);
  ASSERT_EQ(displays->displays.size(), 2u);
  // The displays were listed as 3, 1 and come back ordered by id.
  EXPECT_EQ(displays->displays[0].displayID, 1u);
  EXPECT_EQ(displays->excludingApplications, (std::vector<CaptureApplication>{ours}));
}

} // namespace
} // namespace lanternfly
