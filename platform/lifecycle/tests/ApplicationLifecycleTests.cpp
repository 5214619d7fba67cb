/*
 * Exercises the notifier through its tokens: delivery in registration order, an observer that
 * removes itself while running, and a token destroyed after its notifier. Each test builds its own
 * notifier rather than using the shared one, so no observers carry over.
 */
#include "platform/lifecycle/ApplicationLifecycle.h"

#include <vector>

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(ApplicationLifecycle, PostsReachEveryLiveObserverOnThePostingThread) {
  ApplicationLifecycle lifecycle;
  std::vector<std::pair<int, ApplicationEvent>> seen;
  auto first = lifecycle.observe([&](ApplicationEvent e) { seen.emplace_back(1, e); });
  auto second = lifecycle.observe([&](ApplicationEvent e) { seen.emplace_back(2, e); });
  lifecycle.post(ApplicationEvent::DidResignActive);
  // Only the first observer is left for the second post, hence three records in all.
  second.reset();
  lifecycle.post(ApplicationEvent::WillTerminate);
  EXPECT_EQ(seen, (std::vector<std::pair<int, ApplicationEvent>>{{1, ApplicationEvent::DidResignActive},
                                                                 {2, ApplicationEvent::DidResignActive},
                                                                 {1, ApplicationEvent::WillTerminate}}));
}

TEST(ApplicationLifecycle, AnObserverMayDropItsOwnTokenAndTokensMayOutliveTheNotifier) {
  // Declared outside the block so that it is destroyed after the notifier; its reset() then finds
  // the registry's weak pointer expired and skips the list.
  ApplicationLifecycle::Token outliving;
  int calls = 0;
  {
    ApplicationLifecycle lifecycle;
    ApplicationLifecycle::Token self;
    self = lifecycle.observe([&](ApplicationEvent) {
      ++calls;
      // Runs while post() holds this entry's mutex, which is why that mutex must be recursive.
      self.reset();
    });
    lifecycle.post(ApplicationEvent::DidResignActive);
    lifecycle.post(ApplicationEvent::DidResignActive);
    outliving = lifecycle.observe([](ApplicationEvent) {});
  }
  EXPECT_EQ(calls, 1);
  // Says only that the token still holds its entry, not that the notifier exists.
  EXPECT_TRUE(outliving.active());
}
