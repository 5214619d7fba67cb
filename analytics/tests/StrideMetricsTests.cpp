/*
 * Drives the StrideMetrics facade from configuration to the posted body, with a recording session
 * as the network and a temporary directory as the queue. Operations go through track, identify or
 * reset, waitForPendingWork lets them reach the disk, and a flush sends one batch; the tests then
 * compare bodies, queued files and log lines. Callbacks in the environment capture the fixture, so
 * it has to outlive the facades. Retry pauses return at once except in the quitting test, which
 * replaces the pause to hold a flush in its wait.
 */
#include "analytics/StrideMetrics.h"
#include "analytics/StrideMetricsRecords.h"
#include "analytics/tests/RecordingHttpSession.h"
#include "analytics/tests/TempDirectory.h"

#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lanternfly;
using lanternfly::testing::RecordingHttpSession;
using lanternfly::testing::TempDirectory;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using nlohmann::json;
namespace fs = std::filesystem;

namespace {

// Used both by config() and by the search through the log lines, which only proves something if
// the texts are identical.
constexpr const char* kKey = "smk_Facade0Test1Key2With3A-Hyphen456";

class StrideMetricsTest : public ::testing::Test {
protected:
  StrideMetrics::Environment environment() {
    StrideMetrics::Environment env;
    env.applicationSupport = [this] {
      // Throwing here makes a later configure fail on demand; tests switch supportFails on after a
      // first facade is set up.
      if (supportFails) throw std::runtime_error("no home");
      return tmp.path() / "Lanternfly";
    };
    env.session = session;
    env.lifecycle = &lifecycle;
    env.output = [this](std::string_view line) {
      // The facade also works in the background, so a line may arrive while the test reads the
      // list.
      std::lock_guard lock(linesMutex);
      lines.emplace_back(line);
    };
    env.pause = [](std::chrono::duration<double>, std::stop_token) {};
    env.appVersion = "1.4.2 (57)";
    return env;
  }
  // Interval 0 means no periodic loop, so by default records leave only through flushes a test
  // triggers and the request counts stay predictable.
  static StrideMetricsConfiguration config(int64_t maxBatch = 100, double interval = 0, bool debug = true) {
    return {"0b7c2a4e-5d1f-4c3a-9e8b-2f6d1a0c9e7b", kKey, "lanternfly", "https://ingest.invalid/api/analytics/ingest",
            interval, maxBatch, debug};
  }
  std::vector<std::string> loggedLines() {
    std::lock_guard lock(linesMutex);
    return lines;
  }
  // Does not wait or flush; it gathers what has been posted so far, resends included.
  std::vector<json> sentEvents() {
    std::vector<json> events;
    for (const auto& body : session->bodies())
      for (const auto& e : body.value("events", json::array())) events.push_back(e);
    return events;
  }
  fs::path eventsDir() const { return tmp.path() / "Lanternfly" / "StrideMetrics" / "events"; }
  // One file stands for one queued record. The iterator throws if the directory does not exist, so
  // this needs a facade that has been configured successfully.
  size_t queuedFiles() const {
    return static_cast<size_t>(std::distance(fs::directory_iterator(eventsDir()), fs::directory_iterator()));
  }

  TempDirectory tmp;
  std::shared_ptr<RecordingHttpSession> session = std::make_shared<RecordingHttpSession>();
  platform::ApplicationLifecycle lifecycle;
  std::mutex linesMutex;
  std::vector<std::string> lines;
  bool supportFails = false;
};

} // namespace

TEST_F(StrideMetricsTest, EventRecordCarriesIdentityContextAndTheCallersProperties) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  // Taken just before the first track, as the lower bound for its timestamp.
  auto before = std::chrono::system_clock::now();
  metrics->track("app_launched", {{"is_first_launch", true}, {"os_version", "6.1.0"}});
  metrics->track("own_name", {{"app_name", "custom"}});
  metrics->track("bare");
  metrics->waitForPendingWork();
  metrics->flush();

  ASSERT_EQ(session->requests().size(), 1u);
  const HttpRequest request = session->requests()[0];
  EXPECT_EQ(request.url, "https://ingest.invalid/api/analytics/ingest");
  json body = json::parse(request.body);
  EXPECT_EQ(body["workspace_id"], "0b7c2a4e-5d1f-4c3a-9e8b-2f6d1a0c9e7b");
  EXPECT_FALSE(body.contains("traits"));
  ASSERT_EQ(body["events"].size(), 3u);
  const json& e = body["events"][0];
  EXPECT_FALSE(e.contains("_kind"));
  EXPECT_FALSE(e.contains("user_id"));
  EXPECT_EQ(e["sequence"], 0);
  EXPECT_EQ(e["event_name"], "app_launched");
  // app_name is filled in only where the caller gave none: the second event below keeps "custom",
  // and the bare third one gets the configured name.
  EXPECT_EQ(e["properties"], json({{"is_first_launch", true}, {"os_version", "6.1.0"}, {"app_name", "lanternfly"}}));
  EXPECT_EQ(e["platform"], "linux");
  EXPECT_EQ(e["app_version"], "1.4.2 (57)");
  EXPECT_TRUE(e["device_info"]["locale"].is_string());
  EXPECT_TRUE(e["device_info"]["timezone"].is_string());
  EXPECT_THAT(e["client_timestamp"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z"));
  // The first 19 characters are date and time down to the second, at fixed width, so comparing
  // text compares time. Cutting the fraction keeps the bound at or below the event's own stamp.
  EXPECT_GE(e["client_timestamp"].get<std::string>(), StrideMetricsRecords::internetDateTime(before).substr(0, 19));
  EXPECT_EQ(e["client_id"], body["events"][1]["client_id"]);
  EXPECT_TRUE(e["anonymous_id"].is_string());
  EXPECT_EQ(body["events"][1]["properties"], json({{"app_name", "custom"}}));
  EXPECT_EQ(body["events"][2]["properties"], json({{"app_name", "lanternfly"}}));
  // Files are removed once their batch is accepted, which is why the second flush below has
  // nothing to send.
  EXPECT_EQ(queuedFiles(), 0u);

  metrics->flush();
  EXPECT_EQ(session->requests().size(), 1u) << "an empty queue sends nothing";
}

TEST_F(StrideMetricsTest, OperationsBeforeConfigureWaitUpTo200AndRunInOrderAfterwards) {
  auto metrics = StrideMetrics::create(environment());
  // The buffer holds 200 operations: values 0 to 199 stay, 200 to 249 are dropped.
  for (int i = 0; i < 250; ++i) metrics->track("early", {{"i", i}});
  metrics->waitForPendingWork();
  EXPECT_THAT(loggedLines(), IsEmpty()) << "nothing is written without a configuration";
  EXPECT_FALSE(metrics->isConfigured());
  metrics->flush();
  EXPECT_THAT(session->requests(), IsEmpty());

  metrics->configure(config(/*maxBatch=*/100));
  for (int i = 250; i < 300; ++i) metrics->track("late", {{"i", i}});
  metrics->waitForPendingWork();
  // 200 buffered events plus the 50 tracked after configure.
  EXPECT_EQ(queuedFiles(), 250u);
  // A flush sends at most one batch of 100, so the four calls send 100, 100, 50 and nothing.
  for (int flush = 0; flush < 4; ++flush) metrics->flush();

  auto bodies = session->bodies();
  ASSERT_EQ(bodies.size(), 3u);
  EXPECT_EQ(bodies[0]["events"].size(), 100u);
  EXPECT_EQ(bodies[1]["events"].size(), 100u);
  EXPECT_EQ(bodies[2]["events"].size(), 50u);
  auto events = sentEvents();
  for (size_t n = 0; n < events.size(); ++n) {
    EXPECT_EQ(events[n]["sequence"], static_cast<int64_t>(n));
    // Dropped events use no number: sequence 199 carries i 199, and sequence 200 carries i 250,
    // the first one tracked after configure.
    EXPECT_EQ(events[n]["properties"]["i"], n < 200 ? static_cast<int>(n) : static_cast<int>(n) + 50);
  }
}

TEST_F(StrideMetricsTest, FailedConfigureKeepsEarlierStateAndLogsOnlyUnderAConfiguration) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  supportFails = true;
  metrics->configure(config()); // fails: stays configured with the first components
  EXPECT_TRUE(metrics->isConfigured());
  EXPECT_THAT(loggedLines().back(),
              "[StrideMetrics] configure failed: cannot resolve Application Support: no home");

  auto unconfigured = StrideMetrics::create(environment());
  // supportFails is still set, so this facade never gets a configuration.
  unconfigured->configure(config());
  EXPECT_FALSE(unconfigured->isConfigured());
  // One more than the buffer holds, so the overflow path runs as well.
  for (int i = 0; i < 201; ++i) unconfigured->track("e");
  unconfigured->waitForPendingWork();
  auto logged = loggedLines();
  // Both facades write into the same list, so the single match is the line of the first one.
  EXPECT_EQ(std::count(logged.begin(), logged.end(),
                       "[StrideMetrics] configure failed: cannot resolve Application Support: no home"),
            1)
      << "a first configure that fails writes nothing, nor does the full buffer";
}

TEST_F(StrideMetricsTest, ValueJsonCannotCarryDropsTheEventAndUsesItsNumber) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  metrics->track("first");
  // JSON has no form for infinity. The event has already taken number 1 when it is refused, so the
  // ones sent carry 0 and 2 and the gap remains visible.
  metrics->track("broken", {{"ratio", std::numeric_limits<double>::infinity()}});
  metrics->track("third");
  metrics->waitForPendingWork();
  metrics->flush();
  auto events = sentEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["sequence"], 0);
  EXPECT_EQ(events[1]["sequence"], 2);
  EXPECT_THAT(loggedLines(), ::testing::Contains("[StrideMetrics] dropping event 'broken': non-serializable properties"));
}

TEST_F(StrideMetricsTest, UnfinishedBatchIsSentAgainByTheNextFlush) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  metrics->track("a");
  metrics->track("b");
  metrics->waitForPendingWork();
  // Two failures for the first flush: its attempt and one retry. The script is then empty, so the
  // next flush gets a 200.
  session->script({500, 503});
  metrics->flush();
  EXPECT_EQ(queuedFiles(), 2u);
  metrics->flush();
  auto bodies = session->bodies();
  ASSERT_EQ(bodies.size(), 3u);
  // The resend must match the first attempt completely, numbers and timestamps included, since the
  // records come from the queue and are not built again.
  EXPECT_EQ(bodies[0], bodies[2]);
  EXPECT_EQ(queuedFiles(), 0u);
}

TEST_F(StrideMetricsTest, IdentifyAndResetShapeLaterRecordsOnly) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  metrics->identify("user-7", {{"plan", "pro"}, {"app_name", "mine"}});
  metrics->waitForPendingWork();
  metrics->flush();
  json traitsOnly = session->bodies().at(0);
  // With no events the key is left out rather than sent as an empty array, which is why sentEvents
  // reads it with a default.
  EXPECT_FALSE(traitsOnly.contains("events"));
  ASSERT_EQ(traitsOnly["traits"].size(), 1u);
  // Refers into traitsOnly, a copy of the body, so it stays valid while the session records more
  // requests.
  const json& t = traitsOnly["traits"][0];
  EXPECT_EQ(t["user_id"], "user-7");
  // app_version is added to the traits, while the caller's app_name passes through unchanged.
  EXPECT_EQ(t["traits"], json({{"plan", "pro"}, {"app_name", "mine"}, {"app_version", "1.4.2 (57)"}}));
  EXPECT_EQ(t.size(), 3u) << "only user_id, anonymous_id and traits reach the body";

  // Both events go out in the same flush after the reset, yet each keeps the identity that held
  // when it was tracked.
  metrics->track("with_user");
  metrics->reset();
  metrics->track("after_reset");
  metrics->waitForPendingWork();
  metrics->flush();
  auto events = sentEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["user_id"], "user-7");
  EXPECT_EQ(events[0]["anonymous_id"], t["anonymous_id"]);
  EXPECT_FALSE(events[1].contains("user_id"));
  EXPECT_NE(events[1]["anonymous_id"], t["anonymous_id"]);
  // identify took 0, with_user 1 and after_reset 2; reset itself takes none.
  EXPECT_EQ(events[1]["sequence"], 2) << "the traits record took number 0";
}

TEST_F(StrideMetricsTest, NoBatchSizeMeansNothingIsEverSent) {
  // Both rounds use the same directory, so the two files at the end are one from each facade; the
  // second leaves the first one's record in place.
  for (int64_t size : {int64_t{0}, int64_t{-5}}) {
    auto metrics = StrideMetrics::create(environment());
    metrics->configure(config(size));
    metrics->track("kept");
    metrics->waitForPendingWork();
    metrics->flush();
  }
  EXPECT_THAT(session->requests(), IsEmpty());
  EXPECT_EQ(queuedFiles(), 2u);
}

TEST_F(StrideMetricsTest, PeriodicAndLifecycleFlushesSendWithoutBeingAsked) {
  auto metrics = StrideMetrics::create(environment());
  // The interval is in seconds: 0.02 flushes about every 20 ms.
  metrics->configure(config(100, /*interval=*/0.02));
  metrics->track("periodic");
  metrics->waitForPendingWork();
  // Polling ends as soon as a request appears; the deadline turns a missing flush into a failed
  // expectation instead of a hang.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (session->requests().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(sentEvents().size(), 1u);

  metrics->configure(config(100, /*interval=*/0)); // no loop any more
  metrics->track("on resign");
  metrics->waitForPendingWork();
  // Two events in a row can start flushes that overlap while the same record is still queued.
  lifecycle.post(platform::ApplicationEvent::DidResignActive);
  lifecycle.post(platform::ApplicationEvent::DidResignActive);
  // This flush is requested after both posts. Whichever of them sends the record, the total must
  // be 2: "periodic" and "on resign".
  metrics->flushAsync().wait();
  auto events = sentEvents();
  ASSERT_EQ(events.size(), 2u) << "two flushes at once never send one record twice";
  EXPECT_EQ(events[1]["event_name"], "on resign");
}

TEST_F(StrideMetricsTest, NoLineEverCarriesTheIngestKey) {
  auto metrics = StrideMetrics::create(environment());
  metrics->configure(config());
  // NaN cannot be written as JSON, so this adds the dropped-event line; "y" stays queued for the
  // failing flushes.
  metrics->track("x", {{"v", std::nan("")}});
  metrics->track("y");
  metrics->waitForPendingWork();
  // Failures on both flushes make the error paths log too, so their lines are part of the search.
  session->script({500, 500, 404});
  metrics->flush();
  metrics->flush();
  // Guards the loop below, which would pass on an empty log.
  ASSERT_GE(loggedLines().size(), 4u);
  EXPECT_THAT(loggedLines()[0],
              HasSubstr("configured for app=lanternfly workspace=0b7c2a4e-5d1f-4c3a-9e8b-"
                        "2f6d1a0c9e7b endpoint=https://ingest.invalid/api/analytics/ingest"));
  for (const auto& line : loggedLines())
    EXPECT_THAT(line, ::testing::Not(HasSubstr(kKey)));
}

// Quitting offline: the quit's flush tries once and does not wait to retry,
// a flush already waiting to retry stops waiting, and every record stays
// queued for the next run.
TEST_F(StrideMetricsTest, AFlushBeforeExitTriesOnceAndEndsAWaitingRetry) {
  // Declared before metrics and so destroyed after it; the pause callback refers to these locals
  // and may run on another thread.
  std::mutex pausesMutex;
  std::vector<double> pauses;
  std::promise<void> pausing;
  auto env = environment();
  env.pause = [&](std::chrono::duration<double> seconds, std::stop_token stop) {
    {
      std::lock_guard lock(pausesMutex);
      pauses.push_back(seconds.count());
      // A promise can be set only once and throws on a second try, so only the first pause
      // signals. Later ones still show up in the list.
      if (pauses.size() == 1)
        pausing.set_value();
    }
    // Runs after the lock is released, so the test can read pauses meanwhile. 30 seconds is longer
    // than the 10 second limits below, so the test passes only if the stop token ends the wait.
    Transport::sleepUnlessStopped(std::chrono::seconds(30), stop);
  };
  auto metrics = StrideMetrics::create(env);
  metrics->configure(config());
  metrics->track("a");
  metrics->track("b");
  metrics->waitForPendingWork();
  // Two attempts are expected; the third status makes an unwanted retry fail too instead of
  // emptying the queue.
  session->script({503, 503, 503});

  auto waitingToRetry = metrics->flushAsync();
  // Quitting earlier could overtake the first attempt, and the case of a flush already waiting to
  // retry would not be tested.
  ASSERT_EQ(pausing.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  auto quit = metrics->flushBeforeExit();
  ASSERT_EQ(quit.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // A zero timeout only looks: the earlier flush must already have ended by the time the quit's
  // flush is done.
  EXPECT_EQ(waitingToRetry.wait_for(std::chrono::seconds(0)), std::future_status::ready);

  EXPECT_EQ(session->requests().size(), 2u) << "one attempt each, no retry";
  {
    std::lock_guard lock(pausesMutex);
    EXPECT_EQ(pauses, std::vector<double>{0.5}) << "only the flush before the quit began a wait";
  }
  // Neither attempt was accepted, so both records remain on disk.
  EXPECT_EQ(queuedFiles(), 2u);
}
