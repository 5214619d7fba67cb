#pragma once
// Finds out whether a newer version has been published: fetches the update
// manifest over HTTPS at most every 12 hours (unless asked now), compares its
// latest version with the running one and with the one the user put off, and
// publishes the result as `availableUpdate`. It downloads and shows nothing.
//
// Confined to the main thread. The fetch runs on the checker's own queue
// ("studio.quillmere.Lanternfly.UpdateChecker") and its answer comes back
// through the main executor; only the newest check's answer is applied (an
// earlier check's late answer is dropped). Destroying the checker abandons a
// fetch in flight and waits for its queue, never for the network's time-out.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "Lanternfly/Update/AvailableUpdate.h"
#include "Lanternfly/Update/UpdateManifest.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

class HttpSession;
namespace platform {
class Settings;
}

class UpdateChecker final {
public:
  static constexpr std::string_view lastCheckAtKey = "studio.quillmere.Lanternfly.update.lastCheckAt";
  static constexpr std::string_view dismissedVersionKey = "studio.quillmere.Lanternfly.update.dismissedVersion";
  // A setting that points the checker at another manifest (an https address).
  static constexpr std::string_view manifestURLKey = "LanternflyUpdateManifestURL";
  static constexpr std::string_view defaultManifestURL = "https://quillmere.studio/api/products/lanternfly/manifest.json";
  static constexpr std::string_view unknownVersion = "0.0.0";
  static constexpr std::chrono::seconds minimumInterval{43200};
  static constexpr std::chrono::seconds requestTimeout{8};
  static constexpr uint64_t maxManifestBytes = 1024 * 1024;

  using Now = std::function<platform::InternetDate::TimePoint()>;

  struct Environment {
    platform::Settings& settings;
    platform::MainExecutor& main;
    std::shared_ptr<HttpSession> session;
    Now now; // the wall clock; empty: the system's
  };

  // Without a manifest address: the setting's when it is an acceptable https
  // address, else the default. Without a version: this build's.
  explicit UpdateChecker(Environment environment, std::optional<std::string> manifestURL = std::nullopt,
                         std::optional<std::string> currentVersion = std::nullopt);
  ~UpdateChecker();
  UpdateChecker(const UpdateChecker&) = delete;
  UpdateChecker& operator=(const UpdateChecker&) = delete;

  const std::string& manifestURL() const { return manifestURL_; }
  const std::string& currentVersion() const { return currentVersion_; }

  // Runs a check unless one ran less than 12 hours ago (by the stored time;
  // a stored time in the future also skips). `done` runs on the main
  // executor when the check has finished, failed or been skipped, unless
  // the checker is destroyed first.
  void checkIfDue(std::function<void()> done = {});
  // Forgets the last check time and the put-off version, then checks.
  void checkNow(std::function<void()> done = {});

  // Why the newest check that ended could not fetch or read the manifest;
  // empty when it succeeded (or none has ended yet). Set before its `done`
  // runs.
  const std::optional<std::string>& lastFailure() const { return lastFailure_; }

  // The update on offer; the main window content empties it when the sheet
  // is dismissed.
  platform::Observable<std::optional<AvailableUpdate>> availableUpdate;

  // What a manifest offers against `currentVersion` and a put-off version.
  static std::optional<AvailableUpdate> offerFor(const UpdateManifest& manifest, const std::string& currentVersion,
                                                 const std::optional<std::string>& dismissedVersion);
  // Fetches and decodes the manifest; throws ManifestDecodingError or
  // std::runtime_error with the failure's description.
  static UpdateManifest fetchManifest(HttpSession& session, const std::string& url,
                                      const std::string& currentVersion, std::stop_token stop);

private:
  void startFetch(std::function<void()> done);
  void apply(const UpdateManifest& manifest);

  const Environment env_;
  const std::string manifestURL_;
  const std::string currentVersion_;
  uint64_t generation_ = 0; // of the newest check
  std::optional<std::string> lastFailure_;
  std::stop_source stop_;
  // Work posted to the main executor holds this weakly.
  const std::shared_ptr<UpdateChecker*> self_;
  platform::SerialQueue queue_{"studio.quillmere.Lanternfly.UpdateChecker"};
};

} // namespace lanternfly
