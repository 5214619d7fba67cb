// Hand gestures in the pump: real recognisers on scripted poses over a fake
// clock, a hand-pose feed whose state queue the test runs by hand, and a 3D
// model stand-in with a real pinch adapter.

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/FramePump.h"
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "platform/vision/ScriptedDetectors.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "shared/Tracking/Model3DPinchAdapter.h"
#include "shared/Tracking/Model3DPinchTarget.h"
#include "shared/Tracking/tests/PoseBuilder.h"
#include "shared/Tunings/TrackingConfig.h"

namespace lanternfly::test {
namespace {

using Chirality = HandPose::Chirality;
// Sends hand poses and pinch events through a pump and checks where they end up: the slide's pinch
// controller, the 3D model's adapter, the fingerpaint and gesture callbacks, or the dots drawn for
// two hands. The scripted tests run the pump, main and feed queues by hand, which makes the moment
// between posting work and applying it visible. A pinch the model may take is routed on the main
// queue first, while the slide's controller is driven on the feed's state queue. One fixture uses
// the real threaded feed instead, and the last tests step the dots without a pump.
constexpr float closedGap = 0.02f; // PoseBuilder hands pinch below 0.03

// The feed's state queue is a list the test runs, so work posted there
// (resets) stays visibly pending until then.
class ScriptedHandPoseFeed final : public HandPoseFeedPort {
public:
  // Frames are ignored, so compositing one leaves the hand state alone; poses come in through
  // deliver.
  void process(const platform::PixelBufferRef&, platform::MediaTime) override {}
  void start() override { running = true; }
  void stop() override { running = false; }
  void setPoseCallback(PoseCallback callback) override { callback_ = std::move(callback); }
  void setTelemetry(std::shared_ptr<TrackingTelemetry>) override {}
  void onStateQueue(std::function<void()> work) override { pending_.push_back(std::move(work)); }

  // Runs what was posted before the call. The list is moved out first, so work that posts more
  // work neither disturbs the loop nor runs in this round.
  void runStateQueue() {
    auto work = std::move(pending_);
    pending_.clear();
    for (auto& w : work) w();
  }
  bool hasPendingWork() const { return !pending_.empty(); }
  // One batch of poses, as the feed's queue delivers it after earlier work.
  void deliver(const std::vector<HandPose>& poses) {
    // A reset or new thresholds posted earlier must take effect before the recognisers see these
    // poses.
    runStateQueue();
    if (callback_) callback_(poses);
  }

  bool running = false;

private:
  PoseCallback callback_;
  std::vector<std::function<void()>> pending_;
};

// Counts every change the adapter asks for, so a test can tell whether an event reached the model.
class RecordingModelTarget final : public Model3DPinchTarget {
public:
  zeph::Position position() const override { return position_; }
  double scale() const override { return 1; }
  double rotationYRadians() const override { return 0; }
  double rotationXRadians() const override { return 0; }
  void setPosition(const zeph::Position& p) override {
    position_ = p;
    ++moves;
  }
  void scaleBy(double) override { ++moves; }
  void rotateYBy(double) override { ++moves; }
  void rotateXBy(double) override { ++moves; }
  int moves = 0;

private:
  zeph::Position position_{0, 0, 0.5};
};

class FakeGestureModel final : public GestureModelTarget {
public:
  bool isInstalled() const override { return installed; }
  bool isHidden() const override { return hidden; }
  bool pinchEligible() const override { return eligible; }
  Model3DPinchAdapter* pinchAdapter() override { return installed ? &adapter : nullptr; }

  std::atomic<bool> installed{true};
  std::atomic<bool> hidden{false};
  std::atomic<bool> eligible{true};
  std::shared_ptr<RecordingModelTarget> target = std::make_shared<RecordingModelTarget>();
  // Must stay below target: members are built in order of declaration, and this initialiser reads
  // target.
  Model3DPinchAdapter adapter{target};
};

class GestureRoutingTest : public PumpTest {
protected:
  void SetUp() override {
    // Set before PumpTest::SetUp, because the pump already exists when that returns.
    handPoseFeed = feed;
    PumpTest::SetUp();
    if (IsSkipped()) return;
    pump->setGestureModel(model);
  }
  // One frame of poses at the current fake time; the clock then moves a frame.
  void poses(std::vector<PoseBuilder> hands) {
    std::vector<HandPose> batch;
    // The clock stands still in this loop, so all hands of a batch carry the same time.
    for (PoseBuilder& hand : hands) batch.push_back(hand.at(clock.nowNanoseconds()));
    feed->deliver(batch);
    clock.advanceNanoseconds(33'000'000);
  }
  // Builds pinch events without a recogniser. From began to changed the position moves by (0.1,
  // 0.05), which gives a session something to act on.
  PinchEvent event(PinchEvent::Kind kind) {
    const auto at = static_cast<uint64_t>(clock.nowNanoseconds());
    switch (kind) {
    case PinchEvent::Kind::began: return PinchEvent::began({0.5f, 0.5f}, {}, at);
    case PinchEvent::Kind::changed: return PinchEvent::changed({0.6f, 0.55f}, 1.0f, {}, at);
    case PinchEvent::Kind::ended: return PinchEvent::ended({}, at);
    }
    return {};
  }
  bool slideSession() const { return pump->pinchController().isSessionActive(); }
  bool modelSession() const { return model->adapter.isSessionActive(); }

  std::shared_ptr<ScriptedHandPoseFeed> feed = std::make_shared<ScriptedHandPoseFeed>();
  std::shared_ptr<FakeGestureModel> model = std::make_shared<FakeGestureModel>();
};

TEST_F(GestureRoutingTest, APinchFromRealPosesMovesTheSlideWhenTheModelTakesNone) {
  model->eligible = false;
  start();
  // Three closed frames 33 ms apart are enough to begin a session; the ten open ones below end it.
  for (int i = 0; i < 3; ++i) poses({PoseBuilder().pinch(closedGap)});
  EXPECT_TRUE(slideSession()) << "slide pinches are handled on the feed's thread, main not run";
  for (int i = 0; i < 10; ++i) poses({PoseBuilder().pinch(0.1f)});
  EXPECT_FALSE(slideSession());
}

TEST_F(GestureRoutingTest, TheSessionStaysWithWhereItBegan) {
  using K = PinchEvent::Kind;
  struct Case {
    const char* name;
    bool hiddenAtBegan;
    bool eligibleAfterBegan;
    bool slideActiveAfterChanged;
    bool modelActiveAfterChanged;
  };
  const Case cases[] = {
      {"visible model keeps the whole session", false, true, false, true},
      {"model hidden before began sends it to the slide", true, true, true, false},
      // The rest of a model session is dropped, not handed to the slide
      // controller, which never saw its start.
      {"eligibility lost mid-session", false, false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one model, so both flags are set anew; the case before may have left it
    // ineligible.
    model->hidden = c.hiddenAtBegan;
    model->eligible = true;
    pump->onPinchEvent(event(K::began));
    EXPECT_FALSE(slideSession() || modelSession()) << "an eligible pinch is routed on the main thread";
    main->runAll();
    EXPECT_FALSE(slideSession()) << "the slide's controller is driven on the feed's queue only";
    feed->runStateQueue();
    model->eligible = c.eligibleAfterBegan;
    // The target's count runs on across the cases, so it is compared with its value before the
    // event, not with 0.
    const int movesBefore = model->target->moves;
    pump->onPinchEvent(event(K::changed));
    main->runAll();
    feed->runStateQueue();
    EXPECT_EQ(slideSession(), c.slideActiveAfterChanged);
    EXPECT_EQ(modelSession(), c.modelActiveAfterChanged);
    // Movement needs both an open model session and a model that still takes pinches. In the third
    // case the session stays open, yet nothing moves.
    EXPECT_EQ(model->target->moves > movesBefore, c.modelActiveAfterChanged && c.eligibleAfterBegan);
    pump->onPinchEvent(event(K::ended));
    main->runAll();
    feed->runStateQueue();
    EXPECT_FALSE(slideSession());
    EXPECT_FALSE(pump->pinchSessionRoutedToModel3D());
    // A session whose ended event was dropped may still be open in the adapter; the next case has
    // to start without one.
    model->adapter.reset();
  }
}

TEST_F(GestureRoutingTest, StrayChangedAndEndedGoNowhere) {
  using K = PinchEvent::Kind;
  // Eligibility picks the route, so both values are tried: on either one, an event without a began
  // has no session to join.
  for (bool eligible : {false, true}) {
    SCOPED_TRACE(eligible ? "main-thread route" : "feed-thread route");
    model->eligible = eligible;
    pump->onPinchEvent(event(K::changed));
    pump->onPinchEvent(event(K::ended));
    main->runAll();
    EXPECT_EQ(model->target->moves, 0);
    EXPECT_FALSE(slideSession());
  }
}

TEST_F(GestureRoutingTest, FeedRunsWhileGesturesOrFingerpaintNeedIt) {
  start();
  EXPECT_TRUE(feed->running) << "gestures are on by default";
  struct Step {
    const char* name;
    std::function<void()> act;
    bool running;
  };
  // Each step starts from the state the one before left, so the order matters. The feed runs while
  // gestures are on or Fingerpaint asks, and stops in the two steps where neither holds.
  const Step steps[] = {
      {"Fingerpaint asks while gestures are on", [&] { pump->setFingerpaintPoseDemand(true); }, true},
      {"gestures off: Fingerpaint keeps it", [&] { pump->setGesturesEnabled(false); }, true},
      {"Fingerpaint lets go", [&] { pump->setFingerpaintPoseDemand(false); }, false},
      {"Fingerpaint asks with gestures off", [&] { pump->setFingerpaintPoseDemand(true); }, true},
      {"gestures on", [&] { pump->setGesturesEnabled(true); }, true},
      {"Fingerpaint lets go with gestures on", [&] { pump->setFingerpaintPoseDemand(false); }, true},
      {"gestures off, nobody asks", [&] { pump->setGesturesEnabled(false); }, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.act();
    queue->runAll();
    EXPECT_EQ(feed->running, s.running);
  }
}

TEST_F(GestureRoutingTest, GesturesOffFeedOnlyTheFingertipAndResetOnThePoseThread) {
  model->eligible = false;
  std::vector<std::optional<FingerpaintSample>> samples;
  pump->setOnFingerpaintSample([&](const std::optional<FingerpaintSample>& s) { samples.push_back(s); });
  start();
  for (int i = 0; i < 3; ++i) poses({PoseBuilder().pointing().pinch(closedGap)});
  ASSERT_TRUE(slideSession());

  pump->setGesturesEnabled(false);
  queue->runAll();
  EXPECT_TRUE(feed->hasPendingWork());
  EXPECT_TRUE(slideSession()) << "the reset waits for the pose thread, between two batches";
  // Delivering this batch first runs the waiting reset, so the session is over before the pose is
  // handled.
  poses({PoseBuilder(Chirality::left).pointing()});
  EXPECT_FALSE(slideSession());
  EXPECT_FALSE(pump->latestPalms().left) << "no palms or recognisers while gestures are off";
  for (int i = 0; i < 3; ++i) poses({PoseBuilder().pinch(closedGap)});
  EXPECT_FALSE(slideSession());
  // One sample per batch, with gestures on or off: 3 + 1 + 3 = 7. Index 3 is the pointing left
  // hand, the first batch after the switch.
  ASSERT_EQ(samples.size(), 7u);
  EXPECT_TRUE(samples[3].has_value());
}

// New thresholds wait on the feed's queue and then decide the next poses.
TEST_F(GestureRoutingTest, TrackingConfigChangesWhatThePinchRecogniserDecides) {
  model->eligible = false;
  start();
  // Clears what is already waiting, so pending work in the first case must come from
  // setTrackingConfig.
  feed->runStateQueue();
  TrackingConfig wider;
  wider.pinchEnterRatio = 0.5f; // fingers 0.05 apart on a hand of 0.1 count as closed
  wider.pinchExitRatio = 0.6f;
  TrackingConfig stricterThumb;
  stricterThumb.landmarkFloorThumbTip = 0.95f; // above what the built hands report
  struct Case {
    const char* name;
    TrackingConfig config;
    float gap;
    bool pinches;
  } cases[] = {
      {"defaults: 0.045 apart is open", TrackingConfig{}, 0.045f, false},
      {"wider enter ratio: the same gap pinches", wider, 0.045f, true},
      {"thumb floor above its confidence: a closed pinch is ignored", stricterThumb, closedGap, false},
      {"back to the defaults: the closed pinch counts again", TrackingConfig{}, closedGap, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    pump->setTrackingConfig(c.config);
    EXPECT_TRUE(feed->hasPendingWork()) << "applied on the feed's queue, not on the caller's thread";
    // The first of these calls also applies the new thresholds, ahead of its own poses.
    for (int i = 0; i < 4; ++i) poses({PoseBuilder().pinch(c.gap)});
    EXPECT_EQ(slideSession(), c.pinches);
    // Fingers 0.2 apart on a hand of 0.1 are a ratio of 2, far past the exit ratio of 0.6, so the
    // next case starts without a session.
    for (int i = 0; i < 10; ++i) poses({PoseBuilder().pinch(0.2f)});
    EXPECT_FALSE(slideSession());
  }
}

// A detector's view of a pose: y down, the same hand (the frames are not
// mirrored).
platform::DetectedHand asDetected(const HandPose& pose) {
  platform::DetectedHand hand;
  hand.handedness = pose.chirality == Chirality::left ? platform::DetectedHand::Handedness::left
                                                      : platform::DetectedHand::Handedness::right;
  hand.presence = 0.9f;
  hand.palmScore = 0.9f;
  for (HandLandmark landmark : allHandLandmarks) {
    // A landmark the pose lacks is skipped and its joint keeps the default value.
    if (const HandPose::Point* p = pose.landmarks.find(landmark)) {
      hand.joints[indexOf(landmark)] = {p->x, 1.0f - p->y};
    }
  }
  return hand;
}

// The pump over a real hand-pose feed (a scripted detector, the feed's own
// threads): poses reach the recognisers on the feed's state queue.
class RealFeedGestureTest : public PumpTest {
protected:
  void SetUp() override {
    handPoseFeed = feed;
    PumpTest::SetUp();
  }
  void TearDown() override {
    // No pose reaches the pump once this returns.
    feed->stop();
    // Batches may still be queued after stop, so a marker is posted behind them and waited for.
    // Without it a late pose could call into a pump that the base TearDown is taking apart. The
    // wait also keeps drained alive while the lambda refers to it.
    feed->setPoseCallback(nullptr);
    std::promise<void> drained;
    feed->onStateQueue([&drained] { drained.set_value(); });
    drained.get_future().wait();
    PumpTest::TearDown();
  }

  std::shared_ptr<platform::ScriptedHandPoseDetector> detector = std::make_shared<platform::ScriptedHandPoseDetector>();
  // Declared after detector, which this initialiser reads.
  std::shared_ptr<HandPoseFeed> feed = std::make_shared<HandPoseFeed>(HandPoseFeed::Environment{detector, {}, {}, &clock});
};

// Thresholds set from another thread while poses stream in are taken on the
// feed's queue (the recogniser is never touched from the setter's thread),
// and the last one set decides.
TEST_F(RealFeedGestureTest, TrackingConfigFromAnotherThreadWhilePosesStream) {
  constexpr float gap = 0.045f; // open under the default enter ratio, closed under `wider`
  detector->push({}); // the warm-up
  // The same hand throughout, so a change of outcome can come from the thresholds alone.
  for (int i = 0; i < 2000; ++i) {
    detector->push({asDetected(PoseBuilder().pinch(gap))});
  }
  TrackingConfig wider;
  wider.pinchEnterRatio = 0.5f;
  wider.pinchExitRatio = 0.6f;
  start();

  // The fake clock spaces the poses 33 ms apart; the short real sleep gives the feed's own threads
  // time to take the frame.
  auto frameAt = [&] {
    clock.advanceNanoseconds(33'000'000);
    feed->process(frame(1, 2, 3), platform::MediaTime::fromNanoseconds(clock.nowNanoseconds()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  };
  // Under the defaults the hand stays open.
  detector->waitForCalls(1);
  // Counted after the warm-up: ten more detector calls show that the feed was working while the
  // hand stayed open.
  const size_t before = detector->calls().size();
  while (detector->calls().size() < before + 10) frameAt();
  EXPECT_FALSE(pump->pinchController().isSessionActive());

  std::thread setter([&] {
    for (int i = 0; i < 200; ++i) pump->setTrackingConfig(i % 2 ? wider : TrackingConfig{});
    pump->setTrackingConfig(wider);
  });
  // Measured in real time, since the fake clock moves with frameAt; it ends the wait if no session
  // opens.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pump->pinchController().isSessionActive() && std::chrono::steady_clock::now() < until) frameAt();
  // The first loop may have ended on a session opened under a passing config. After the join
  // `wider` is the last one set, so the second loop waits for the result that counts.
  setter.join();
  while (!pump->pinchController().isSessionActive() && std::chrono::steady_clock::now() < until) frameAt();
  EXPECT_TRUE(pump->pinchController().isSessionActive()) << "the wider enter ratio took hold";
}

TEST_F(GestureRoutingTest, PeaceSignReachesTheMainThreadUnlessASlidePinchRuns) {
  model->eligible = false;
  int signs = 0;
  pump->setOnHandGesture([&](HandGestureRecognizer::Event) { ++signs; });
  start();
  const int64_t t0 = clock.nowNanoseconds();
  // Sets the time from t0, so the 33 ms that poses adds after each batch do not pile up.
  auto at = [&](double t) { clock.setNanoseconds(t0 + static_cast<int64_t>(t * 1e9)); };
  // Left hand pinching the slide, right hand showing the sign: suppressed.
  for (double t : {0.0, 0.033, 0.066, 0.1, 0.2, 0.3, 0.4}) {
    // The sign is held for 0.4 s here, longer than the 0.25 s that suffice below, so it is the
    // pinch that holds it back.
    at(t);
    poses({PoseBuilder(Chirality::left, {0.3f, 0.3f}).pinch(closedGap, {0.3f, 0.5f}),
           PoseBuilder(Chirality::right, {0.7f, 0.3f}).peaceSign()});
  }
  main->runAll();
  EXPECT_TRUE(slideSession());
  EXPECT_EQ(signs, 0);
  // Switching off and on resets the recognisers and ends the slide session, so the second part
  // starts without a pinch.
  pump->setGesturesEnabled(false);
  pump->setGesturesEnabled(true);
  queue->runAll();
  for (double t : {1.0, 1.1, 1.25}) {
    at(t);
    poses({PoseBuilder(Chirality::right, {0.7f, 0.3f}).peaceSign()});
  }
  EXPECT_EQ(signs, 0) << "called on the main thread only";
  main->runAll();
  EXPECT_EQ(signs, 1);
}

TEST_F(GestureRoutingTest, PalmsFromPosesDriveTheDotsOnComposedFrames) {
  start();
  poses({PoseBuilder(Chirality::left, {0.25f, 0.25f}), PoseBuilder(Chirality::right, {0.75f, 0.5f})});
  const TwoHandLatestPoses palms = pump->latestPalms();
  ASSERT_TRUE(palms.left && palms.right);
  // Wrist and the four knuckles: knuckles sit 0.1 above the wrist, spread
  // -0.05...0.1 around it.
  EXPECT_NEAR(palms.left->position.x, 0.25f + 0.025f * 4 / 5, 1e-5);
  // Five points are averaged, four of them 0.1 above the wrist: 4 * 0.1 / 5 = 0.08.
  EXPECT_NEAR(palms.left->position.y, 0.25f + 0.08f, 1e-5);
  EXPECT_NEAR(palms.right->confidence, 0.9f, 1e-5);

  // Twenty frames 5 ms apart keep the palms under 0.2 s old throughout, even with the 33 ms that
  // poses added. Each frame closes 28% of the gap, and 0.72^20 leaves about 0.14% of it.
  for (int i = 0; i < 20; ++i) {
    deliver(frame(10, 20, 30));
    clock.advanceNanoseconds(5'000'000);
  }
  const TwoHandDiscoverabilityState dots = pump->compositor()->inputs().twoHandDiscoverability();
  EXPECT_NEAR(dots.leftDotOpacity, TwoHandDots::installedOpacity, 0.01f);
  EXPECT_NEAR(dots.rightDotOpacity, TwoHandDots::installedOpacity, 0.01f);
  // Palm positions from 0 to 1 become -1 to 1: x 0.77 gives 0.54.
  EXPECT_NEAR(dots.rightDotPosition.x, palms.right->position.x * 2 - 1, 1e-5);
}

// The dots alone.
TEST(TwoHandDotsTest, NoModelAndBothOutLeavesTheCompositorAlone) {
  TwoHandDots dots;
  TwoHandLatestPoses palms{TwoHandPalm{{0.2f, 0.2f}, 0.9f, 1000}, TwoHandPalm{{0.8f, 0.2f}, 0.9f, 1000}};
  // With no model and both opacities at 0 there is nothing to draw or fade, so step returns no
  // state.
  EXPECT_FALSE(dots.step(palms, 1000, {}));
  dots.leftOpacity = 0.0011f;
  EXPECT_TRUE(dots.step(palms, 1000, {})) << "a dot still showing is eased down";
}

TEST(TwoHandDotsTest, TargetsRiseAndFall) {
  const uint64_t now = 10'000'000'000;
  // A palm 0.1 s old still counts. unsure carries the current time, so its confidence alone rules
  // it out.
  const TwoHandPalm fresh{{0.25f, 0.75f}, 0.9f, now - 100'000'000};
  const TwoHandPalm stale{{0.25f, 0.75f}, 0.9f, now - 200'000'000};
  const TwoHandPalm unsure{{0.25f, 0.75f}, 0.5f, now};
  struct Case {
    const char* name;
    TwoHandLatestPoses palms;
    TwoHandDots::Model model;
    // One step covers 28% of the way to 0.3, which is 0.084, or in a two-hand session 50% of the
    // way to 0.65, which is 0.325.
    float left, right; // after one step from 0
  };
  // A hidden model wins over a running session. Both palms are needed: one that is missing, old or
  // unsure sends both dots to 0.
  const Case cases[] = {
      {"both hands, model shown", {fresh, fresh}, {true, false, false}, 0.3f * 0.28f, 0.3f * 0.28f},
      {"two-hand session", {fresh, fresh}, {true, false, true}, 0.65f * 0.5f, 0.65f * 0.5f},
      {"model hidden", {fresh, fresh}, {true, true, true}, 0, 0},
      {"one hand only", {fresh, std::nullopt}, {true, false, false}, 0, 0},
      {"a palm 0.2 s old is gone", {fresh, stale}, {true, false, false}, 0, 0},
      {"confidence 0.5 is not enough", {unsure, fresh}, {true, false, false}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TwoHandDots dots;
    auto state = dots.step(c.palms, now, c.model);
    ASSERT_TRUE(state);
    EXPECT_NEAR(state->leftDotOpacity, c.left, 1e-6);
    EXPECT_NEAR(state->rightDotOpacity, c.right, 1e-6);
  }

  // Falling: 17% of what remains per frame, snapping to 0 below 0.003.
  TwoHandDots dots;
  dots.leftOpacity = dots.rightOpacity = 0.3f;
  dots.lastLeftPosition = {0.1f, 0.1f};
  // One palm alone puts both targets at 0, so the right dot fades too, while its position still
  // follows the hand.
  TwoHandLatestPoses onlyRight{std::nullopt, fresh};
  auto state = dots.step(onlyRight, now, {true, false, false});
  EXPECT_NEAR(state->leftDotOpacity, 0.3f * 0.83f, 1e-6);
  EXPECT_EQ(state->leftDotPosition, (Float2{0.1f, 0.1f})) << "an absent hand's dot stays where it was";
  EXPECT_NEAR(state->rightDotPosition.x, -0.5f, 1e-6);
  EXPECT_NEAR(state->rightDotPosition.y, 0.5f, 1e-6);
  // Starts at 1 for the step taken above. The limit of 100 ends the loop should the opacity not
  // reach 0.
  int frames = 1;
  while (dots.leftOpacity > 0 && frames < 100) {
    dots.step(onlyRight, now, {true, false, false});
    ++frames;
  }
  EXPECT_EQ(dots.leftOpacity, 0.0f);
  EXPECT_EQ(frames, 25); // 0.3 x 0.83^25 < 0.003 < 0.3 x 0.83^24
}

} // namespace
} // namespace lanternfly::test
