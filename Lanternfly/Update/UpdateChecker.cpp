/*
 * Fetches the update manifest when a check is due and publishes an offer if it names a newer
 * version. The fetch runs on the checker's queue, and its result is posted to env_.main, where the
 * checker's state is changed and the caller's done is run. A generation number lets only the
 * latest check change that state, and a weak pointer stops results that arrive after the checker
 * is gone. The settings keep the time of the last check and the dismissed version between checks.
 */
#include "Lanternfly/Update/UpdateChecker.h"

#include <stdexcept>

#include "Lanternfly/Update/HttpsAddress.h"
#include "Lanternfly/Update/VersionCompare.h"
#include "Lanternfly/Version.h"
#include "analytics/HttpSession.h"
#include "platform/Log.h"
#include "platform/settings/Settings.h"

namespace lanternfly {

namespace {

const platform::Logger& log() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "UpdateChecker");
  return logger;
}

// An address given to the constructor wins and is taken as it is. The setting comes next if it is
// acceptable, and the default is the last resort.
std::string chooseManifestURL(platform::Settings& settings, const std::optional<std::string>& given) {
  if (given) {
    return *given;
  }
  if (auto configured = settings.string(UpdateChecker::manifestURLKey)) {
    if (HttpsAddress::isAcceptable(*configured)) {
      return *configured;
    }
    log().warning("{} is not an https address; using the default manifest address",
                  UpdateChecker::manifestURLKey);
  }
  return std::string(UpdateChecker::defaultManifestURL);
}

std::string chooseVersion(const std::optional<std::string>& given) {
  if (given) {
    return *given;
  }
  return version::shortVersion.empty() ? std::string(UpdateChecker::unknownVersion)
                                       : std::string(version::shortVersion);
}

bool isNewer(const std::string& a, const std::string& b) {
  return VersionCompare::compareVersions(a, b) == VersionCompare::Order::newer;
}

} // namespace

// manifestURL_ is chosen from env_.settings, so env_ has to be initialized before it. self_ holds
// a pointer to this checker, and posted work keeps only weak references to it, which stop locking
// once the checker is destroyed.
UpdateChecker::UpdateChecker(Environment environment, std::optional<std::string> manifestURL,
                             std::optional<std::string> currentVersion)
    : env_(std::move(environment)), manifestURL_(chooseManifestURL(env_.settings, manifestURL)),
      currentVersion_(chooseVersion(currentVersion)), self_(std::make_shared<UpdateChecker*>(this)) {}

UpdateChecker::~UpdateChecker() {
  // The stop is requested first, so a fetch still running is told to end before the queue is shut
  // down.
  stop_.request_stop();
  queue_.shutdown();
}

void UpdateChecker::checkIfDue(std::function<void()> done) {
  const auto now = env_.now ? env_.now() : platform::SettingsValue::now();
  // With no stored date the check is due. When it is not due, done is still called, but posted to
  // env_.main as after a fetch, so callers don't get it from inside this call.
  if (auto last = env_.settings.date(lastCheckAtKey); last && now - *last < minimumInterval) {
    if (done) {
      env_.main.post([weak = std::weak_ptr<UpdateChecker*>(self_), done = std::move(done)] {
        if (weak.lock()) {
          done();
        }
      });
    }
    return;
  }
  // Stored before fetching, so a failed fetch counts as a check too.
  env_.settings.set(lastCheckAtKey, now);
  startFetch(std::move(done));
}

void UpdateChecker::checkNow(std::function<void()> done) {
  // Without the stored date the call below is due at once, and it stores a new one. Forgetting the
  // dismissed version lets the user be offered it again after asking for a check.
  env_.settings.remove(lastCheckAtKey);
  env_.settings.remove(dismissedVersionKey);
  checkIfDue(std::move(done));
}

void UpdateChecker::startFetch(std::function<void()> done) {
  const uint64_t generation = ++generation_;
  std::weak_ptr<UpdateChecker*> weak = self_;
  // The task takes copies of what it needs and doesn't touch the checker from the queue. Only
  // env_.main is taken by reference, so it must outlive the task.
  queue_.async([weak, generation, done = std::move(done), session = env_.session, url = manifestURL_,
                version = currentVersion_, stop = stop_.get_token(), &main = env_.main]() mutable {
    std::optional<UpdateManifest> manifest;
    std::string failure;
    try {
      manifest = fetchManifest(*session, url, version, stop);
    } catch (const std::exception& e) {
      failure = e.what();
    }
    main.post([weak, generation, manifest = std::move(manifest), failure = std::move(failure),
               done = std::move(done)] {
      // Locking keeps the small holder alive, not the checker itself, so the checker must not be
      // destroyed on another thread while this runs.
      auto self = weak.lock();
      if (!self) {
        return; // the checker is gone, and with it whoever waited
      }
      if (!manifest) {
        log().error("[UpdateChecker] manifest fetch failed: {}", failure);
        // If check 2 starts before check 1 fails, the failure of check 1 is logged but not kept. A
        // failure leaves an earlier offer in place, and done runs even for a replaced check.
        if (generation == (*self)->generation_) {
          (*self)->lastFailure_ = failure.empty() ? std::string("unknown error") : failure;
        }
      } else if (generation == (*self)->generation_) {
        (*self)->lastFailure_.reset();
        (*self)->apply(*manifest);
      } else {
        log().info("[UpdateChecker] a later check replaced this one; its answer is dropped");
      }
      if (done) {
        done();
      }
    });
  });
}

// Throws when there is no response or its status is outside 200 to 299; startFetch catches this
// and keeps the message as the failure text.
UpdateManifest UpdateChecker::fetchManifest(HttpSession& session, const std::string& url,
                                            const std::string& currentVersion, std::stop_token stop) {
  HttpRequest request;
  request.url = url;
  request.headers = {{"User-Agent", "Lanternfly/" + currentVersion}, {"Cache-Control", "no-cache"}};
  request.timeout = requestTimeout;
  request.maxBodyBytes = maxManifestBytes;
  HttpResult result = session.get(request, stop);
  if (!result.response) {
    throw std::runtime_error(result.error);
  }
  const int status = result.response->status;
  if (status < 200 || status > 299) {
    throw std::runtime_error("bad server response (HTTP " + std::to_string(status) + ")");
  }
  return decodeUpdateManifest(result.response->body);
}

// With version 1.2 running and 1.3 dismissed, a manifest for 1.3 offers nothing and one for 1.4 is
// offered.
std::optional<AvailableUpdate> UpdateChecker::offerFor(const UpdateManifest& manifest,
                                                       const std::string& currentVersion,
                                                       const std::optional<std::string>& dismissedVersion) {
  if (!isNewer(manifest.latestVersion, currentVersion)) {
    return std::nullopt;
  }
  if (dismissedVersion && !isNewer(manifest.latestVersion, *dismissedVersion)) {
    return std::nullopt;
  }
  // Only https addresses may reach the browser; anything else offers nothing.
  if (!manifest.downloadURLTemplate || !HttpsAddress::isAcceptable(*manifest.downloadURLTemplate)) {
    return std::nullopt;
  }
  AvailableUpdate update;
  update.currentVersion = currentVersion;
  update.latestVersion = manifest.latestVersion;
  update.downloadURL = *manifest.downloadURLTemplate;
  // An unacceptable notes address costs only the notes link, while an unacceptable download
  // address above drops the whole offer.
  if (manifest.releaseNotesURL && HttpsAddress::isAcceptable(*manifest.releaseNotesURL)) {
    update.releaseNotesURL = manifest.releaseNotesURL;
  }
  if (manifest.releasedAt) {
    update.releasedAt = platform::InternetDate::parse(*manifest.releasedAt);
  }
  return update;
}

void UpdateChecker::apply(const UpdateManifest& manifest) {
  // An empty result clears an earlier offer. The dismissed version is read now, not when the check
  // began, so a dismissal made during the fetch still counts.
  availableUpdate.set(offerFor(manifest, currentVersion_, env_.settings.string(dismissedVersionKey)));
}

} // namespace lanternfly
