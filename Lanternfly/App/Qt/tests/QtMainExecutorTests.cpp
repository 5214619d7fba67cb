// Main-thread work on the Qt event loop: order, delays, repeats and cancels.

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <atomic>
#include <thread>
#include <vector>

#include "Lanternfly/App/Qt/QtMainExecutor.h"
#include "Lanternfly/App/Qt/tests/OffscreenApp.h"

namespace lanternfly::app {
namespace {

using namespace std::chrono_literals;
using testing::offscreenApp;
using testing::processEventsUntil;

// Each test builds its executor after offscreenApp(), queues work, then pumps events with
// processEventsUntil, because the test body occupies the very thread that must run that work.
TEST(QtMainExecutorTest, PostedWorkRunsOnTheGuiThreadInOrderFromAnyThread) {
  offscreenApp();
  QtMainExecutor main;
  std::vector<int> order;
  std::atomic<bool> offThread{false};
  const auto guiThread = std::this_thread::get_id();
  std::thread poster([&] {
    for (int i = 0; i < 100; ++i) {
      main.post([&, i] {
        offThread = offThread || std::this_thread::get_id() != guiThread;
        order.push_back(i);
      });
    }
  });
  // Joining before pumping means all 100 posts are made before the test starts processing events.
  poster.join();
  ASSERT_TRUE(processEventsUntil([&] { return order.size() == 100; }));
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(order[static_cast<size_t>(i)], i);
  }
  EXPECT_FALSE(offThread);
}

TEST(QtMainExecutorTest, DelayedWorkWaitsAndACancelledOneNeverRuns) {
  offscreenApp();
  QtMainExecutor main;
  QElapsedTimer clock;
  clock.start();
  // -1 means "not run yet", so the wait below can test for any value from 0 up.
  qint64 ranAfter = -1;
  bool cancelledRan = false;
  main.postAfter(30ms, [&] { ranAfter = clock.elapsed(); });
  auto token = main.postAfter(10ms, [&] { cancelledRan = true; });
  token.cancel();
  ASSERT_TRUE(processEventsUntil([&] { return ranAfter >= 0; }));
  EXPECT_GE(ranAfter, 30);
  // The predicate is never true, so this keeps pumping for the 30 ms to expose a cancelled
  // callback that still fires.
  processEventsUntil([] { return false; }, 30ms);
  EXPECT_FALSE(cancelledRan);
}

TEST(QtMainExecutorTest, RepeatingWorkRepeatsFromItsFirstDelayUntilCancelled) {
  offscreenApp();
  QtMainExecutor main;
  int runs = 0;
  // Declared first so the callback can capture it by reference; it must be assigned before the
  // third run cancels through it.
  platform::CancelToken token;
  token = main.postRepeating(
      5ms,
      [&] {
        if (++runs == 3) {
          token.cancel(); // from inside its own run
        }
      },
      0ms);
  ASSERT_TRUE(processEventsUntil([&] { return runs >= 3; }));
  // 40 ms leaves room for about eight more 5 ms periods, so a failed cancel would push runs past
  // 3.
  processEventsUntil([] { return false; }, 40ms);
  EXPECT_EQ(runs, 3);
}

} // namespace
} // namespace lanternfly::app
