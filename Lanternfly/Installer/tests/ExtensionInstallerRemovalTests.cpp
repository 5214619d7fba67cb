// Removal of the camera.

#include "Lanternfly/Installer/tests/InstallerTestSupport.h"

namespace lanternfly::test {
namespace {

using C = Status::Case;
using namespace std::chrono_literals;

// Drives removeCamera and records what it calls back: the first closure bumps a counter, the
// second appends its outcome, so tests can check how often each ran and in what order results
// came.
class RemovalFixture : public InstallerFixture {
protected:
  void start() {
    installer->removeCamera([this] { ++released; }, [this](const Result& r) { results.push_back(r); });
  }
  // Starts a removal and lets the 0.6 s pass; returns the deactivation.
  ExtensionRequest startAndSubmit() {
    start();
    executor.advance(600ms);
    return service.lastRequest(Kind::deactivation);
  }
  int released = 0;
  std::vector<Result> results;
};

TEST_F(RemovalFixture, WaitsBeforeSubmittingAndConfirmsBeforeReportingRemoved) {
  make();
  reach(C::installed);
  start();
  EXPECT_EQ(released, 1);
  EXPECT_TRUE(installer->deactivationInFlight());
  // 599 ms and then 1 ms pin the wait at exactly 600 ms after the start.
  executor.advance(599ms);
  EXPECT_EQ(service.count(Kind::deactivation), 0u);
  executor.advance(1ms);
  ASSERT_EQ(service.count(Kind::deactivation), 1u);
  // Reaching the installed state already polled the properties, so the verification shows only as
  // a difference from this count.
  const size_t properties = service.count(Kind::properties);
  service.finish(service.lastRequest(Kind::deactivation));
  EXPECT_TRUE(installer->deactivationVerifying());
  ASSERT_EQ(service.count(Kind::properties), properties + 1);
  EXPECT_TRUE(results.empty());
  // An empty list means that nothing is installed, which is what confirms the removal.
  service.found(lastProperties(), {});
  EXPECT_EQ(results, std::vector<Result>{Result::removed()});
  EXPECT_FALSE(installer->deactivationInFlight());
  EXPECT_FALSE(installer->deactivationVerifying());
  // Nothing runs any more: the status no longer claims it does.
  EXPECT_EQ(installer->status().value, C::idle);
  executor.advance(20s); // the time-out was cancelled
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(countLines("Deactivation verify: no extension present; removal confirmed"), 1u);
}

// Each row answers the deactivation and, where one follows, the verification's properties request.
// The service's own not-found error counts as removed at either step; an error from another domain
// is a failure.
TEST_F(RemovalFixture, OutcomesByAnswer) {
  using S = FakeExtensionService;
  struct Row {
    std::function<void(S&, ExtensionRequest deactivation)> answer;
    Result expected;
    bool verifies;
  };
  // Must be called after the deactivation is answered, because that answer issues the verification
  // request; earlier it would pick the poll made while reaching the installed state.
  auto lastProps = [](S& s) { return s.lastRequest(Kind::properties); };
  const Row rows[] = {
      {[](S& s, auto d) { s.finish(d, ExtensionRequestResult::willCompleteAfterReboot); },
       Result::removedAfterReboot(), false},
      {[&](S& s, auto d) { s.fail(d, ExtensionServiceError::extensionNotFound); s.found(lastProps(s), {}); },
       Result::removed(), true},
      {[&](S& s, auto d) { s.finish(d); s.found(lastProps(s), {{"12", false}}); },
       Result::failed("The camera is still installed."), true},
      {[&](S& s, auto d) { s.finish(d); s.fail(lastProps(s), ExtensionServiceError::extensionNotFound); },
       Result::removed(), true},
      {[&](S& s, auto d) { s.finish(d); s.fail(lastProps(s), 2, "socket error"); },
       Result::failed("Couldn't confirm the camera was removed."), true},
      {[&](S& s, auto d) { s.finish(d); s.failOtherDomain(lastProps(s), 4, "other"); },
       Result::failed("Couldn't confirm the camera was removed."), true},
      {[](S& s, auto d) { s.fail(d, 1, "Authentication was dismissed."); },
       Result::failed("Authentication was dismissed."), false},
      {[](S& s, auto d) { s.failOtherDomain(d, 4, "not ours"); }, Result::failed("not ours"), false},
  };
  for (const auto& row : rows) {
    make();
    reach(C::installed);
    // The vector outlives a row, so the previous row's outcome has to go before the exact
    // comparison below.
    results.clear();
    const size_t properties = service.count(Kind::properties);
    row.answer(service, startAndSubmit());
    EXPECT_EQ(results, std::vector<Result>{row.expected});
    EXPECT_EQ(service.count(Kind::properties), properties + (row.verifies ? 1 : 0));
    EXPECT_FALSE(installer->deactivationInFlight());
    // A failed removal leaves the status alone.
    EXPECT_EQ(installer->status().value, row.expected.value == Result::Case::failed ? C::installed : C::idle);
  }
}

TEST_F(RemovalFixture, ApprovalBeyondFourteenSecondsTimesOutAndTheLateAnswerIsDropped) {
  make();
  reach(C::installed);
  const auto deactivation = startAndSubmit();
  service.approve(deactivation);
  EXPECT_EQ(countLines("Extension deactivation needs user approval"), 1u);
  EXPECT_EQ(installer->status().value, C::installed); // not an activation's approval
  // The time-out counts from the call to removeCamera, not from the submission: 600 ms + 13399 ms
  // = 13999 ms, 1 ms short of 14 s.
  executor.advance(13399ms);
  EXPECT_TRUE(results.empty());
  executor.advance(1ms); // 14 s after the start
  EXPECT_EQ(results, std::vector<Result>{Result::failed("The service manager didn't respond to the removal request.")});
  EXPECT_EQ(countLines("Deactivation timed out with no result from the service manager"), 1u);
  // The late answers belong to a removal that ended: no activation path runs.
  service.finish(deactivation);
  // If this were taken for an activation's failure, the status would not stay installed.
  service.fail(deactivation, 1, "late");
  EXPECT_EQ(installer->status().value, C::installed);
  EXPECT_EQ(results.size(), 1u);
  EXPECT_EQ(service.count(Kind::properties), 1u); // only reach()'s poll
}

// The second call arrives while the first removal is still in its 0.6 s wait. It is dropped whole:
// no second request, and its caller is never called back.
TEST_F(RemovalFixture, ReentryRunsNeitherClosure) {
  make();
  start();
  int secondReleased = 0;
  int secondCompleted = 0;
  installer->removeCamera([&] { ++secondReleased; }, [&](const Result&) { ++secondCompleted; });
  executor.advance(600ms);
  EXPECT_EQ(service.count(Kind::deactivation), 1u);
  service.finish(service.lastRequest(Kind::deactivation));
  service.found(lastProperties(), {});
  executor.advance(20s);
  EXPECT_EQ(secondReleased, 0);
  EXPECT_EQ(secondCompleted, 0);
  EXPECT_EQ(results, std::vector<Result>{Result::removed()});
}

TEST_F(RemovalFixture, CompletionMayStartANewRemoval) {
  make();
  int nested = 0;
  // The installer must end the first removal before it calls the completion; otherwise the nested
  // call would be dropped as a reentry.
  installer->removeCamera(nullptr, [&](const Result& r) {
    results.push_back(r);
    installer->removeCamera(nullptr, [&](const Result& again) {
      results.push_back(again);
      ++nested;
    });
  });
  executor.advance(600ms);
  service.fail(service.lastRequest(Kind::deactivation), ExtensionServiceError::extensionNotFound);
  service.fail(lastProperties(), ExtensionServiceError::extensionNotFound);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(installer->deactivationInFlight()); // the second removal runs
  executor.advance(600ms);
  EXPECT_EQ(service.count(Kind::deactivation), 2u);
  // The second removal has used 600 ms already, so a further 14 s takes it past its time-out
  // without any answer.
  executor.advance(14s);
  EXPECT_EQ(nested, 1);
  EXPECT_EQ(results.back(), Result::failed("The service manager didn't respond to the removal request."));
}

TEST_F(RemovalFixture, ActivationAnswersDuringARemovalTakeTheActivationPaths) {
  make();
  installer->activate();
  // Both requests are kept, since the installer has to tell the answers apart by request while the
  // two are pending together.
  const auto activation = lastActivation();
  const auto deactivation = startAndSubmit();
  // This also starts the poll, whose properties request is the one answered next.
  service.finish(activation);
  EXPECT_EQ(installer->status().value, C::awaitingActivation);
  EXPECT_TRUE(results.empty());
  // The poll's answer is not the verification's.
  service.found(lastProperties(), {{"12", true}});
  EXPECT_TRUE(results.empty());
  // Only now is the verification's own properties request issued, so lastProperties() below is no
  // longer the poll's.
  service.finish(deactivation);
  service.found(lastProperties(), {});
  EXPECT_EQ(results, std::vector<Result>{Result::removed()});
}

} // namespace
} // namespace lanternfly::test
