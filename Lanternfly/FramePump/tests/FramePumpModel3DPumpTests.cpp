// The 3D-model slide inside the running pump: installed, it is drawn over the
// camera in the virtual camera's frames; removed, the frames show the camera
// alone again. The pump also answers where the presenter's face is, for the
// model's placement.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "shared/Model3D/tests/Model3DTestSupport.h"

namespace lanternfly::test {

namespace {

int centreLuminance(const FakeSinkState& sink) {
  const platform::PixelBuffer& out = *sink.enqueued.back().image;
  const uint8_t* p = out.row(out.height() / 2) + 4 * (out.width() / 2);
  return (p[0] + p[1] + p[2]) / 3;
}

// With LF_SCREENSHOT_DIR set, keeps the virtual camera's last frame for a
// person to look at.
void saveLastFrame(const FakeSinkState& sink, const std::string& name) {
  const platform::PixelBuffer& out = *sink.enqueued.back().image;
  auto image = platform::makeImage(out.width(), out.height());
  for (int y = 0; y < out.height(); ++y) std::copy_n(out.row(y), 4 * out.width(), image->bgra.data() + image->stride * size_t(y));
  lanternfly::testing::saveForInspection(*image, name);
}

// A face feed that answers the face it is given.
class GivenFaceFeed final : public FaceDetectFeedPort {
public:
  void process(const platform::PixelBufferRef&, platform::MediaTime) override {}
  void start() override {}
  void stop() override {}
  std::optional<FaceRect> latestFace() const override {
    std::lock_guard hold(lock_);
    return face_;
  }
  void give(std::optional<FaceRect> face) {
    std::lock_guard hold(lock_);
    face_ = face;
  }

private:
  mutable std::mutex lock_;
  std::optional<FaceRect> face_;
};

class PumpFaceTest : public PumpTest {
protected:
  void SetUp() override {
    faceDetectFeed = feed;
    PumpTest::SetUp();
  }
  std::shared_ptr<GivenFaceFeed> feed = std::make_shared<GivenFaceFeed>();
};

} // namespace

// The face the 3D model is placed away from is the face feed's, read on
// whichever thread asks.
TEST_F(PumpFaceTest, LatestFaceIsTheFaceFeedsAnswerOnAnyThread) {
  EXPECT_EQ(pump->latestFace(), std::nullopt);
  feed->give(FaceRect{0.6, 0.2, 0.25, 0.3});
  std::optional<FaceRect> seen;
  std::thread([&] { seen = pump->latestFace(); }).join();
  EXPECT_EQ(seen, (FaceRect{0.6, 0.2, 0.25, 0.3}));
  feed->give(std::nullopt);
  EXPECT_EQ(pump->latestFace(), std::nullopt);
}

TEST_F(PumpTest, AnInstalledModelIsDrawnOverTheCameraUntilRemoved) {
  lanternfly::testing::useSoftwareGl();
  start();
  lanternfly::testing::TempDir dir;
  const std::string path = dir.write("ball.usda", "#usda 1.0\n(\n    metersPerUnit = 1\n)\ndef Sphere \"Ball\"\n{\n    double radius = 1\n}\n");
  Model3DSource::Dependencies deps;
  deps.main = main.get();
  deps.makeRenderer = [] { return Model3DRenderer::create(Model3DRenderer::Options{0, nullptr}); };
  deps.lightingConfig = [] { return Model3DLightingConfig::defaults; };
  deps.width = testWidth;
  deps.height = testHeight;
  auto source = Model3DSource::create(path, {}, deps);
  bool loaded = false;
  source->load([&](std::exception_ptr error) {
    EXPECT_EQ(error, nullptr);
    loaded = true;
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!loaded && std::chrono::steady_clock::now() < deadline) {
    if (main->runAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(loaded);

  pump->installModel3D(source);
  EXPECT_TRUE(pump->hasModel3DBound());
  EXPECT_TRUE(pump->model3D().pinchEligibleForModel3D());
  // Eight ticks fade the layer in and render the model.
  for (int tick = 0; tick < 8; ++tick) {
    main->advance(std::chrono::milliseconds(34));
    source->renderer().flush();
    queue->runAll();
  }
  EXPECT_EQ(pump->model3D().model3DCurrentAlpha(), 1);
  deliver(frame(0, 0, 0));
  ASSERT_FALSE(camera->sink->enqueued.empty());
  EXPECT_GT(centreLuminance(*camera->sink), 10);
  saveLastFrame(*camera->sink, "pump-model3d");

  pump->removeModel3D();
  EXPECT_FALSE(pump->hasModel3DBound());
  queue->runAll();
  deliver(frame(0, 0, 0));
  EXPECT_LT(centreLuminance(*camera->sink), 3);
}

} // namespace lanternfly::test
