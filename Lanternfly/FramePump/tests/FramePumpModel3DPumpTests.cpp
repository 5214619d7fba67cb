// The 3D-model slide inside the running pump: installed, it is drawn over the
// camera in the virtual camera's frames; removed, the frames show the camera
// alone again. The pump also answers where the presenter's face is, for the
// model's placement.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "platform/gl/EglDriver.h"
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

namespace {

// The system's EGL, except that while shut, the 3D renderer's thread stops at
// its next render (every render starts by checking the current context):
// a render that takes as long as the test wants.
class GatedEgl final : public platform::EglDriver {
public:
  void shut() {
    std::lock_guard hold(lock_);
    open_ = false;
  }
  void open() {
    std::lock_guard hold(lock_);
    open_ = true;
    changed_.notify_all();
  }
  // Whether the renderer's thread reached the gate within a generous bound.
  bool renderHeld() {
    std::unique_lock hold(lock_);
    return changed_.wait_for(hold, std::chrono::seconds(30), [&] { return waiting_; });
  }

  void* currentContext() override {
    {
      std::unique_lock hold(lock_);
      waiting_ = !open_;
      changed_.notify_all();
      // Bounded, so a failing test cannot hang its teardown.
      changed_.wait_for(hold, std::chrono::seconds(60), [&] { return open_; });
      waiting_ = false;
    }
    return egl_->currentContext();
  }
  std::string clientExtensions() override { return egl_->clientExtensions(); }
  void* surfacelessDisplay() override { return egl_->surfacelessDisplay(); }
  std::vector<void*> deviceDisplays() override { return egl_->deviceDisplays(); }
  bool initialize(void* display, int& major, int& minor) override { return egl_->initialize(display, major, minor); }
  std::string displayExtensions(void* display) override { return egl_->displayExtensions(display); }
  void* createContext(void* display, int major, int minor) override { return egl_->createContext(display, major, minor); }
  bool makeCurrent(void* display, void* context) override { return egl_->makeCurrent(display, context); }
  void destroyContext(void* display, void* context) override { egl_->destroyContext(display, context); }
  int lastError() override { return egl_->lastError(); }
  std::string glString(unsigned name) override { return egl_->glString(name); }

private:
  const std::shared_ptr<platform::EglDriver> egl_ = platform::EglDriver::system();
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  bool waiting_ = false;
};

class PumpModelTest : public PumpTest {
protected:
  // A ball of radius 1 in the middle of the frame, loaded; rendered through
  // `egl` when given.
  std::shared_ptr<Model3DSource> loadedBall(std::shared_ptr<platform::EglDriver> egl = nullptr) {
    lanternfly::testing::useSoftwareGl();
    const std::string path = dir.write("ball.usda", "#usda 1.0\n(\n    metersPerUnit = 1\n)\ndef Sphere \"Ball\"\n{\n    double radius = 1\n}\n");
    Model3DSource::Dependencies deps;
    deps.main = main.get();
    deps.makeRenderer = [egl] { return Model3DRenderer::create(Model3DRenderer::Options{0, egl}); };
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
    EXPECT_TRUE(loaded);
    return loaded ? source : nullptr;
  }

  // Installs the model and ticks until it has faded in and been drawn.
  void showFaded(const std::shared_ptr<Model3DSource>& source) {
    pump->installModel3D(source);
    for (int tick = 0; tick < 8; ++tick) {
      main->advance(std::chrono::milliseconds(34));
      source->renderer().flush();
      queue->runAll();
    }
  }

  lanternfly::testing::TempDir dir;
};

} // namespace

TEST_F(PumpModelTest, AnInstalledModelIsDrawnOverTheCameraUntilRemoved) {
  start();
  auto source = loadedBall();
  ASSERT_NE(source, nullptr);
  showFaded(source);
  EXPECT_TRUE(pump->hasModel3DBound());
  EXPECT_TRUE(pump->model3D().pinchEligibleForModel3D());
  EXPECT_EQ(pump->model3D().model3DCurrentAlpha(), 1);
  // The model's first render reached the pump with its finishing's work
  // spaces made (mapped in) off the pump, before any frame was made with it.
  EXPECT_GT(pump->compositor()->spatialWorkBytes(), 0u);
  deliver(frame(0, 0, 0));
  ASSERT_FALSE(camera->sink->enqueued.empty());
  EXPECT_GT(centreLuminance(*camera->sink), 10);
  saveLastFrame(*camera->sink, "pump-model3d");

  pump->removeModel3D();
  EXPECT_FALSE(pump->hasModel3DBound());
  queue->runAll();
  deliver(frame(0, 0, 0));
  EXPECT_LT(centreLuminance(*camera->sink), 3);
  EXPECT_EQ(pump->compositor()->spatialWorkBytes(), 0u) << "work spaces kept after the model went";
}

// The pump never waits for the model's renderer: while a render is still
// under way, camera frames and previews go out at once with the last
// finished render, finished over its blurred underlay as the presenter sees
// it, and the new one shows from the frame after it is done.
TEST_F(PumpModelTest, ARenderStillUnderwayLeavesFramesWithThePreviousRender) {
  start();
  auto egl = std::make_shared<GatedEgl>();
  auto source = loadedBall(egl);
  ASSERT_NE(source, nullptr);
  showFaded(source);
  const uint64_t rendersBefore = source->renderer().renderCount();
  ASSERT_GT(rendersBefore, 0u);
  // Finished as the app finishes it, over a blurred underlay.
  pump->model3D().applySpatialCompositingConfig(SpatialCompositingConfig::defaults);
  queue->runAll();
  ASSERT_GT(pump->compositor()->inputs().spatial().underlayBlurSigma, 1);

  // The ball moves out of the middle, and its render is held.
  egl->shut();
  source->setPosition({3, 0, 0.5});
  main->advance(std::chrono::milliseconds(34));
  const bool held = egl->renderHeld();
  if (held) {
    constexpr int frames = 10;
    const size_t sentBefore = camera->sink->enqueued.size();
    const uint64_t previewsBefore = stats().previewsPublished;
    for (int i = 0; i < frames; ++i) {
      deliver(frame(0, 0, 0));
      ASSERT_EQ(camera->sink->enqueued.size(), sentBefore + size_t(i) + 1) << "frame " << i;
      EXPECT_GT(centreLuminance(*camera->sink), 10) << "frame " << i << " lost the previous render";
      advance(34'000'000);                          // the preview's tick
      main->advance(std::chrono::milliseconds(34)); // the next ticks ask again; still held
    }
    EXPECT_EQ(camera->sink->enqueued.size(), sentBefore + frames);
    EXPECT_GE(stats().previewsPublished, previewsBefore + frames); // the model's ticks may ask for more
    EXPECT_EQ(source->renderer().renderCount(), rendersBefore);
  }
  egl->open();
  ASSERT_TRUE(held) << "the render never started";

  source->renderer().flush();
  queue->runAll();
  EXPECT_GT(source->renderer().renderCount(), rendersBefore);
  deliver(frame(0, 0, 0));
  EXPECT_LT(centreLuminance(*camera->sink), 3);
  pump->removeModel3D();
}

} // namespace lanternfly::test
