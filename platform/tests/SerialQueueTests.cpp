#include "platform/SerialQueue.h"

#include <atomic>
#include <chrono>
#include <filesystem>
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

namespace {

size_t threadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
    ++n;
  }
  return n;
}

// Waits (bounded) for the thread count to fall back to `count`.
bool threadsSettleTo(size_t count) {
  const auto giveUp = std::chrono::steady_clock::now() + 10s;
  while (threadCount() > count && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(1ms);
  }
  return threadCount() <= count;
}

// An object that owns a queue, as the queue's users do; says where it died.
struct Owner {
  explicit Owner(std::promise<bool>& died) : died(died) {}
  ~Owner() { died.set_value(queue.isCurrent()); }
  std::promise<bool>& died;
  SerialQueue queue{"test.owner"};
};

} // namespace

TEST(SerialQueue, ReleasedFromItsOwnThreadEndsWithoutBlocking) {
  // Each way a queue's last reference can end on the queue's own thread; the
  // work submitted behind that point still runs.
  using Release = std::function<void(std::shared_ptr<Owner>, std::atomic<int>& after)>;
  const std::pair<const char*, Release> cases[] = {
      {"in work", [](std::shared_ptr<Owner> owner, std::atomic<int>& after) {
         SerialQueue& q = owner->queue;
         auto* slot = new std::shared_ptr<Owner>(std::move(owner));
         q.async([slot] { delete slot; });
         q.async([&after] { after++; });
       }},
      {"as work is destroyed", [](std::shared_ptr<Owner> owner, std::atomic<int>& after) {
         SerialQueue& q = owner->queue;
         q.async([keep = std::move(owner)] {});
         q.async([&after] { after++; });
       }},
      {"as a timer is destroyed", [](std::shared_ptr<Owner> owner, std::atomic<int>& after) {
         SerialQueue& q = owner->queue;
         q.asyncAfter(0ms, [keep = std::move(owner)] {});
         q.async([&after] { after++; });
       }},
      {"as a cancelled timer is dropped", [](std::shared_ptr<Owner> owner, std::atomic<int>& after) {
         SerialQueue& q = owner->queue;
         q.asyncAfter(1ms, [keep = std::move(owner)] {}).cancel();
         q.async([&after] { after++; });
       }},
      {"in a repeating timer", [](std::shared_ptr<Owner> owner, std::atomic<int>& after) {
         SerialQueue& q = owner->queue;
         auto slot = std::make_shared<std::shared_ptr<Owner>>(std::move(owner));
         q.scheduleRepeating(1ms, [slot] { slot->reset(); });
         q.async([&after] { after++; });
       }},
  };
  const size_t before = threadCount();
  for (const auto& [name, release] : cases) {
    std::atomic<int> after{0};
    for (int i = 0; i < 100; ++i) {
      std::promise<bool> died;
      auto future = died.get_future();
      auto owner = std::make_shared<Owner>(died);
      // Holds the queue until everything is submitted. It must be running
      // first: a due timer takes its turn before waiting posted work, and
      // could otherwise release the queue before the rest is submitted.
      std::promise<void> open, holding;
      owner->queue.async([gate = open.get_future().share(), &holding] {
        holding.set_value();
        gate.wait();
      });
      holding.get_future().wait();
      release(std::move(owner), after);
      open.set_value();
      ASSERT_EQ(future.wait_for(10s), std::future_status::ready) << name << ": the owner was never released";
      EXPECT_TRUE(future.get()) << name << ": released on another thread";
    }
    EXPECT_TRUE(threadsSettleTo(before)) << name << ": " << threadCount() - before << " threads left";
    // The last queue may still be running what was submitted behind the
    // release (a due timer and posted work take turns, so the release can
    // come first): wait for it, boundedly.
    for (int i = 0; i < 1000 && after.load() < 100; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    EXPECT_EQ(after.load(), 100) << name;
  }
}

TEST(SerialQueue, ShutdownFromItsOwnWorkRunsTheRestInline) {
  SerialQueue queue("test.own-shutdown");
  std::vector<int> order;
  // The first item waits until the second is queued: otherwise its shutdown
  // can come first, and the second is then refused, not run inline.
  std::promise<void> bothQueued;
  queue.async([&, queued = bothQueued.get_future().share()] {
    queued.wait();
    order.push_back(1);
    queue.shutdown();
    order.push_back(3);
  });
  queue.async([&] { order.push_back(2); });
  bothQueued.set_value();
  queue.shutdown();
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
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
