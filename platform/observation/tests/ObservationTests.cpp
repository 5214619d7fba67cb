/*
 * Checks when observers are called and when the calls stop, first on single values, then on
 * observer lists, then on a registrar. The Observable tests compare what set() returns with the
 * calls received. The ObserverList tests set cancel() against a callback still running and against
 * a list already destroyed. The registrar tests drive a small model whose accessors report the
 * field they touch by name.
 */
#include "platform/observation/ObservationRegistrar.h"
#include "platform/observation/Observable.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(Observable, NotifiesOnlyOnARealChange) {
  Observable<int> value(1);
  std::vector<int> seen;
  auto sub = value.observe([&](const int& v) { seen.push_back(v); });
  EXPECT_FALSE(value.set(1));
  EXPECT_TRUE(value.set(2));
  EXPECT_FALSE(value.set(2));
  EXPECT_TRUE(value.set(3));
  EXPECT_EQ(seen, (std::vector<int>{2, 3}));
  EXPECT_EQ(value.get(), 3);
  sub.cancel();
  value.set(4);
  EXPECT_EQ(seen.size(), 2u);
}

// NaN compares unequal even to itself, so setting NAN over NAN is a change both times, giving two
// calls.
TEST(Observable, NaNAlwaysCountsAsAChange) {
  Observable<float> value(NAN);
  int calls = 0;
  auto sub = value.observe([&](const float&) { ++calls; });
  EXPECT_TRUE(value.set(NAN));
  EXPECT_TRUE(value.set(NAN));
  EXPECT_EQ(calls, 2);
}

TEST(Observable, CallbackMayEndItsOwnSubscriptionAndSetTheValue) {
  Observable<int> value(0);
  // Declared before observe() so that the callback can capture it by reference and cancel it from
  // inside.
  Subscription sub;
  int calls = 0;
  sub = value.observe([&](const int& v) {
    ++calls;
    sub.cancel();
    value.set(v + 1); // re-entrant set from the callback must not deadlock
  });
  // The observer gets 1, cancels itself, then sets 2. No subscription is left by then, so calls
  // stays at 1 while the value ends at 2.
  value.set(1);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(value.get(), 2);
}

TEST(ObserverList, CancelWaitsForACallInProgressOnAnotherThread) {
  ObserverList<int> list;
  std::promise<void> entered;
  std::promise<void> release;
  auto releaseFuture = release.get_future().share();
  std::atomic<bool> callbackFinished{false};
  auto sub = list.add([&](const int&) {
    entered.set_value();
    releaseFuture.wait();
    callbackFinished = true;
  });
  std::thread notifier([&] { list.notify(1); });
  // The callback must be running before cancel() below; otherwise cancel() could remove the
  // observer first and callbackFinished would stay false.
  entered.get_future().wait();
  // A third thread has to release the callback, since this one is blocked in cancel(). The 20 ms
  // delay lets a cancel() that wrongly returns early see callbackFinished still false.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    release.set_value();
  });
  sub.cancel();
  EXPECT_TRUE(callbackFinished);
  notifier.join();
  releaser.join();
  list.notify(2); // no call after cancel
  EXPECT_EQ(list.size(), 0u);
}

TEST(ObserverList, SubscriptionMayOutliveTheList) {
  Subscription sub;
  {
    ObserverList<int> list;
    sub = list.add([](const int&) {});
  }
  sub.cancel();
  EXPECT_FALSE(sub.isActive());
}

namespace {
struct Model {
  ObservationRegistrar registrar;
  int a = 0, b = 0;
  int readA() const {
    registrar.access("a");
    return a;
  }
  void setB(int v) {
    registrar.willChange("b");
    b = v;
    registrar.didChange("b");
  }
  void setA(int v) {
    registrar.willChange("a");
    a = v;
    registrar.didChange("a");
  }
};
} // namespace

TEST(ObservationRegistrar, ReportsPairsInOrder) {
  Model m;
  std::vector<std::string> events;
  auto sub = m.registrar.observe([&](ObservationPhase p, std::string_view f) {
    events.push_back(std::string(p == ObservationPhase::WillChange ? "will:" : "did:") + std::string(f));
  });
  m.setA(1);
  m.setB(2);
  EXPECT_EQ(events, (std::vector<std::string>{"will:a", "did:a", "will:b", "did:b"}));
}

TEST(ObservationRegistrar, TrackingFiresOnceForFieldsThatWereRead) {
  Model m;
  int fired = 0;
  auto tracking = trackObservations([&] { (void)m.readA(); }, [&] { ++fired; });
  m.setB(5); // not read: no call
  EXPECT_EQ(fired, 0);
  m.setA(1);
  m.setA(2); // once only
  EXPECT_EQ(fired, 1);

  int firedAfterCancel = 0;
  auto cancelled = trackObservations([&] { (void)m.readA(); }, [&] { ++firedAfterCancel; });
  cancelled.cancel();
  m.setA(3);
  EXPECT_EQ(firedAfterCancel, 0);

  // Reads outside any tracking scope are not tracked.
  (void)m.readA();
  int outside = 0;
  // The scope reads nothing, so the read of "a" just before it must not be credited to this
  // tracking.
  auto empty = trackObservations([] {}, [&] { ++outside; });
  m.setA(4);
  EXPECT_EQ(outside, 0);
}
