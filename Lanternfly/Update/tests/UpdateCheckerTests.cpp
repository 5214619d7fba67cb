// The checker against a real HTTP server on 127.0.0.1: what it sends, when
// it checks, and that every failure leaves the offer as it was.
#include "Lanternfly/Update/UpdateChecker.h"
#include "Lanternfly/Update/UpdateCheckFailure.h"
#include "analytics/CurlHttpSession.h"
#include "analytics/tests/LoopbackHttpServer.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

using namespace lanternfly;
using lanternfly::testing::LoopbackHttpServer;
using namespace std::chrono_literals;
using TimePoint = platform::InternetDate::TimePoint;

namespace {

// Newer than the harness's "1.4.2" and with an https download address, so a check that applies it
// ends in an offer.
const char* kManifest15 = R"({"product_slug":"lanternfly","product_name":"Lanternfly","latest_version":"1.5.0",
  "download_url_template":"https://quillmere.studio/download/1.5.0","release_notes_url":"https://quillmere.studio/notes"})";

// A checker with all it depends on. `checker` is declared last so that it is destroyed first: it
// uses `settings` and `main` by reference, and its clock reads `now` through `this`. For the same
// reason a harness must stay where it was built. Tests may change `now` or the settings between
// checks.
struct Harness {
  LoopbackHttpServer server;
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  platform::ManualExecutor main;
  TimePoint now = platform::InternetDate::parse("2026-12-14T12:00:00Z").value();
  std::unique_ptr<UpdateChecker> checker;

  explicit Harness(std::string path = "/api/products/lanternfly/manifest.json") {
    // The loopback server speaks plain HTTP, which the session refuses unless this option is set.
    checker = std::make_unique<UpdateChecker>(
        UpdateChecker::Environment{
            settings, main,
            std::make_shared<CurlHttpSession>(CurlHttpSession::Options{.allowPlainHttpToLoopbackForTesting = true}),
            [this] { return now; }},
        server.url(path), "1.4.2");
  }

  // Runs one check to its end on the main executor (bounded).
  bool check(bool now_ = false) {
    bool done = false;
    auto finish = [&done] { done = true; };
    now_ ? checker->checkNow(finish) : checker->checkIfDue(finish);
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // The fetch ends on the checker's own queue, but its answer waits in `main` until `runAll`
    // runs it, so the loop must keep pumping and sleeps only when nothing was posted. The deadline
    // of 20 s lies well above the 8 s request time-out: a slow failure still gets to report
    // itself, and a callback that never comes gives false, not a hang.
    while (!done && std::chrono::steady_clock::now() < deadline) {
      if (main.runAll() == 0) {
        std::this_thread::sleep_for(1ms);
      }
    }
    return done;
  }
};

} // namespace

TEST(UpdateChecker, GetsTheManifestWithItsUserAgentAndOffersTheUpdate) {
  Harness h;
  h.server.setFallback({200, kManifest15});
  // The fresh settings hold no last check time, so the check is due.
  ASSERT_TRUE(h.check());
  ASSERT_EQ(h.server.requestCount(), 1u);
  const auto request = h.server.requests().front();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/api/products/lanternfly/manifest.json");
  EXPECT_EQ(request.headers.at("user-agent"), "Lanternfly/1.4.2");
  EXPECT_TRUE(request.body.empty());

  auto offer = h.checker->availableUpdate.get();
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->currentVersion, "1.4.2");
  EXPECT_EQ(offer->latestVersion, "1.5.0");
  EXPECT_EQ(offer->downloadURL, "https://quillmere.studio/download/1.5.0");
  EXPECT_EQ(offer->releaseNotesURL, "https://quillmere.studio/notes");
  // The time stored is the injected clock's, which stands still, so it can be compared exactly.
  EXPECT_EQ(h.settings.date(UpdateChecker::lastCheckAtKey), h.now);
  EXPECT_FALSE(h.checker->lastFailure());
}

TEST(UpdateChecker, EveryFailedFetchKeepsTheOfferAndCountsAsACheck) {
  // One byte over the limit, all of it spaces. JSON allows white space before a value, so the
  // manifest appended to it would decode if it were read in full; only the size limit can make
  // that case fail.
  const std::string big(UpdateChecker::maxManifestBytes + 1, ' ');
  // The 500 reply carries a valid manifest on purpose: its status alone must make it a failure.
  // The last cases arrive with status 200 and fail by their content or size.
  const std::pair<const char*, LoopbackHttpServer::Reply> failures[] = {
      {"304", {304, ""}},
      {"500", {500, kManifest15}},
      {"not an object", {200, "[1,2,3]"}},
      {"missing product_name", {200, R"({"product_slug":"s","latest_version":"9.0"})"}},
      {"wrong type", {200, R"({"product_slug":"s","product_name":"n","latest_version":9})"}},
      {"oversize", {200, big + kManifest15}},
  };
  for (const auto& [name, reply] : failures) {
    Harness h;
    // The offer names 1.4.9, a version none of the replies holds, so both an emptied and a
    // replaced offer would show in the comparison below.
    AvailableUpdate before{"1.4.2", "1.4.9", std::nullopt, "https://example.com/old", std::nullopt};
    h.checker->availableUpdate.set(before);
    h.server.setFallback(reply);
    ASSERT_TRUE(h.check()) << name;
    EXPECT_EQ(h.server.requestCount(), 1u) << name;
    EXPECT_EQ(h.checker->availableUpdate.get(), before) << name;
    // The time is stored for a failed check too, so a later `checkIfDue` waits out the 12 hours
    // before it tries again.
    EXPECT_EQ(h.settings.date(UpdateChecker::lastCheckAtKey), h.now) << name;
    // A failure is reported as one, never as "nothing new".
    ASSERT_TRUE(h.checker->lastFailure()) << name;
    EXPECT_FALSE(h.checker->lastFailure()->empty()) << name;
    // The next check that succeeds forgets it.
    h.server.setFallback({200, kManifest15});
    // It has to be a check on request: the failed one has just stored `h.now` as the last check,
    // so `checkIfDue` would skip.
    ASSERT_TRUE(h.check(true)) << name;
    EXPECT_FALSE(h.checker->lastFailure()) << name;
  }
}

// Every failure reads in plain words, with the technical text kept last.
TEST(UpdateCheckFailure, ExplainsTheFailureInPlainWords) {
  // Each pair holds a technical failure text and a fragment that its explanation must contain; the
  // rest of the sentence is free to change. The numbers follow the checker's limits: 8000
  // milliseconds is `requestTimeout`, and 1048576 is 1024 * 1024, `maxManifestBytes`.
  const std::pair<const char*, const char*> cases[] = {
      {"Couldn't resolve host name: Could not resolve host: quillmere.studio", "couldn't be found"},
      {"Couldn't connect to server: Failed to connect to 127.0.0.1 port 9", "couldn't be reached"},
      {"Timeout was reached: Operation timed out after 8000 milliseconds", "didn't answer in time"},
      {"SSL peer certificate or SSH remote key was not OK", "identity couldn't be verified"},
      {"bad server response (HTTP 500)", "had a problem answering"},
      {"the answer's body is larger than 1048576 bytes", "too large"},
      {"keyNotFound: product_name", "couldn't be read"},
  };
  for (const auto& [failure, words] : cases) {
    const std::string text = UpdateCheckFailure::explanation(failure);
    EXPECT_NE(text.find(words), std::string::npos) << failure << " -> " << text;
    EXPECT_TRUE(text.ends_with(std::string("Details: ") + failure)) << text;
  }
  EXPECT_EQ(std::string(UpdateCheckFailure::title), "Couldn't check for updates");
}

// A check that succeeds and finds nothing newer clears an earlier offer, where a failed check
// would keep it. The manifest's download address is acceptable, so only its version, equal to the
// running one, withholds the offer.
TEST(UpdateChecker, AManifestAtOrBelowTheRunningVersionEmptiesTheOffer) {
  Harness h;
  h.checker->availableUpdate.set(AvailableUpdate{"1.4.2", "1.4.9", std::nullopt, "https://e.com/x", std::nullopt});
  h.server.setFallback({200, R"({"product_slug":"s","product_name":"n","latest_version":"1.4.2",
                                "download_url_template":"https://e.com/x"})"});
  ASSERT_TRUE(h.check());
  EXPECT_EQ(h.checker->availableUpdate.get(), std::nullopt);
}

TEST(UpdateChecker, ChecksAtMostEveryTwelveHoursUnlessAskedNow) {
  Harness h;
  h.server.setFallback({200, kManifest15});
  struct Step {
    const char* name;
    std::chrono::seconds lastCheckAgo; // negative: in the future
    bool fetches;
  };
  // The interval is 43200 s. 11 h 59 min is 43140 s, still under it, so no fetch; exactly 12 h is
  // no longer less than the interval, so the check runs. Subtracting -1h puts the stored time one
  // hour ahead of the clock.
  const Step steps[] = {
      {"11 h 59 min ago", 11h + 59min, false},
      {"exactly 12 h ago", 12h, true},
      {"in the future", -1h, false},
  };
  // Running total for the one server shared by all steps: 0, 1 and 1 after the three steps, then 2
  // after the unreadable date.
  size_t requests = 0;
  for (const auto& step : steps) {
    // Set anew for each step, because a step that fetches overwrites it with `h.now`.
    h.settings.set(UpdateChecker::lastCheckAtKey, h.now - step.lastCheckAgo);
    ASSERT_TRUE(h.check()) << step.name;
    requests += step.fetches ? 1 : 0;
    EXPECT_EQ(h.server.requestCount(), requests) << step.name;
  }
  // A value that is not a date counts as no earlier check.
  h.settings.set(UpdateChecker::lastCheckAtKey, "yesterday");
  ASSERT_TRUE(h.check());
  EXPECT_EQ(h.server.requestCount(), ++requests);

  // Put off 1.5.0: not offered again, until a check on request forgets that.
  h.checker->availableUpdate.set(std::nullopt);
  h.settings.set(UpdateChecker::dismissedVersionKey, "1.5.0");
  // 13 hours make the check due, so the empty offer below comes from the put-off version and not
  // from a skipped check. The count confirms it: this check and the one on request add two
  // requests, 2 + 2 = 4.
  h.settings.set(UpdateChecker::lastCheckAtKey, h.now - 13h);
  ASSERT_TRUE(h.check());
  EXPECT_EQ(h.checker->availableUpdate.get(), std::nullopt);
  ASSERT_TRUE(h.check(/*now=*/true));
  EXPECT_EQ(h.server.requestCount(), requests + 2);
  EXPECT_FALSE(h.settings.contains(UpdateChecker::dismissedVersionKey));
  ASSERT_TRUE(h.checker->availableUpdate.get());
  EXPECT_EQ(h.checker->availableUpdate.get()->latestVersion, "1.5.0");
}

TEST(UpdateChecker, ManifestAddressSettingMustBeHttps) {
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  platform::ManualExecutor main;
  // Passes neither address nor version, so the constructor has to settle both itself. Each call
  // builds a new checker, which sees the setting as it is at that moment; no check is started, so
  // nothing is fetched.
  auto make = [&] {
    return UpdateChecker(UpdateChecker::Environment{settings, main, std::make_shared<CurlHttpSession>(), {}});
  };
  // Besides addresses of another scheme and text that is no address, a value of another type (the
  // integer 42) must fall back to the default.
  const std::pair<platform::SettingsValue, std::string> cases[] = {
      {"https://mirror.example/manifest.json", "https://mirror.example/manifest.json"},
      {"http://mirror.example/manifest.json", std::string(UpdateChecker::defaultManifestURL)},
      {"file:///tmp/manifest.json", std::string(UpdateChecker::defaultManifestURL)},
      {"not a url", std::string(UpdateChecker::defaultManifestURL)},
      {int64_t{42}, std::string(UpdateChecker::defaultManifestURL)},
  };
  for (const auto& [value, expected] : cases) {
    settings.set(UpdateChecker::manifestURLKey, value);
    EXPECT_EQ(make().manifestURL(), expected);
  }
  settings.remove(UpdateChecker::manifestURLKey);
  EXPECT_EQ(make().manifestURL(), UpdateChecker::defaultManifestURL);
  EXPECT_FALSE(make().currentVersion().empty());
}

// The server would answer with a valid manifest, so the exception can only come from the session's
// refusal, and the count of 0 shows that no request reached the server. `fetchManifest` is static,
// so no checker is needed; the empty stop token never asks for a stop.
TEST(UpdateChecker, PlainHttpManifestIsRefusedOutsideTheTestAllowance) {
  LoopbackHttpServer server;
  server.setFallback({200, kManifest15});
  CurlHttpSession strict;
  EXPECT_THROW(UpdateChecker::fetchManifest(strict, server.url("/m.json"), "1.0", {}), std::runtime_error);
  EXPECT_EQ(server.requestCount(), 0u);
}

// The server holds its reply back for 30 s. Waiting for the request first makes sure that the
// fetch is in flight when the checker goes. The bound of 3 s lies below both that delay and the 8
// s request time-out, so the test passes only if destruction really interrupts the fetch. Only the
// checker is reset: `main` must outlive it to run what was posted.
TEST(UpdateChecker, GoingAwayAbandonsAHangingFetchAtOnce) {
  auto h = std::make_unique<Harness>();
  h->server.setFallback({200, kManifest15, {}, 30s});
  h->checker->checkIfDue();
  ASSERT_TRUE(h->server.waitForRequests(1, 10s));
  const auto start = std::chrono::steady_clock::now();
  h->checker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  h->main.runAll(); // the abandoned answer finds no checker
}
