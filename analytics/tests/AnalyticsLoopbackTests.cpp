// The facade and the wrapper's time-bounded flush against a real HTTP server
// on 127.0.0.1.
#include "analytics/CurlHttpSession.h"
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "analytics/tests/LoopbackHttpServer.h"
#include "analytics/tests/TempDirectory.h"

#include <chrono>
#include <set>

#include <gtest/gtest.h>

using namespace lanternfly;
using lanternfly::testing::LoopbackHttpServer;
using lanternfly::testing::TempDirectory;
using Clock = std::chrono::steady_clock;

namespace {

// A facade wired to a loopback server, with its files in a temporary directory. The lifecycle is
// declared before the facade, which is handed a pointer to it: members are destroyed in reverse
// order, so the lifecycle outlives its user.
struct LoopbackFacade {
  platform::ApplicationLifecycle lifecycle;
  std::unique_ptr<StrideMetrics> metrics;

  LoopbackFacade(const TempDirectory& tmp, const LoopbackHttpServer& server) {
    StrideMetrics::Environment env;
    // Two facades built on the same TempDirectory get the same folder, which is how the overlap
    // test puts two instances on one queue.
    env.applicationSupport = [dir = tmp.path() / "Lanternfly"] { return dir; };
    env.session =
        std::make_shared<CurlHttpSession>(CurlHttpSession::Options{.allowPlainHttpToLoopbackForTesting = true});
    env.lifecycle = &lifecycle;
    env.output = [](std::string_view) {};
    metrics = StrideMetrics::create(env);
    // An interval of 0 turns the automatic flush off, so no timer adds requests to those a test
    // counts.
    metrics->configure({"w", "smk_key", "lanternfly", server.url(), 0, 100, true});
  }
};

// Collects the sequence numbers from the request bodies and fails the calling test on a number
// seen before. insert() reports a duplicate through `second`, so a record sent twice shows up
// although the set itself would swallow it. A body without "events" counts as an empty list.
std::set<int64_t> sequencesReceived(const LoopbackHttpServer& server) {
  std::set<int64_t> sequences;
  for (const auto& request : server.requests()) {
    for (const auto& event : nlohmann::json::parse(request.body).value("events", nlohmann::json::array())) {
      EXPECT_TRUE(sequences.insert(event["sequence"].get<int64_t>()).second) << "sent twice: " << event;
    }
  }
  return sequences;
}

} // namespace

// The server's 30 s delay is far longer than the 0.3 s limit, so a prompt return can only come
// from the time bound.
TEST(AnalyticsLoopback, TimeBoundedFlushReturnsOnTimeWhileTheServerHangs) {
  TempDirectory tmp;
  LoopbackHttpServer server;
  server.setFallback({200, "", {}, std::chrono::seconds(30)});
  LoopbackFacade facade(tmp, server);
  facade.metrics->track("before_relaunch");
  facade.metrics->waitForPendingWork();

  auto start = Clock::now();
  LanternflyAnalytics::flushBlocking(*facade.metrics, 0.3);
  auto waited = Clock::now() - start;
  // The lower bound, with 10 ms of slack, shows that the call did wait for the flush; the upper
  // one is loose enough for a slow machine yet well below the server's 30 s.
  EXPECT_GE(waited, std::chrono::milliseconds(290));
  EXPECT_LT(waited, std::chrono::seconds(3));
  EXPECT_TRUE(server.waitForRequests(1, std::chrono::seconds(5)));

  start = Clock::now();
  facade.metrics.reset(); // ends the hanging flush instead of waiting for it
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
}

// The relaunch overlap: the old and the new instance flush the same queue at
// once, and no record reaches the endpoint twice.
TEST(AnalyticsLoopback, TwoInstancesOnOneQueueNeverSendARecordTwice) {
  TempDirectory tmp;
  LoopbackHttpServer server(64);
  // The 20 ms delay keeps requests in flight long enough for flushes of the two instances to
  // overlap.
  server.setFallback({200, "", {}, std::chrono::milliseconds(20)});
  LoopbackFacade oldInstance(tmp, server);
  LoopbackFacade newInstance(tmp, server);
  for (int i = 0; i < 30; ++i) {
    (i % 2 ? oldInstance : newInstance).metrics->track("e", {{"i", i}});
  }
  oldInstance.metrics->waitForPendingWork();
  newInstance.metrics->waitForPendingWork();
  // The batch limit falls from 100 to 4, so the 30 records need at least 8 requests instead of
  // fitting into one.
  oldInstance.metrics->configure({"w", "smk_key", "lanternfly", server.url(), 0, 4, true});
  newInstance.metrics->configure({"w", "smk_key", "lanternfly", server.url(), 0, 4, true});

  std::vector<std::shared_future<void>> flushes;
  for (int round = 0; round < 12; ++round) {
    flushes.push_back(oldInstance.metrics->flushAsync());
    flushes.push_back(newInstance.metrics->flushAsync());
  }
  for (auto& f : flushes) f.wait();
  // Even at one batch per flush, eight flushes of up to four records cover 32, more than the 30
  // queued.
  for (int drain = 0; drain < 8; ++drain) oldInstance.metrics->flush(); // whatever the overlap left
  std::set<int64_t> sequences = sequencesReceived(server);
  EXPECT_EQ(sequences.size(), 30u);
  // The set is sorted, so rbegin() is the highest number. Thirty distinct numbers counted from 0
  // with 29 as the highest leave no gap and no repeat.
  EXPECT_EQ(*sequences.rbegin(), 29) << "the two instances numbered their records without reuse";
}

// The quit path: a flush hanging on the network is cancelled and joined, and
// nothing is sent after stop.
TEST(AnalyticsLoopback, StopCancelsAHangingFlushAndSendsNothingAfterwards) {
  TempDirectory tmp;
  LoopbackHttpServer server;
  server.setFallback({200, "", {}, std::chrono::seconds(30)});
  LoopbackFacade facade(tmp, server);
  facade.metrics->track("before_quit");
  facade.metrics->waitForPendingWork();
  auto hanging = facade.metrics->flushAsync();
  // The request must be under way before stop(); otherwise there would be no hanging flush to
  // cancel and the timing below would prove nothing.
  ASSERT_TRUE(server.waitForRequests(1, std::chrono::seconds(10)));

  auto start = Clock::now();
  facade.metrics->stop();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // A wait of zero only asks for the present state: the flush must have ended by the time stop()
  // returned, not shortly after.
  EXPECT_EQ(hanging.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  facade.metrics->track("after_quit");
  auto later = facade.metrics->flushAsync();
  EXPECT_EQ(later.wait_for(std::chrono::seconds(0)), std::future_status::ready);
  facade.metrics->stop(); // idempotent
  // The one request is the cancelled flush; neither "after_quit" nor the second stop() added
  // another.
  EXPECT_EQ(server.requestCount(), 1u);
}

// One byte decides: with a limit equal to the body's 102,400 bytes the whole body comes back, with
// 102,399 the result is an error and no response.
TEST(AnalyticsLoopback, GetKeepsTheWholeBodyUpToItsLimit) {
  LoopbackHttpServer server;
  CurlHttpSession session(CurlHttpSession::Options{.allowPlainHttpToLoopbackForTesting = true});
  const std::string body(100 * 1024, 'x'); // beyond what a POST's answer keeps
  server.script({{200, body}, {200, body}});
  // The request carries a body on purpose; the loop at the end checks that a GET leaves it out.
  HttpRequest request{server.url("/manifest.json"), {{"User-Agent", "test"}}, "ignored", std::chrono::seconds(10)};
  request.maxBodyBytes = body.size();
  auto fits = session.get(request, {});
  ASSERT_TRUE(fits.response) << fits.error;
  EXPECT_EQ(fits.response->body, body);
  request.maxBodyBytes = body.size() - 1;
  auto tooBig = session.get(request, {});
  EXPECT_FALSE(tooBig.response);
  EXPECT_NE(tooBig.error.find("larger than"), std::string::npos) << tooBig.error;
  ASSERT_TRUE(server.waitForRequests(2, std::chrono::seconds(5)));
  for (const auto& r : server.requests()) {
    EXPECT_EQ(r.method, "GET");
    EXPECT_TRUE(r.body.empty());
  }
}
