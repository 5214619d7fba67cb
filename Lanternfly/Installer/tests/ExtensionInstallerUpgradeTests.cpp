// The launch-time upgrade check and the bootstrap gate.

#include "Lanternfly/Installer/tests/InstallerTestSupport.h"

namespace lanternfly::test {
namespace {

using C = Status::Case;
using namespace std::chrono_literals;

// The prefix is 25 characters long, its final space included, so the rest is the bare reason:
// "safety timeout", for example. Given the fixture's log, it collects the lines of all installers
// made in one test, in the order of release.
std::vector<std::string> gateLines(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) {
    if (l.starts_with("Bootstrap gate released: ")) {
      out.push_back(l.substr(25));
    }
  }
  return out;
}

TEST_F(InstallerFixture, GateOpensAtOnceWhileAnActivationIsInFlight) {
  for (C status : {C::requesting, C::needsApproval, C::awaitingActivation}) {
    make();
    reach(status);
    // On the way to awaitingActivation the poll has already sent a query, so the count is compared
    // with this value and not with zero.
    const size_t before = service.count(Kind::properties);
    installer->checkForUpgrade();
    EXPECT_TRUE(installer->bootstrapComplete());
    EXPECT_FALSE(installer->upgradeCheckInFlight());
    EXPECT_EQ(service.count(Kind::properties), before); // no query
  }
  EXPECT_EQ(gateLines(logLines()), std::vector<std::string>(3, "activation already in flight"));
}

TEST_F(InstallerFixture, GateOpensAtOnceWhenTheBundledVersionIsUnreadable) {
  // A version must be a whole number: "1.2" is refused for its dot, not its newline, since the
  // fixture's usual "12\n" is read as 12.
  for (const char* text : {"", "1.2\n", "twelve"}) {
    setBundledVersion(text);
    make();
    installer->checkForUpgrade();
    EXPECT_TRUE(installer->bootstrapComplete());
    EXPECT_EQ(service.count(Kind::properties), 0u);
  }
  // Without the file the result is the same as for bad text; with the three rounds above this
  // makes the four lines counted below.
  std::filesystem::remove(dir / "camd-version");
  make();
  installer->checkForUpgrade();
  EXPECT_TRUE(installer->bootstrapComplete());
  EXPECT_EQ(countLines("Auto-upgrade: could not read bundled CameraExtension CFBundleVersion; skipping"), 4u);
  EXPECT_EQ(gateLines(logLines()), std::vector<std::string>(4, "bundled version unreadable"));
}

TEST_F(InstallerFixture, LaunchStepByInstalledVersions) {
  struct Row {
    std::string bundled;
    std::vector<ExtensionProperties> installed;
    std::string reason;   // gate reason at the answer, "" when still closed
    bool activates;
  };
  // The highest version decides, whatever its place in the list and whether or not it is enabled,
  // and it is compared as a number: 12 beats 9, and 012 equals 12. A newer copy such as 13 is left
  // in place. A version that cannot be read, like 1.2, counts as 0, the same as an empty list, so
  // it leads to a first install.
  const Row rows[] = {
      {"12", {{"12", true}}, "no upgrade needed", false},
      {"12", {{"13", false}}, "no upgrade needed", false},
      {"12", {{"9", true}, {"12", false}}, "no upgrade needed", false},
      {"012", {{"12", true}}, "no upgrade needed", false},
      {"12", {}, "first install, no race", true},
      {"12", {{"1.2", true}}, "first install, no race", true},
      {"12", {{"11", true}}, "", true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.bundled + " against " + std::to_string(row.installed.size()) + " entries");
    setBundledVersion(row.bundled);
    make();
    installer->checkForUpgrade();
    EXPECT_TRUE(installer->upgradeCheckInFlight());
    EXPECT_FALSE(installer->bootstrapComplete());
    const size_t activations = service.count(Kind::activation);
    service.found(lastProperties(), row.installed);
    EXPECT_FALSE(installer->upgradeCheckInFlight());
    EXPECT_EQ(installer->bootstrapComplete(), !row.reason.empty());
    EXPECT_EQ(service.count(Kind::activation), activations + (row.activates ? 1 : 0));
    EXPECT_EQ(installer->isAutoUpgrading(), row.activates);
    if (row.activates) {
      EXPECT_EQ(installer->status().value, C::requesting);
    }
    // A first install activates too, but it opens the gate at once and leaves this flag false; of
    // the rows here, only 11 against 12 holds the gate closed.
    EXPECT_EQ(installer->installInFlightFromAutoUpgrade(), row.activates && row.reason.empty());
  }
  EXPECT_EQ(countLines("Auto-upgrade: bundled CameraExtension CFBundleVersion=12; querying installed version"), 7u);
  // Rows one, three and four: the highest installed copy is 12 in each, and the bundled 012 is
  // logged as the number 12.
  EXPECT_EQ(countLines("Auto-upgrade: installed=12 bundled=12"), 3u);
  EXPECT_EQ(countLines("Auto-upgrade: installed=0 bundled=12"), 2u);
  EXPECT_EQ(countLines("Auto-upgrade: 11 -> 12; gating FramePump until swap completes"), 1u);
  EXPECT_EQ(countLines("Auto-upgrade: first install; not gating FramePump on activation"), 2u);
}

TEST_F(InstallerFixture, OlderCopyHoldsTheGateUntilTheUpgradeEnds) {
  struct Row {
    std::function<void(FakeExtensionService&, ExtensionRequest)> answer;
    const char* reason; // nullptr: still closed
    C status;
  };
  // A finish or a failure ends the upgrade and opens the gate. A cancelled request or a wait for
  // approval leaves it closed, although the cancelled one moves on to awaitingActivation just like
  // a finish.
  const Row rows[] = {
      {[](auto& s, auto r) { s.finish(r); }, "auto-upgrade activation finished", C::awaitingActivation},
      {[](auto& s, auto r) { s.finish(r, ExtensionRequestResult::willCompleteAfterReboot); },
       "auto-upgrade activation finished", C::awaitingActivation},
      {[](auto& s, auto r) { s.fail(r, 3, "daemon did not start"); }, "auto-upgrade activation failed", C::failed},
      {[](auto& s, auto r) { s.fail(r, ExtensionServiceError::requestCanceled); }, nullptr, C::awaitingActivation},
      {[](auto& s, auto r) { s.approve(r); }, nullptr, C::needsApproval},
  };
  for (const auto& row : rows) {
    make();
    installer->checkForUpgrade();
    service.found(lastProperties(), {{"11", true}});
    ASSERT_FALSE(installer->bootstrapComplete());
    row.answer(service, lastActivation());
    EXPECT_EQ(installer->bootstrapComplete(), row.reason != nullptr);
    EXPECT_EQ(installer->status().value, row.status);
    // Approval is asked for only once the new daemon runs: the update is over.
    EXPECT_EQ(installer->isAutoUpgrading(), row.status != C::failed && row.status != C::needsApproval);
    if (row.reason) {
      EXPECT_EQ(gateLines(logLines()).back(), row.reason);
      EXPECT_FALSE(installer->installInFlightFromAutoUpgrade());
    }
  }
}

TEST_F(InstallerFixture, SafetyTimeoutOpensTheGateAndALateFinishLogsNoGateLine) {
  make();
  installer->checkForUpgrade();
  service.found(lastProperties(), {{"11", true}});
  executor.advance(9999ms);
  EXPECT_FALSE(installer->bootstrapComplete());
  executor.advance(1ms);
  EXPECT_TRUE(installer->bootstrapComplete());
  EXPECT_FALSE(installer->installInFlightFromAutoUpgrade());
  EXPECT_EQ(countLines("Auto-upgrade: 10s safety timeout; releasing FramePump gate"), 1u);
  // The late answer still counts for the status, which moves on to awaitingActivation. The gate is
  // already open, so no second reason is logged.
  service.finish(lastActivation());
  EXPECT_EQ(gateLines(logLines()), std::vector<std::string>{"safety timeout"});
  EXPECT_EQ(installer->status().value, C::awaitingActivation);
}

TEST_F(InstallerFixture, NoAnswerAtAllOpensTheGateAfterTenSeconds) {
  make();
  installer->checkForUpgrade();
  installer->checkForUpgrade(); // pending: nothing at all happens
  EXPECT_EQ(service.count(Kind::properties), 1u);
  EXPECT_EQ(countLines("Auto-upgrade: bundled CameraExtension CFBundleVersion=12; querying installed version"), 1u);
  // The 10 s run from the check itself, so they also cover a properties query that gets no answer.
  executor.advance(10s);
  EXPECT_EQ(gateLines(logLines()), std::vector<std::string>{"safety timeout"});
  // After the decision a new check runs again, and the open gate logs nothing.
  installer->checkForUpgrade();
  service.found(lastProperties(), {{"12", true}});
  executor.advance(10s);
  EXPECT_EQ(gateLines(logLines()).size(), 1u);
  EXPECT_TRUE(installer->bootstrapComplete());
}

TEST_F(InstallerFixture, FailedCheckQueryDoesNotLetALaterPollUpgrade) {
  make();
  installer->checkForUpgrade();
  service.fail(lastProperties(), 2, "The service manager did not answer.");
  EXPECT_EQ(installer->status(), Status::failed("The service manager did not answer."));
  // The failure ends the check but does not open the gate: that is left to the safety timeout,
  // which outlasts the activation below and fires at 10 s.
  EXPECT_FALSE(installer->upgradeCheckInFlight());
  EXPECT_FALSE(installer->bootstrapComplete());
  // A later properties answer (the user activates; the poll reports an old
  // copy) must not start an upgrade in the middle of the session.
  installer->activate();
  service.finish(lastActivation());
  // The poll's answer names 11 against a bundled 12, the pair that would start an upgrade at
  // launch. An unchanged count shows that it is not taken for the answer to the failed check.
  const size_t activations = service.count(Kind::activation);
  service.found(lastProperties(), {{"11", true}});
  EXPECT_EQ(service.count(Kind::activation), activations);
  EXPECT_FALSE(installer->installInFlightFromAutoUpgrade());
  executor.advance(10s);
  EXPECT_EQ(gateLines(logLines()), std::vector<std::string>{"safety timeout"});
}

TEST_F(InstallerFixture, FirstInstallKeepsAutoUpgradingUntilTheSinkBinds) {
  make();
  installer->checkForUpgrade();
  service.found(lastProperties(), {});
  service.finish(lastActivation());
  EXPECT_TRUE(installer->isAutoUpgrading());
  // 20 s is past both the 5 s grace and the 10 s safety timeout, so neither of them ends the
  // auto-upgrade state; the binding does.
  executor.advance(20s);
  EXPECT_TRUE(installer->isAutoUpgrading());
  installer->observedLiveSinkBinding();
  EXPECT_FALSE(installer->isAutoUpgrading());
}

// A first install whose kernel side needs approval: the helper is installed
// and runs by then, so nothing is "updating" while the approval waits.
TEST_F(InstallerFixture, FirstInstallStopsAutoUpgradingWhenOnlyApprovalIsLeft) {
  make();
  installer->checkForUpgrade();
  service.found(lastProperties(), {});
  EXPECT_TRUE(installer->isAutoUpgrading());
  service.approve(lastActivation());
  EXPECT_EQ(installer->status().value, C::needsApproval);
  EXPECT_FALSE(installer->isAutoUpgrading());
}

TEST_F(InstallerFixture, GateNotifiesObserversOnce) {
  make();
  // Three things could open the gate here: the first answer, the 10 s timeout and the answer to
  // the second check. The first one does, and the others must not notify again.
  int opened = 0;
  auto sub = installer->observe([&](platform::ObservationPhase phase, std::string_view field) {
    opened += phase == platform::ObservationPhase::DidChange && field == "bootstrapComplete";
  });
  installer->checkForUpgrade();
  service.found(lastProperties(), {{"12", true}});
  executor.advance(10s);
  installer->checkForUpgrade();
  service.found(lastProperties(), {{"12", true}});
  EXPECT_EQ(opened, 1);
}

} // namespace
} // namespace lanternfly::test
