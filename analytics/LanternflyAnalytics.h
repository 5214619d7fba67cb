#pragma once
// Connects the application to the analytics facade: configures it once at
// launch from the application's settings, records the first-launch date,
// sends the application's events while configured, and offers the two flush
// forms the application needs (a flush to await, and one bounded in time
// before the process exits).
//
// Confined to the main thread, except flushBlocking(), which blocks whichever
// thread calls it while the flush runs on a task of the facade (so the flush
// never needs the main thread).

#include <cstdint>
#include <future>
#include <string>
#include <string_view>

#include "analytics/AnalyticsEvents.h"
#include "analytics/StrideMetricsConfiguration.h"

namespace lanternfly {

namespace platform {
class Settings;
}
class StrideMetrics;

class LanternflyAnalytics final {
public:
  // Written once, by the first configure() that finds it absent.
  static constexpr std::string_view firstLaunchDateKey = "studio.quillmere.Lanternfly.analytics.firstLaunchDate";
  // Where the analytics go; each read at configure(), its default when unset
  // or not a string.
  static constexpr std::string_view workspaceIDKey = "studio.quillmere.Lanternfly.analytics.workspaceID";
  static constexpr std::string_view ingestKeyKey = "studio.quillmere.Lanternfly.analytics.ingestKey";
  static constexpr std::string_view ingestHostKey = "studio.quillmere.Lanternfly.analytics.ingestHost";
  static constexpr std::string_view defaultWorkspaceID = "6d10d461-58e2-4e1d-86ad-c6b040db4057";
  static constexpr std::string_view defaultIngestKey = "smk_7Qm2Vx9Lc4Rt8HnA-Kp3Wz6Bd1Fy5Js0";
  static constexpr std::string_view defaultIngestHost = "metrics.quillmere.studio";
  static constexpr std::string_view ingestPath = "/api/analytics/ingest";

  // The application's wrapper over Settings::shared() and StrideMetrics::shared().
  static LanternflyAnalytics& shared();
  LanternflyAnalytics(platform::Settings& settings, StrideMetrics& metrics);
  LanternflyAnalytics(const LanternflyAnalytics&) = delete;
  LanternflyAnalytics& operator=(const LanternflyAnalytics&) = delete;

  // True once configure() has handed the configuration to the facade (also
  // when the facade's own configure failed; events then wait in its buffer).
  bool isConfigured() const { return configured_; }

  // Does nothing after the first call. Stores the first-launch date when
  // absent, builds configuration() and configures the facade with it.
  void configure();

  // The configuration built from the settings: "lanternfly", a flush every
  // 30 s, 100 records a request, no diagnostic lines.
  StrideMetricsConfiguration configuration() const;
  // "https://<host>/api/analytics/ingest"; a host that is not a plain name
  // with an optional port falls back to the default host.
  static std::string ingestURL(std::string_view host);

  // Each sends only while configured; otherwise the event is not kept.
  void trackAppLaunched(bool isFirstLaunch, const std::string& osVersion);
  void trackVirtualCameraReleased(const std::string& sessionID, int64_t durationMS);
  void track(const AnalyticsEvent& event);

  // Sends at most one batch on a task; the future is ready when it ends.
  std::shared_future<void> flush();
  // The same at quit: one attempt, no waiting to retry (StrideMetrics::
  // flushBeforeExit()).
  std::shared_future<void> flushBeforeQuit();
  // Blocks the caller until the shared facade's flush ends or `timeoutSeconds`
  // pass, whichever comes first; the flush keeps running after a time-out.
  static void flushBlocking(double timeoutSeconds);
  static void flushBlocking(StrideMetrics& metrics, double timeoutSeconds);

private:
  platform::Settings& settings_;
  StrideMetrics& metrics_;
  bool configured_ = false;
};

} // namespace lanternfly
