// The telemetry poll and the window picker's hand-off, on a manual executor.

#include <gtest/gtest.h>

#include <atomic>

#include "Lanternfly/MainWindow/Model/TelemetryPoll.h"
#include "Lanternfly/MainWindow/Model/WindowPickerHandOff.h"
#include "platform/capture/FakeScreenCaptureBackend.h"

namespace lanternfly {
namespace {

using namespace std::chrono_literals;
using Selection = WindowPickerModel::Selection;

// Time moves only through advance() here, so the reads can be counted exactly against the clock.
TEST(TelemetryPoll, ReadsAtOnceThenEveryQuarterSecondAndNeverAfterStop) {
  platform::ManualExecutor main;
  std::atomic<bool> prewarming{false};
  int reads = 0;
  TelemetryPoll poll(main, [&] {
    ++reads;
    return prewarming.load();
  });
  EXPECT_TRUE(poll.isTrackingPrewarming.get()) << "shown until the first read";
  poll.start();
  poll.start(); // once only
  EXPECT_EQ(reads, 1);
  EXPECT_FALSE(poll.isTrackingPrewarming.get()) << "the first read, at once";
  prewarming = true;
  // 249 ms here and 1 ms more below land on the 250 ms period, so the pair shows that the second
  // read is neither early nor late.
  main.advance(249ms);
  EXPECT_FALSE(poll.isTrackingPrewarming.get());
  main.advance(1ms);
  EXPECT_TRUE(poll.isTrackingPrewarming.get()) << "within 250 ms";
  // A second timer left by the repeated start() would have made this three.
  EXPECT_EQ(reads, 2);
  poll.stop();
  main.advance(5s);
  EXPECT_EQ(reads, 2) << "no reads once the view is gone";
  // The timer itself has to be gone, not just the read it would have led to.
  EXPECT_EQ(main.pendingTimers(), 0u);
}

Selection pickWindow(uint32_t id) { return {Selection::Kind::window, platform::CaptureWindow{id, "w", {}, {}, 0, true}, {}, {}}; }

// `made` records every target the hand-off asks a source for, `loaded` every source it passes on.
// Both callbacks capture this fixture, so it has to stay where it was built. handOff is declared
// last and so is destroyed first, while the executor and the lists its callbacks use still exist.
struct HandOffFixture {
  platform::ManualExecutor main;
  std::shared_ptr<platform::FakeScreenCaptureBackend> backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  std::vector<WindowPickerHandOff::Target> made;
  std::vector<std::shared_ptr<CaptureSlideSource>> loaded;
  bool failToMake = false;
  std::vector<bool> pickingWhenMade;
  std::unique_ptr<WindowPickerHandOff> handOff;
  HandOffFixture() {
    handOff = std::make_unique<WindowPickerHandOff>(
        main,
        [this](const WindowPickerHandOff::Target& target) -> std::shared_ptr<CaptureSlideSource> {
          made.push_back(target);
          // Notes whether the picker still counts as open at the moment of making, which a check
          // after runAll() could not tell.
          pickingWhenMade.push_back(handOff->isPickingWindow.get());
          if (failToMake) {
            return nullptr;
          }
          return std::make_shared<WindowCaptureSlideSource>(target, backend, main);
        },
        [this](std::shared_ptr<CaptureSlideSource> source) { loaded.push_back(std::move(source)); });
  }
};

TEST(WindowPickerHandOff, APickClosesTheSheetFirstThenQueuesItsCapture) {
  HandOffFixture f;
  f.handOff->pickWindow();
  EXPECT_TRUE(f.handOff->isPickingWindow.get());
  const std::vector<platform::CaptureApplication> excluding = {{"lanternfly", "Lanternfly", 1},
                                                               {"lanternfly-camd", "lanternfly-camd", 2}};
  f.handOff->handleSelection({Selection::Kind::display, {}, platform::CaptureDisplay{3, {0, 0, 1920, 1080}}, excluding});
  EXPECT_FALSE(f.handOff->isPickingWindow.get()) << "closed at once";
  EXPECT_TRUE(f.made.empty()) << "the capture work comes after";
  f.main.runAll();
  ASSERT_EQ(f.made.size(), 1u);
  EXPECT_EQ(f.made[0].kind, WindowPickerHandOff::Target::Kind::Display);
  EXPECT_EQ(f.made[0].display.displayID, 3u);
  EXPECT_EQ(f.made[0].excludingApplications, excluding) << "passed on unchanged";
  EXPECT_EQ(f.pickingWhenMade, std::vector<bool>{false});
  ASSERT_EQ(f.loaded.size(), 1u);

  // Cancel changes nothing but the flag.
  f.handOff->pickWindow();
  f.handOff->handleCancel();
  f.main.runAll();
  EXPECT_FALSE(f.handOff->isPickingWindow.get());
  EXPECT_EQ(f.made.size(), 1u);
}

TEST(WindowPickerHandOff, TheLastOfTwoQuickPicksWinsAndAnUnmadeSourceChangesNothing) {
  HandOffFixture f;
  f.handOff->handleSelection(pickWindow(10));
  f.handOff->handleSelection(pickWindow(11));
  // Both picks arrive before the executor runs, so 10 is replaced while it waits and the maker
  // sees 11 alone.
  f.main.runAll();
  ASSERT_EQ(f.made.size(), 1u);
  EXPECT_EQ(f.made[0].window.windowID, 11u);
  EXPECT_EQ(f.loaded.size(), 1u);

  f.failToMake = true;
  f.handOff->handleSelection(pickWindow(12));
  f.main.runAll();
  // The attempt counts even though it gave null: one source from before and this one make two,
  // while `loaded` stays at one.
  EXPECT_EQ(f.made.size(), 2u);
  EXPECT_EQ(f.loaded.size(), 1u) << "nothing queued";

  // Gone before its turn: nothing runs.
  f.failToMake = false;
  f.handOff->handleSelection(pickWindow(13));
  // Pick 13 is still waiting on the executor here. Its work must notice that the hand-off is gone
  // instead of calling into it.
  f.handOff.reset();
  f.main.runAll();
  EXPECT_EQ(f.made.size(), 2u);
}

} // namespace
} // namespace lanternfly
