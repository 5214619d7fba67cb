#include "platform/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsWorkInSubmissionOrderOnItsOwnThread) {
  SerialQueue queue("test.order");
  std::vector<int> seen;
  for (int i = 0; i < 100; ++i) {
    queue.async([&, i] {
      EXPECT_TRUE(queue.isCurrent());
      seen.push_back(i);
    });
  }
  queue.sync([] {});
  ASSERT_EQ(seen.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(seen[i], i);
  EXPECT_FALSE(queue.isCurrent());
}

TEST(SerialQueue, SyncFromQueueRunsInlineAndFromOtherThreadsWaits) {
  SerialQueue queue("test.sync");
  int value = 0;
  queue.sync([&] { queue.sync([&] { value = 1; }); });
  EXPECT_EQ(value, 1);

  std::atomic<int> counter{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) queue.sync([&] { counter.fetch_add(1); });
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter.load(), 200);
}

TEST(SerialQueue, DelayedWorkRunsAfterItsDelayUnlessCancelled) {
  SerialQueue queue("test.after");
  std::promise<std::chrono::steady_clock::time_point> fired;
  auto start = std::chrono::steady_clock::now();
  queue.asyncAfter(20ms, [&] { fired.set_value(std::chrono::steady_clock::now()); });
  std::atomic<bool> cancelledRan{false};
  CancelToken token = queue.asyncAfter(10ms, [&] { cancelledRan = true; });
  token.cancel();
  EXPECT_TRUE(token.isCancelled());
  EXPECT_GE(fired.get_future().get() - start, 20ms);
  queue.sync([] {});
  EXPECT_FALSE(cancelledRan.load());
}

TEST(SerialQueue, RepeatingTimerTicksUntilCancelled) {
  SerialQueue queue("test.repeat");
  std::atomic<int> ticks{0};
  std::promise<void> three;
  CancelToken token = queue.scheduleRepeating(2ms, [&] {
    if (++ticks == 3) three.set_value();
  });
  three.get_future().wait();
  token.cancel();
  queue.sync([] {});
  int after = ticks.load();
  std::this_thread::sleep_for(10ms);
  EXPECT_EQ(ticks.load(), after);
}

TEST(SerialQueue, ADueTimerRunsWhilePostedWorkKeepsComing) {
  SerialQueue queue("test.busy");
  std::atomic<bool> timerRan{false};
  std::atomic<bool> chainRunningThen{false};
  std::atomic<bool> chainRunning{true};
  const auto giveUp = std::chrono::steady_clock::now() + 5s;
  // Work that posts its successor, so the queue is never empty until the
  // timer has run (or the bound passes).
  std::function<void()> step = [&] {
    std::this_thread::sleep_for(1ms);
    if (!timerRan && std::chrono::steady_clock::now() < giveUp) {
      queue.async(step);
    } else {
      chainRunning = false;
    }
  };
  queue.async(step);
  queue.asyncAfter(10ms, [&] {
    chainRunningThen = chainRunning.load();
    timerRan = true;
  });
  while (chainRunning) {
    std::this_thread::sleep_for(1ms);
  }
  queue.sync([] {});
  EXPECT_TRUE(timerRan.load());
  EXPECT_TRUE(chainRunningThen.load()) << "the timer waited for the posted work to run out";
}

TEST(SerialQueue, PostedWorkRunsWhileARepeatingTimerIsAlwaysDue) {
  SerialQueue queue("test.slowtimer");
  // Each tick takes longer than the interval, so the timer is due again the
  // moment it ends: posted work must still get its turn between two ticks.
  std::atomic<int> ticks{0};
  CancelToken token = queue.scheduleRepeating(1ms, [&] {
    ++ticks;
    std::this_thread::sleep_for(3ms);
  }, 0ms);
  while (ticks.load() == 0) {
    std::this_thread::sleep_for(1ms);
  }
  std::promise<int> ranAfter;
  const int postedDuring = ticks.load();
  queue.async([&] { ranAfter.set_value(ticks.load()); });
  auto future = ranAfter.get_future();
  ASSERT_EQ(future.wait_for(5s), std::future_status::ready) << "the posted work never ran";
  token.cancel();
  queue.sync([] {});
  // Posted while tick n ran (or after it), it runs before tick n + 2 starts.
  EXPECT_LE(future.get(), postedDuring + 1);
}

TEST(SerialQueue, ShutdownRunsSubmittedWorkDropsTimersAndRejectsNewWork) {
  std::atomic<int> ran{0};
  std::atomic<bool> timerRan{false};
  auto queue = std::make_unique<SerialQueue>("test.shutdown");
  queue->async([&] { std::this_thread::sleep_for(5ms); ran++; });
  queue->async([&] { ran++; });
  queue->asyncAfter(1h, [&] { timerRan = true; });
  queue->shutdown();
  EXPECT_EQ(ran.load(), 2);
  queue->async([&] { ran++; });
  EXPECT_FALSE(queue->sync([&] { ran++; }));
  EXPECT_TRUE(queue->asyncAfter(0ms, [&] { ran++; }).isCancelled());
  queue.reset();
  EXPECT_EQ(ran.load(), 2);
  EXPECT_FALSE(timerRan.load());
}

TEST(SerialQueue, ShutdownWhileWaitingForATimerIsSafe) {
  SerialQueue queue("test.idle-shutdown");
  queue.asyncAfter(1h, [] {});
  ASSERT_TRUE(queue.sync([] {}));
  std::this_thread::sleep_for(20ms); // let the queue go back to waiting for the timer
  queue.shutdown();
}

TEST(ManualExecutor, RunsPostedWorkIncludingWorkPostedWhileRunning) {
  ManualExecutor main;
  std::vector<int> order;
  main.post([&] {
    order.push_back(1);
    main.post([&] { order.push_back(3); });
  });
  main.post([&] { order.push_back(2); });
  EXPECT_EQ(main.pending(), 2u);
  EXPECT_EQ(main.runAll(), 3u);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ManualExecutor, DelayedAndRepeatingWorkRunAsTheClockAdvances) {
  FakeClock clock(0);
  ManualExecutor main(clock);
  std::vector<std::pair<std::string, int64_t>> ran;
  auto record = [&](std::string what) { return [&, what] { ran.emplace_back(what, clock.nowNanoseconds()); }; };
  main.postAfter(300ms, record("late"));
  main.postAfter(100ms, record("early"));
  auto tick = main.postRepeating(100ms, record("tick"), 50ms);
  auto dropped = main.postAfter(200ms, record("cancelled"));
  dropped.cancel();
  EXPECT_EQ(main.pendingTimers(), 3u);

  EXPECT_EQ(main.runAll(), 0u); // nothing is due at the start
  main.advance(260ms);
  using R = std::vector<std::pair<std::string, int64_t>>;
  EXPECT_EQ(ran, (R{{"tick", 50'000'000}, {"early", 100'000'000}, {"tick", 150'000'000}, {"tick", 250'000'000}}));
  EXPECT_EQ(clock.nowNanoseconds(), 260'000'000);

  tick.cancel();
  ran.clear();
  main.advance(1s);
  EXPECT_EQ(ran, (R{{"late", 300'000'000}}));
  EXPECT_EQ(main.pendingTimers(), 0u);
}

TEST(ManualExecutor, WorkPostedByATimerRunsBeforeTheNextTimer) {
  ManualExecutor main;
  std::vector<int> order;
  main.postAfter(10ms, [&] {
    order.push_back(1);
    main.post([&] { order.push_back(2); });
    main.postAfter(0ms, [&] { order.push_back(3); });
  });
  main.postAfter(20ms, [&] { order.push_back(4); });
  main.advance(20ms);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
}

TEST(ManualExecutor, RepeatingWorkMayCancelItself) {
  ManualExecutor main;
  int count = 0;
  CancelToken token;
  token = main.postRepeating(10ms, [&] {
    if (++count == 3) {
      token.cancel();
    }
  });
  main.advance(1s);
  EXPECT_EQ(count, 3);
}
