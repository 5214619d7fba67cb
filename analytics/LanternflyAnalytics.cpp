/*
 * Puts the application's settings and events in front of the StrideMetrics facade. configure()
 * comes first: it turns the stored settings into one configuration, with ingestURL() screening the
 * host, hands it over and sets configured_, the flag that track() and its named wrappers depend
 * on. The flush calls skip that flag and go straight to the facade, which sends nothing while it
 * has no configuration.
 */
#include "analytics/LanternflyAnalytics.h"

#include "analytics/StrideMetrics.h"
#include "platform/settings/Settings.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <string>

namespace lanternfly {

namespace {

// Letters, digits, dots and hyphens, then an optional ":port": nothing that
// could change the scheme, add credentials or a path, or leave the host.
bool isPlainHost(std::string_view host) {
  // Without a colon substr() gets npos and name is the whole host. With several, the first one
  // splits: "a:80:90" leaves the port "80:90", which fails the digit test.
  auto colon = host.find(':');
  std::string_view name = host.substr(0, colon);
  if (name.empty() || name.front() == '.' || name.front() == '-') {
    return false;
  }
  for (char c : name) {
    // isalnum() is undefined for most negative values, which a plain char can hold for non-ASCII
    // bytes.
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') {
      return false;
    }
  }
  if (colon == std::string_view::npos) {
    return true;
  }
  std::string_view port = host.substr(colon + 1);
  // The order matters: at most five digits reach stoi(), so it cannot throw. "65535" passes and
  // "65536" does not.
  return !port.empty() && port.size() <= 5 &&
         std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) &&
         std::stoi(std::string(port)) <= 65535;
}

} // namespace

LanternflyAnalytics& LanternflyAnalytics::shared() {
  static LanternflyAnalytics analytics(platform::Settings::shared(), StrideMetrics::shared());
  return analytics;
}

LanternflyAnalytics::LanternflyAnalytics(platform::Settings& settings, StrideMetrics& metrics)
    : settings_(settings), metrics_(metrics) {}

std::string LanternflyAnalytics::ingestURL(std::string_view host) {
  // "example.com:8443" is used as given; "example.com/x" is refused, so the default host takes its
  // place.
  return "https://" + std::string(isPlainHost(host) ? host : defaultIngestHost) + std::string(ingestPath);
}

StrideMetricsConfiguration LanternflyAnalytics::configuration() const {
  auto setting = [this](std::string_view key, std::string_view fallback) {
    return settings_.string(key).value_or(std::string(fallback));
  };
  return {setting(workspaceIDKey, defaultWorkspaceID),
          setting(ingestKeyKey, defaultIngestKey),
          "lanternfly",
          ingestURL(setting(ingestHostKey, defaultIngestHost)),
          30.0,
          100,
          false};
}

void LanternflyAnalytics::configure() {
  if (configured_) {
    return;
  }
  if (!settings_.contains(firstLaunchDateKey)) {
    settings_.set(firstLaunchDateKey, platform::SettingsValue::now());
  }
  metrics_.configure(configuration());
  configured_ = true;
}

void LanternflyAnalytics::track(const AnalyticsEvent& event) {
  if (configured_) {
    metrics_.track(event.name, event.properties);
  }
}

void LanternflyAnalytics::trackAppLaunched(bool isFirstLaunch, const std::string& osVersion) {
  track(AnalyticsEvents::appLaunched(isFirstLaunch, osVersion));
}

void LanternflyAnalytics::trackVirtualCameraReleased(const std::string& sessionID, int64_t durationMS) {
  track(AnalyticsEvents::virtualCameraReleased(sessionID, durationMS));
}

std::shared_future<void> LanternflyAnalytics::flush() { return metrics_.flushAsync(); }

std::shared_future<void> LanternflyAnalytics::flushBeforeQuit() { return metrics_.flushBeforeExit(); }

void LanternflyAnalytics::flushBlocking(double timeoutSeconds) { flushBlocking(StrideMetrics::shared(), timeoutSeconds); }

void LanternflyAnalytics::flushBlocking(StrideMetrics& metrics, double timeoutSeconds) {
  // Taken before the flush starts, so the time spent starting it counts against the limit.
  auto deadline = std::chrono::steady_clock::now();
  // A limit of a year or more is no limit; NaN or a negative one is none at all.
  double seconds = std::isnan(timeoutSeconds) ? 0.0 : std::clamp(timeoutSeconds, 0.0, 365.0 * 86400.0);
  // The clamp above keeps this cast in range, also for an infinite limit. With zero seconds the
  // flush is still started, just not waited for.
  deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds));
  metrics.flushAsync().wait_until(deadline);
}

} // namespace lanternfly
