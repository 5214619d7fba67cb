/*
 * Checks how the application's analytics layer turns settings into a metrics configuration and its
 * calls into the JSON that is sent. The fixture puts a real StrideMetrics facade on a temporary
 * directory and a recording session in place of the network. A sending test configures, tracks,
 * waits for the pending work, flushes and then reads the recorded bodies. Settings live in memory
 * and outlast a single LanternflyAnalytics object, which lets a second object play a later launch.
 * The event table at the end needs no facade and compares names and properties directly.
 */
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "analytics/tests/RecordingHttpSession.h"
#include "analytics/tests/TempDirectory.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lanternfly;
using lanternfly::testing::RecordingHttpSession;
using lanternfly::testing::TempDirectory;
using nlohmann::json;

namespace {

// Facades are locals of the test bodies, so they are destroyed before the fixture's members; the
// plain pointer to lifecycle in their environment relies on that.
class LanternflyAnalyticsTest : public ::testing::Test {
protected:
  std::unique_ptr<StrideMetrics> makeFacade() {
    StrideMetrics::Environment env;
    // The path is copied into the lambda, so the callback does not refer back to the fixture.
    env.applicationSupport = [dir = tmp.path() / "Lanternfly"] { return dir; };
    env.session = session;
    env.lifecycle = &lifecycle;
    env.output = [](std::string_view) {};
    return StrideMetrics::create(env);
  }
  // Tracking finishes in the background, so the wait must come before the flush or a fresh record
  // could miss it. The result covers all bodies since the session was made, not just this flush,
  // and a body without events adds nothing.
  std::vector<json> sentEvents(StrideMetrics& metrics) {
    metrics.waitForPendingWork();
    metrics.flush();
    std::vector<json> events;
    for (const auto& body : session->bodies())
      for (const auto& e : body.value("events", json::array())) events.push_back(e);
    return events;
  }

  TempDirectory tmp;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  std::shared_ptr<RecordingHttpSession> session = std::make_shared<RecordingHttpSession>();
  platform::ApplicationLifecycle lifecycle;
};

} // namespace

TEST_F(LanternflyAnalyticsTest, ConfigurationComesFromSettingsWithBuiltInDefaults) {
  auto metrics = makeFacade();
  LanternflyAnalytics analytics(settings, *metrics);
  StrideMetricsConfiguration defaults = analytics.configuration();
  EXPECT_EQ(defaults.workspaceID(), LanternflyAnalytics::defaultWorkspaceID);
  EXPECT_EQ(defaults.ingestKey(), LanternflyAnalytics::defaultIngestKey);
  EXPECT_EQ(defaults.ingestKey().size(), 36u);
  EXPECT_EQ(defaults.appName(), "lanternfly");
  EXPECT_EQ(defaults.ingestURL(), "https://metrics.quillmere.studio/api/analytics/ingest");
  EXPECT_EQ(defaults.flushInterval(), 30.0);
  EXPECT_EQ(defaults.maxBatchSize(), 100);
  EXPECT_FALSE(defaults.debugLogging());

  // The same object is asked again, so these values show up only because configuration() reads the
  // settings at each call.
  settings.set(LanternflyAnalytics::workspaceIDKey, "ws");
  settings.set(LanternflyAnalytics::ingestKeyKey, "smk_own");
  // A port is allowed and carried into the URL; only the scheme and the path are added around it.
  settings.set(LanternflyAnalytics::ingestHostKey, "ingest.example:8443");
  StrideMetricsConfiguration own = analytics.configuration();
  EXPECT_EQ(own.workspaceID(), "ws");
  EXPECT_EQ(own.ingestKey(), "smk_own");
  EXPECT_EQ(own.ingestURL(), "https://ingest.example:8443/api/analytics/ingest");
}

TEST_F(LanternflyAnalyticsTest, IngestHostThatIsNotAPlainNameFallsBackToTheDefault) {
  const std::string fallback = "https://metrics.quillmere.studio/api/analytics/ingest";
  // Each entry breaks one rule: empty, path and query, credentials, a port above 65535, a scheme,
  // a colon without a port, a leading hyphen, a space. They are replaced as a whole, not trimmed
  // to a usable part.
  for (const char* host : {"", "evil.example/steal?x=", "user:pw@evil.example", "evil.example:99999",
                           "http://evil.example", "evil.example:", "-x", "a b"}) {
    EXPECT_EQ(LanternflyAnalytics::ingestURL(host), fallback) << host;
  }
  EXPECT_EQ(LanternflyAnalytics::ingestURL("metrics.example"), "https://metrics.example/api/analytics/ingest");
}

TEST_F(LanternflyAnalyticsTest, ConfiguresOnceAndKeepsTheFirstLaunchDate) {
  auto metrics = makeFacade();
  LanternflyAnalytics analytics(settings, *metrics);
  EXPECT_FALSE(analytics.isConfigured());
  analytics.configure();
  EXPECT_TRUE(analytics.isConfigured());
  EXPECT_TRUE(metrics->isConfigured());
  auto firstDate = settings.date(LanternflyAnalytics::firstLaunchDateKey);
  ASSERT_TRUE(firstDate);

  // The changed workspace makes it visible below which configuration the facade ended up with.
  settings.set(LanternflyAnalytics::workspaceIDKey, "changed-later");
  analytics.configure();
  // A new object on the same settings is not configured yet, so its configure() takes effect and
  // picks up the new workspace, while the stored date is found and left as it is.
  LanternflyAnalytics nextLaunch(settings, *metrics);
  nextLaunch.configure(); // a later run: the date stays
  EXPECT_EQ(settings.date(LanternflyAnalytics::firstLaunchDateKey), firstDate);

  // Tracked through the first object, yet sent under the later workspace, because both objects
  // share one facade.
  analytics.trackAppLaunched(true, "6.1.0");
  metrics->waitForPendingWork();
  metrics->flush();
  ASSERT_EQ(session->bodies().size(), 1u);
  EXPECT_EQ(session->bodies()[0]["workspace_id"], "changed-later") << "the later run configured afresh";
}

TEST_F(LanternflyAnalyticsTest, EventsAreSentOnlyWhileConfigured) {
  auto metrics = makeFacade();
  LanternflyAnalytics analytics(settings, *metrics);
  // The facade by itself buffers operations that come before its configuration, so the absence of
  // these two events shows that this layer drops them without passing them on.
  analytics.trackAppLaunched(true, "6.1.0");
  analytics.track(AnalyticsEvents::gestureFired());
  analytics.configure();
  analytics.trackAppLaunched(false, "6.1.0");
  analytics.trackVirtualCameraReleased("E621E1F8-C36C-495A-93FC-0C247A3E6E5F", 1234);
  auto events = sentEvents(*metrics);
  ASSERT_EQ(events.size(), 2u) << "events before configure are not kept";
  EXPECT_EQ(events[0]["event_name"], "app_launched");
  // app_name is not part of what AnalyticsEvents builds, as the table below shows; it is added
  // from the configuration on the way out.
  EXPECT_EQ(events[0]["properties"],
            json({{"is_first_launch", false}, {"os_version", "6.1.0"}, {"app_name", "lanternfly"}}));
  EXPECT_EQ(events[1]["event_name"], "virtual_camera_released");
  EXPECT_EQ(events[1]["properties"], json({{"session_id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                           {"session_duration_ms", 1234},
                                           {"app_name", "lanternfly"}}));
}

TEST(AnalyticsEvents, NamesAndPropertiesOfTheApplicationsEvents) {
  struct Case {
    AnalyticsEvent event;
    const char* name;
    json properties;
  };
  // Some properties differ from the arguments: "PDF" is reported as "pdf" in lower case, and
  // gestureFired takes no argument but still names the pinch gesture. Slide indexes count from 0,
  // so the first of one slide is 0 with a total of 1.
  const std::vector<Case> cases = {
      {AnalyticsEvents::appLaunched(true, "6.1.0"), "app_launched",
       {{"is_first_launch", true}, {"os_version", "6.1.0"}}},
      {AnalyticsEvents::virtualCameraSelected("S"), "virtual_camera_selected", {{"session_id", "S"}}},
      {AnalyticsEvents::virtualCameraReleased("S", 42), "virtual_camera_released",
       {{"session_id", "S"}, {"session_duration_ms", 42}}},
      {AnalyticsEvents::extensionAuthorized(false), "extension_authorized", {{"is_first_time", false}}},
      {AnalyticsEvents::gestureFired(), "gesture_fired", {{"gesture_type", "pinch"}}},
      {AnalyticsEvents::sourceAdded("pdf", 12, false, "PDF"), "source_added",
       {{"source_type", "pdf"}, {"slide_count", 12}, {"is_welcome_deck", false}, {"source_file_extension", "pdf"}}},
      {AnalyticsEvents::slideAdvanced("keyboard", "image", 0, 1), "slide_advanced",
       {{"trigger", "keyboard"}, {"source_type", "image"}, {"current_slide_index", 0}, {"total_slides", 1}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.event.name, c.name);
    // Comparing as JSON checks types as well: a number or flag stored as text would not match.
    EXPECT_EQ(json(c.event.properties), c.properties) << c.name;
  }
}
