// The 3D-model slide's tick, fade, blur, lighting refresh and teardown,
// against a recording fake of the compositor setters, on a ManualExecutor
// and a FakeClock. The model is a real Model3DSource (its renderer runs on
// llvmpipe).

#include "Lanternfly/FramePump/FramePumpModel3D.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "shared/Model3D/tests/Model3DTestSupport.h"

using namespace lanternfly;

namespace {

// Drives a FramePumpModel3D by hand: a test moves the fake clock, ticks, and compares the setter
// calls that reached the recording output with worked-out values. The fixture and the object under
// test share the clock, the output and the pump queue, so the test decides when time passes and
// when queued work runs. A lighting refresh takes two hops, a job on the pump queue and then the
// main executor, and both must be run in that order before a sample shows. Reading the recorded
// calls empties the list, so an assertion covers what happened since the last read.
class RecordingLayerOutput final : public Model3DLayerOutput {
public:
  bool compositor = true;
  struct Call {
    std::string name;
    std::vector<float> values;
    platform::ImageRef texture;
  };

  bool hasCompositor() const override { return compositor; }
  void setSpatialTexture(platform::ImageRef texture) override { record({"texture", {}, std::move(texture)}); }
  void setSpatialOpacity(float v) override { record({"opacity", {v}, nullptr}); }
  void setSpatialBackgroundBlurSigma(float v) override { record({"blur", {v}, nullptr}); }
  void setSpatialLevelMatch(float b, float w, float s) override { record({"levelMatch", {b, w, s}, nullptr}); }
  void setSpatialLightWrap(float w, float s) override { record({"lightWrap", {w, s}, nullptr}); }
  void setSpatialUnderlayBlurSigma(float v) override { record({"underlay", {v}, nullptr}); }
  void setSpatialEdgeSoftness(float v) override { record({"edge", {v}, nullptr}); }

  std::vector<Call> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(calls_, {});
  }
  // Drains the whole list through take, so calls with other names are lost too; a test that needs
  // several setters has to use take itself. A match without numbers, such as texture, gives 0.
  std::vector<float> values(const std::string& name) {
    std::vector<float> out;
    for (const Call& c : take())
      if (c.name == name) out.push_back(c.values.empty() ? 0 : c.values[0]);
    return out;
  }

private:
  void record(Call call) {
    std::lock_guard lock(mutex_);
    calls_.push_back(std::move(call));
  }
  std::mutex mutex_;
  std::vector<Call> calls_;
};

const char* kBall = R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Ball"
{
    double radius = 1
}
)";

class FramePumpModel3DTest : public lanternfly::testing::Model3DSourceTest {
protected:
  void SetUp() override {
    lanternfly::testing::Model3DSourceTest::SetUp();
    // A skip in the base SetUp returns from that function but not from this one, so it is checked
    // before anything is built.
    if (IsSkipped()) return;
    FramePumpModel3D::Dependencies deps;
    deps.main = &main_;
    deps.clock = &clock_;
    deps.output = output_;
    deps.pumpQueue = pumpQueue_;
    // Reads camera_ at the time of the call, so a test can supply the frame after the object has
    // been created.
    deps.lastCameraBuffer = [this] { return camera_; };
    deps.resetTwoHandRecognizer = [this] { ++twoHandResets_; };
    model3D_ = FramePumpModel3D::create(deps);
  }

  std::shared_ptr<Model3DSource> loadedBall() {
    auto source = makeSource(dir_.write("ball.usda", kBall), {}, 32, 18);
    EXPECT_EQ(loadAndWait(*source), nullptr);
    return source;
  }

  // Time moves before the tick, so the tick sees the full interval. The product is cut to whole
  // nanoseconds: 1.0 / 30 becomes 33,333,333.
  void tickAfter(double seconds) {
    clock_.advanceNanoseconds(static_cast<int64_t>(seconds * 1e9));
    model3D_->model3DTick();
  }

  lanternfly::testing::TempDir dir_;
  platform::FakeClock clock_;
  std::shared_ptr<RecordingLayerOutput> output_ = std::make_shared<RecordingLayerOutput>();
  std::shared_ptr<platform::ManualExecutor> pumpQueue_ = std::make_shared<platform::ManualExecutor>();
  platform::PixelBufferRef camera_;
  int twoHandResets_ = 0;
  // Declared last so that this reference is released first, while the clock and the members the
  // callbacks read still exist.
  std::shared_ptr<FramePumpModel3D> model3D_;
};

} // namespace

TEST_F(FramePumpModel3DTest, InstallFadesInAndAStallAdvancesAtMostTheLargestStep) {
  model3D_->installModel3D(loadedBall());
  EXPECT_TRUE(model3D_->hasModel3DBound());
  EXPECT_TRUE(model3D_->pinchEligibleForModel3D());
  EXPECT_EQ(output_->values("opacity"), (std::vector<float>{1, 0})); // the teardown of nothing, then the fade start
  std::vector<float> sent;
  // Six steps of about 0.1515 reach 0.909. The seventh would pass 1 and is clamped, so it is
  // checked apart from the others.
  for (int tick = 0; tick < 7; ++tick) {
    tickAfter(1.0 / 30);
    sent.push_back(output_->values("opacity").at(0));
  }
  const float step = float(1.0 / 30) * FramePumpModel3D::fadeSpeed;
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(sent[i], step * float(i + 1), 1e-4) << "tick " << i + 1;
  EXPECT_NEAR(sent[0], 0.1515, 1e-4);
  EXPECT_EQ(sent[6], 1);

  model3D_->setModel3DTargetAlpha(0);
  tickAfter(1.0); // a stall: one step of 0.05 s
  // One step of 0.05 s takes off about 0.227 and leaves 0.773; a full second would have gone
  // straight to 0.
  EXPECT_NEAR(output_->values("opacity").at(0), 1 - 0.05f * FramePumpModel3D::fadeSpeed, 1e-5);
}

TEST_F(FramePumpModel3DTest, HideFadesOutThenHidesAndClearsTheTexture) {
  auto source = loadedBall();
  model3D_->installModel3D(source);
  for (int i = 0; i < 8; ++i) tickAfter(1.0 / 30);
  source->renderer().flush();
  // Drops the calls of the install and fade-in, so a null texture found later must come from the
  // fade-out.
  output_->take();
  model3D_->setModel3DTargetAlpha(0);
  EXPECT_FALSE(model3D_->pinchEligibleForModel3D());
  for (int i = 0; i < 7; ++i) {
    // Checked before each tick: after six steps the alpha is still about 0.09, so the source must
    // stay visible until the seventh has run.
    EXPECT_FALSE(source->isHidden()) << "tick " << i;
    tickAfter(1.0 / 30);
  }
  EXPECT_LE(model3D_->model3DCurrentAlpha(), FramePumpModel3D::hiddenThreshold);
  EXPECT_TRUE(source->isHidden());
  std::vector<RecordingLayerOutput::Call> calls = output_->take();
  ASSERT_FALSE(calls.empty());
  bool cleared = false;
  for (const auto& call : calls) cleared = cleared || (call.name == "texture" && !call.texture);
  EXPECT_TRUE(cleared);

  // No tick follows, so the setter itself has to unhide the source.
  model3D_->setModel3DTargetAlpha(1); // show again
  EXPECT_FALSE(source->isHidden());
  EXPECT_TRUE(model3D_->pinchEligibleForModel3D());
}

TEST_F(FramePumpModel3DTest, BackgroundBlurFollowsScaleAndOpacity) {
  // The blur is 0 up to scale 1.3, 2 at the midpoint 1.9 and 4 at 2.5, times the opacity. Scale 8
  // at opacity 0.25 gives 1, so the ramp holds at 4 beyond its end.
  struct Case {
    double scale;
    float opacity, sigma;
  } cases[] = {{1.0, 1, 0}, {1.3, 1, 0}, {1.9, 1, 2}, {1.9, 0.5f, 1}, {2.5, 1, 4}, {8, 0.25f, 1}};
  for (const Case& c : cases) {
    EXPECT_NEAR(FramePumpModel3D::backgroundBlurSigma(c.scale, c.opacity), c.sigma, 1e-5) << c.scale;
  }
}

TEST_F(FramePumpModel3DTest, TonalEnvelopeSmoothing) {
  // Smoothing by half-life: 0.1 s gives 0.1 / 2 = 0.05 in the fast direction and 0.1 / 5 = 0.02 in
  // the slow one. In the first case black goes from 0.1 to about 0.1034.
  const float rise = 1 - std::exp2(-0.05f), fall = 1 - std::exp2(-0.02f);
  struct Case {
    TonalEnvelope previous, sample;
    float interval;
    TonalEnvelope expected;
  } cases[] = {
      {{0.1f, 0.9f}, {0.2f, 0.8f}, 0.1f, {0.1f + 0.1f * rise, 0.9f - 0.1f * rise}}, // black up, white down: fast
      {{0.2f, 0.8f}, {0.1f, 0.9f}, 0.1f, {0.2f - 0.1f * fall, 0.8f + 0.1f * fall}}, // the other way: slow
      {{0.1f, 0.9f}, {0.2f, 0.9f}, 0.0f, {0.1f + 0.1f * (1 - std::exp2(-0.025f)), 0.9f}}, // step at least 0.05
  };
  for (const Case& c : cases) {
    const TonalEnvelope got = FramePumpModel3D::smoothEnvelope(c.previous, c.sample, c.interval);
    EXPECT_NEAR(got.black, c.expected.black, 1e-6);
    EXPECT_NEAR(got.white, c.expected.white, 1e-6);
  }
  // The factors also build the expected values above, so they are pinned here as plain numbers.
  EXPECT_NEAR(rise, 0.0341, 1e-4);
  EXPECT_NEAR(fall, 0.0138, 1e-4);
}

TEST_F(FramePumpModel3DTest, TeardownReturnsTheLayerToNeutralInOrder) {
  model3D_->installModel3D(loadedBall());
  model3D_->pinchSessionRoutedToModel3D = true;
  // The install ran a teardown of its own; its calls are dropped so that the order below belongs
  // to removeModel3D.
  output_->take();
  model3D_->removeModel3D();
  EXPECT_FALSE(model3D_->hasModel3DBound());
  EXPECT_FALSE(model3D_->pinchEligibleForModel3D());
  EXPECT_FALSE(model3D_->pinchSessionRoutedToModel3D);
  EXPECT_EQ(model3D_->model3DPinchAdapter(), nullptr);
  EXPECT_EQ(twoHandResets_, 2); // the install tore down first
  std::vector<std::string> order;
  std::vector<std::vector<float>> values;
  for (const auto& call : output_->take()) {
    order.push_back(call.name);
    values.push_back(call.values);
    if (call.name == "texture") {
      EXPECT_EQ(call.texture, nullptr);
    }
  }
  EXPECT_EQ(order, (std::vector<std::string>{"texture", "opacity", "blur", "levelMatch", "lightWrap", "underlay", "edge"}));
  EXPECT_EQ(values[1], std::vector<float>{1});
  EXPECT_EQ(values[3], (std::vector<float>{0, 1, 0}));
  // The install started the alpha at 0 and no tick has run, so this 1 comes from the teardown.
  EXPECT_EQ(model3D_->model3DCurrentAlpha(), 1);
}

TEST_F(FramePumpModel3DTest, InstallBeforeTheCompositorIsIgnored) {
  output_->compositor = false;
  model3D_->installModel3D(loadedBall());
  EXPECT_FALSE(model3D_->hasModel3DBound());
  EXPECT_EQ(model3D_->model3DSource(), nullptr);
  // Not even the teardown that begins a normal install may reach the output.
  EXPECT_TRUE(output_->take().empty());
}

TEST_F(FramePumpModel3DTest, LightingRefreshesAtTheFirstTickAndOnItsInterval) {
  camera_ = std::make_shared<platform::PixelBuffer>(320, 180);
  camera_->fill(40, 80, 200, 255);
  model3D_->installModel3D(loadedBall());
  tickAfter(1.0 / 30);
  EXPECT_EQ(pumpQueue_->pending(), 1u); // the first tick refreshes
  pumpQueue_->runAll();
  main_.runAll();
  EXPECT_TRUE(model3D_->model3DSource()->hasReceivedLightingSample());
  EXPECT_TRUE(model3D_->spatialTonalEnvelope().has_value());
  tickAfter(0.05); // 0.05 s after the refresh: not due (interval 0.1)
  EXPECT_EQ(pumpQueue_->pending(), 0u);
  tickAfter(0.06);
  EXPECT_EQ(pumpQueue_->pending(), 1u);
  pumpQueue_->runAll();

  // Removed with the texture kept and installed again: refreshed at the first tick.
  model3D_->removeModel3D();
  model3D_->installModel3D(loadedBall());
  // Only 1/30 s has passed since the last refresh, less than the interval, so a job here shows
  // that reinstalling cleared the schedule.
  tickAfter(1.0 / 30);
  EXPECT_EQ(pumpQueue_->pending(), 1u);
}

TEST_F(FramePumpModel3DTest, IntervalZeroRefreshesUntilASampleArrives) {
  Model3DLightingConfig config;
  // With an interval of zero one sample is enough: ticks keep asking until it arrives, then stop.
  config.refreshIntervalSeconds = 0;
  model3D_->setModel3DLightingConfig(config);
  model3D_->installModel3D(loadedBall());
  // No camera frame yet: every tick asks again.
  for (int i = 0; i < 3; ++i) {
    tickAfter(1.0 / 30);
    EXPECT_EQ(pumpQueue_->pending(), 1u) << "tick " << i;
    pumpQueue_->runAll();
    main_.runAll();
  }
  camera_ = std::make_shared<platform::PixelBuffer>(64, 36);
  camera_->fill(128, 128, 128, 255);
  tickAfter(1.0 / 30);
  pumpQueue_->runAll();
  main_.runAll();
  EXPECT_TRUE(model3D_->model3DSource()->hasReceivedLightingSample());
  tickAfter(1.0 / 30);
  EXPECT_EQ(pumpQueue_->pending(), 0u);
}

TEST_F(FramePumpModel3DTest, FinishingBeforeAnyCameraFrameUsesTheIdentityEnvelope) {
  SpatialCompositingConfig config;
  config.levelMatchStrength = 0.5f;
  model3D_->applySpatialCompositingConfig(config);
  auto calls = output_->take();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0].name, "levelMatch");
  EXPECT_EQ(calls[0].values, (std::vector<float>{0, 1, 0.5f}));
}

TEST(FramePumpModel3DSnapshot, LongerSideIs128) {
  // The other side keeps the proportion: 1920x1080 gives 1080 * 128 / 1920 = 72. Smaller images
  // are enlarged, as 64x36 shows.
  struct Case {
    int w, h, ew, eh;
  } cases[] = {{1920, 1080, 128, 72}, {480, 640, 96, 128}, {64, 36, 128, 72}, {1, 1, 128, 128}};
  for (const Case& c : cases) {
    platform::PixelBuffer camera(c.w, c.h);
    camera.fill(10, 20, 30, 255);
    auto snapshot = FramePumpModel3D::lightingSnapshot(camera);
    ASSERT_NE(snapshot, nullptr);
    EXPECT_EQ(snapshot->width(), c.ew);
    EXPECT_EQ(snapshot->height(), c.eh);
    EXPECT_NEAR(snapshot->row(snapshot->height() / 2)[2], 30, 1);
  }
}
