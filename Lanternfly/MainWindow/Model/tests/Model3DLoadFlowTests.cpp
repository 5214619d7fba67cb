// The 3D-model load flow against a loader completed by hand and a recording
// pump, on a ManualExecutor: the size gate, only the newest load installing,
// failures and their 8 s card, placement, the orbit, and the model card's
// removal.
#include <gtest/gtest.h>

#include <numbers>

#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/MainWindow/Model/tests/Model3DFlowFakes.h"
#include "platform/Log.h"
#include "platform/usd/UsdError.h"
#include "shared/Model3D/Model3DLoadError.h"

using namespace lanternfly;
using namespace lanternfly::testing;
using Phase = Model3DLoadState::Phase;
constexpr double pi = std::numbers::pi;

namespace {

class Model3DLoadFlowTest : public ::testing::Test {
protected:
  void SetUp() override {
    Model3DLoadFlow::Dependencies deps;
    deps.main = &main;
    deps.loader = &loader;
    deps.pump = &pump;
    deps.fileSize = [this](const std::filesystem::path& f) -> std::optional<int64_t> {
      auto it = sizes.find(f.filename().string());
      if (it == sizes.end()) return std::nullopt;
      return it->second;
    };
    flow = Model3DLoadFlow::create(deps);
  }
  Model3DLoadState state() const { return flow->loadState().get(); }
  Model3DModelState model() const { return flow->modelState().get(); }
  std::shared_ptr<FakeModel> installedModel() const { return std::static_pointer_cast<FakeModel>(pump.installed); }

  platform::ManualExecutor main;
  HandLoader loader;
  RecordingPump pump;
  std::map<std::string, int64_t> sizes;
  std::shared_ptr<Model3DLoadFlow> flow;
};

} // namespace

TEST_F(Model3DLoadFlowTest, LargeFilesAskFirstAndOthersLoadAtOnce) {
  sizes = {{"exact.usdz", 262'144'000}, {"big.usdz", 262'144'001}};
  flow->requestModel3DLoad("/m/exact.usdz");
  EXPECT_EQ(state().phase, Phase::loading);
  flow->requestModel3DLoad("/m/unreadable.usdz"); // no size: loads at once
  EXPECT_EQ(state().phase, Phase::loading);
  flow->requestModel3DLoad("/m/big.usdz");
  EXPECT_EQ(state().phase, Phase::confirming);
  EXPECT_EQ(state().sizeBytes, 262'144'001);
  EXPECT_EQ(loader.pending.size(), 2u);

  // Cancel leaves no card and loads nothing; Open Anyway loads without asking again.
  flow->dismissModel3DLoadCard();
  EXPECT_EQ(state(), Model3DLoadState::idle());
  EXPECT_EQ(loader.pending.size(), 2u);
  flow->requestModel3DLoad("/m/big.usdz");
  flow->startModel3DLoad(state().file);
  ASSERT_EQ(loader.pending.size(), 3u);
  EXPECT_EQ(state().phase, Phase::loading);
  EXPECT_EQ(loader.pending[2].content.assetURL, "file:///m/big.usdz");
  EXPECT_EQ(loader.pending[2].content.scale, 1.0);
  EXPECT_FALSE(loader.pending[2].content.idleRotate);
}

TEST(Model3DLoadFlow, OnlyTheNewestLoadInstallsWhicheverFinishesFirst) {
  for (bool aFirst : {true, false}) {
    SCOPED_TRACE(aFirst ? "A finishes first" : "B finishes first");
    platform::ManualExecutor main;
    HandLoader loader;
    RecordingPump pump;
    auto flow = Model3DLoadFlow::create({&main, &loader, &pump, {}, {}});
    flow->requestModel3DLoad("/nonexistent/A.usdz");
    flow->requestModel3DLoad("/nonexistent/B.usdz");
    EXPECT_EQ(flow->loadState().get().file, "/nonexistent/B.usdz");
    std::shared_ptr<FakeModel> a;
    if (aFirst) {
      a = loader.succeed(0);
      EXPECT_TRUE(pump.installs.empty());
      EXPECT_EQ(flow->loadState().get().phase, Phase::loading); // B's card stays
      loader.succeed(1);
    } else {
      loader.succeed(1);
      a = loader.succeed(0);
    }
    EXPECT_EQ(pump.installs, std::vector<std::string>{"B.usdz"});
    EXPECT_EQ(flow->modelState().get().displayName, "B.usdz");
    EXPECT_EQ(flow->loadState().get(), Model3DLoadState::idle());
    EXPECT_EQ(a.use_count(), 1) << "the superseded model is released";
  }
}

TEST_F(Model3DLoadFlowTest, SuccessPlacesAwayFromTheFaceAndResetsTheModelFields) {
  struct Case {
    std::optional<Model3DFaceRect> face;
    double x;
  } cases[] = {{std::nullopt, 0.9}, {Model3DFaceRect{0.4, 0.2, 0.2, 0.3}, -0.9}, {Model3DFaceRect{0.1, 0.2, 0.3, 0.3}, 0.9}};
  for (const Case& c : cases) {
    pump.face = c.face;
    flow->setOrbitModeActive(true);
    flow->requestModel3DLoad("/m/chair.usdz");
    auto m = loader.succeed(loader.pending.size() - 1);
    ASSERT_TRUE(m->placement);
    EXPECT_EQ(m->placement->x, c.x);
    EXPECT_EQ(m->placement->y, 0.0);
    EXPECT_EQ(m->placement->z, 0.5);
    flow->setModel3DHidden(true);
    flow->setModel3DIdleRotating(true);
  }
  flow->requestModel3DLoad("/m/lamp.usdz");
  loader.succeed(loader.pending.size() - 1);
  const Model3DModelState s = model();
  EXPECT_TRUE(s.isInstalled);
  EXPECT_FALSE(s.isHidden);
  EXPECT_FALSE(s.isIdleRotating);
  EXPECT_EQ(s.displayName, "lamp.usdz");
}

TEST_F(Model3DLoadFlowTest, FailuresShowTheirCardForEightSecondsAndSupersededOnesOnlyLog) {
  flow->requestModel3DLoad("/m/empty.usda");
  loader.fail(0, std::make_exception_ptr(Model3DLoadError::emptyScene("file:///m/empty.usda")));
  ASSERT_EQ(state().phase, Phase::failed);
  EXPECT_EQ(state().message, Model3DLoadError::emptyScene("file:///m/empty.usda").errorDescription());
  EXPECT_FALSE(model().isInstalled);
  main.advance(std::chrono::milliseconds(7000));
  // A later failure of the same file shows its own card for a full 8 s.
  flow->requestModel3DLoad("/m/empty.usda");
  loader.fail(1, std::make_exception_ptr(platform::UsdError("/m/empty.usda", "line 3", "unexpected token")));
  main.advance(std::chrono::milliseconds(7999));
  EXPECT_EQ(state().phase, Phase::failed);
  main.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(state(), Model3DLoadState::idle());

  // A superseded failure changes no card: only its log line.
  const size_t before = platform::Log::recentEntries().size();
  flow->requestModel3DLoad("/m/A.usdz");
  flow->requestModel3DLoad("/m/B.usdz");
  loader.fail(2, std::make_exception_ptr(std::runtime_error("no GPU")));
  EXPECT_EQ(state().phase, Phase::loading);
  EXPECT_EQ(state().file, "/m/B.usdz");
  const auto entries = platform::Log::recentEntries();
  ASSERT_GT(entries.size(), before);
  EXPECT_EQ(entries.back().category, "ContentView");
  EXPECT_EQ(entries.back().message, "model3d load rejected: asset=<private> reason=no GPU");
}

TEST_F(Model3DLoadFlowTest, OrbitTurnsTheInstalledModel) {
  flow->orbitModel3D(10, 10, 200, 100); // no model: only the position is remembered
  flow->requestModel3DLoad("/m/A.usdz");
  auto m = loader.succeed(0);
  // The drag goes on from the remembered position.
  flow->orbitModel3D(110, 10, 200, 100);
  EXPECT_NEAR(m->yaw, pi / 2, 1e-12);
  flow->endModel3DOrbit();
  flow->orbitModel3D(0, 0, 200, 100); // first movement of a drag turns nothing
  EXPECT_NEAR(m->yaw, pi / 2, 1e-12);
  flow->orbitModel3D(200, 0, 200, 100); // the full width: half a turn
  EXPECT_NEAR(m->yaw, 3 * pi / 2, 1e-12);
  pump.mirrored = true;
  flow->orbitModel3D(150, 0, 200, 100); // mirrored: moving left turns forward
  EXPECT_NEAR(m->yaw, 7 * pi / 4, 1e-12);
  m->yaw = 2 * pi - 0.01;
  flow->orbitModel3D(148, 0, 200, 100); // wraps past 2 pi to just above 0
  EXPECT_NEAR(m->yaw, pi / 100 - 0.01, 1e-12);
  flow->orbitModel3D(148, 150, 200, 100); // down 1.5 heights: stops at -pi/2
  EXPECT_EQ(m->pitch, -pi / 2);
  flow->orbitModel3D(148, -150, 200, 100);
  EXPECT_EQ(m->pitch, pi / 2);
  flow->endModel3DOrbit();
  const double before = m->yaw;
  flow->orbitModel3D(0, 0, 0, 0);
  flow->orbitModel3D(0.5, 0, 0, 0); // zero-sized view: divisor 1; mirrored, wrapped below 0
  EXPECT_NEAR(m->yaw, before - pi / 2 + 2 * pi, 1e-12);
}

TEST_F(Model3DLoadFlowTest, ModelCardRemoval) {
  flow->requestModel3DLoad("/m/A.usdz");
  loader.succeed(0);
  // Shown: fades, gone at 0.24 s.
  flow->removeModel3DFromCard();
  EXPECT_EQ(pump.alphas, std::vector<float>{0});
  main.advance(std::chrono::milliseconds(239));
  EXPECT_EQ(pump.removals, 0);
  main.advance(std::chrono::milliseconds(1));
  EXPECT_EQ(pump.removals, 1);
  EXPECT_EQ(model(), Model3DModelState{});

  // Hidden: removed at once.
  flow->requestModel3DLoad("/m/B.usdz");
  loader.succeed(1);
  flow->setModel3DHidden(true);
  flow->setOrbitModeActive(true);
  flow->removeModel3DFromCard();
  EXPECT_EQ(pump.removals, 2);
  EXPECT_EQ(model(), Model3DModelState{});

  // A model installed during the fade stays.
  flow->requestModel3DLoad("/m/C.usdz");
  loader.succeed(2);
  flow->removeModel3DFromCard();
  flow->requestModel3DLoad("/m/D.usdz");
  loader.succeed(3);
  main.advance(std::chrono::milliseconds(300));
  EXPECT_EQ(pump.removals, 2);
  EXPECT_EQ(installedModel()->name, "D.usdz");
  EXPECT_TRUE(model().isInstalled);
}

TEST_F(Model3DLoadFlowTest, RemoveWhileLoadingOrConfirmingOnlyCancelsAndNothingInstalls) {
  flow->requestModel3DLoad("/m/A.usdz");
  loader.succeed(0);
  flow->requestModel3DLoad("/m/B.usdz");
  flow->removeModel3DFromCard(); // first click: cancels B
  EXPECT_EQ(state(), Model3DLoadState::idle());
  loader.succeed(1);
  EXPECT_EQ(pump.installs, std::vector<std::string>{"A.usdz"});
  EXPECT_EQ(model().displayName, "A.usdz");
  sizes["big.usdz"] = 300'000'000;
  flow->requestModel3DLoad("/m/big.usdz");
  flow->removeModel3DFromCard();
  EXPECT_EQ(state(), Model3DLoadState::idle());
  EXPECT_EQ(pump.removals, 0);
  // While a failure of another file is shown, remove takes the model and leaves the card.
  flow->requestModel3DLoad("/m/bad.usdz");
  loader.fail(2, std::make_exception_ptr(std::runtime_error("broken")));
  flow->setModel3DHidden(true);
  flow->removeModel3DFromCard();
  EXPECT_EQ(pump.removals, 1);
  EXPECT_EQ(state().phase, Phase::failed);
}
