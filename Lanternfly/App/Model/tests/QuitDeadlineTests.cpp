// The bound on a whole quit: the watcher ends the process (here: records)
// once the limit passes, and never after a disarm.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>

#include "Lanternfly/App/Model/QuitDeadline.h"

namespace lanternfly::app {
namespace {

using namespace std::chrono_literals;

TEST(QuitDeadline, ExpiresOnceTheLimitPassesAndASecondArmKeepsTheFirst) {
  std::promise<void> expired;
  std::atomic<int> calls{0};
  QuitDeadline deadline([&] {
    if (++calls == 1) {
      expired.set_value();
    }
  });
  EXPECT_FALSE(deadline.isArmed());
  deadline.arm(0ms);
  deadline.arm(1h); // does not push the limit out
  ASSERT_EQ(expired.get_future().wait_for(60s), std::future_status::ready) << "the watcher never expired";
  deadline.disarm();
  EXPECT_EQ(calls.load(), 1);
}

TEST(QuitDeadline, ADisarmedOrNeverArmedDeadlineNeverExpires) {
  std::atomic<int> calls{0};
  {
    QuitDeadline deadline([&] { ++calls; });
    deadline.arm(1h);
    EXPECT_TRUE(deadline.isArmed());
    deadline.disarm(); // returns at once, the watcher joined
    EXPECT_FALSE(deadline.isArmed());
    deadline.arm(0ms); // after a disarm nothing starts again
    EXPECT_FALSE(deadline.isArmed());
  }
  { QuitDeadline unused([&] { ++calls; }); }
  EXPECT_EQ(calls.load(), 0);
}

} // namespace
} // namespace lanternfly::app
