// The camera at the preview's size: halved by the output's composite as it
// copies the frame where it does, by the preview itself where the output
// took another path, and either way the very frame the preview shows. The
// camera frames come in one buffer filled anew each time, as a camera's
// pool hands its buffers back.
#include <cstring>
#include <random>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "shared/Compositor/BoxHalving.h"

using namespace lanternfly;
using namespace lanternfly::test;
using platform::PixelBuffer;

namespace {

constexpr int64_t ms = 1'000'000;

void fillNoise(PixelBuffer& frame, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < frame.height(); ++y) {
    for (int x = 0; x < frame.width(); ++x) {
      uint8_t* p = frame.row(y) + 4 * x;
      const uint32_t v = random();
      p[0] = static_cast<uint8_t>(v), p[1] = static_cast<uint8_t>(v >> 8), p[2] = static_cast<uint8_t>(v >> 16);
      p[3] = 255;
    }
  }
}

// What the preview of a bare camera shows: the frame halved, mirrored when
// the preview is.
std::shared_ptr<PixelBuffer> halvedCamera(const PixelBuffer& camera, bool mirrored) {
  PixelBuffer half(camera.width() / 2, camera.height() / 2);
  EXPECT_TRUE(halveBgraPlain(camera, half));
  auto shown = std::make_shared<PixelBuffer>(half.width(), half.height());
  for (int y = 0; y < half.height(); ++y) {
    for (int x = 0; x < half.width(); ++x) {
      std::memcpy(shown->row(y) + 4 * x, half.row(y) + 4 * (mirrored ? half.width() - 1 - x : x), 4);
    }
  }
  return shown;
}

bool samePixels(const PixelBuffer& a, const PixelBuffer& b) {
  if (a.width() != b.width() || a.height() != b.height()) {
    return false;
  }
  for (int y = 0; y < a.height(); ++y) {
    if (std::memcmp(a.row(y), b.row(y), 4 * static_cast<size_t>(a.width())) != 0) {
      return false;
    }
  }
  return true;
}

} // namespace

TEST_F(PumpTest, ThePreviewShowsTheFrameItFollowsHalvedWhicheverPathTheOutputTook) {
  startHalfSizeLendingFrames();
  struct Step {
    const char* what;
    bool mirrorPreview;
    bool cameraLockedInk; // with the mirror: the output mirrored, not copied
    bool outputDrawnWhole; // the output made on the GPU, not copied
    bool previewHalves;    // the preview halves the camera itself: the output did not
  };
  const Step steps[] = {
      {"copied, the first frame", false, false, false, false},
      {"copied into the sink's slot", false, false, false, false},
      {"drawn whole after a copied frame", false, false, true, true},
      {"copied again, preview mirrored", true, false, false, false},
      {"mirrored after a copied frame", true, true, false, true},
      {"copied after a mirrored frame", true, false, false, false},
  };
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  const auto previewCameraScalings = [&] {
    uint64_t n = 0;
    pump->onQueue([&n](FramePump& p) { n = p.previewCameraScalings(); });
    queue->runAll();
    return n;
  };
  uint32_t seed = 1;
  for (const Step& step : steps) {
    pump->setMirrorPreview(step.mirrorPreview);
    pump->setHasCameraLockedInk(step.cameraLockedInk);
    pump->onQueue([whole = step.outputDrawnWhole](FramePump& p) { p.compositor()->setDrawsWholeFrames(whole); });
    fillNoise(*frame, seed++);
    const uint64_t scalings = previewCameraScalings();
    deliver(frame);
    advance(FramePump::previewTickFirstDelay.count()); // at least one preview tick
    ASSERT_TRUE(preview->latest()) << step.what;
    EXPECT_TRUE(samePixels(*preview->latest(), *halvedCamera(*frame, step.mirrorPreview))) << step.what;
    // The same pixels either way; halving the camera twice is work wasted.
    EXPECT_EQ(previewCameraScalings() > scalings, step.previewHalves)
        << step.what;
  }
  EXPECT_GT(camera->sink->framesMadeInPlace, 0u);
}

TEST_F(PumpTest, ACameraFallenSilentLeavesThePreviewThePlainBackgroundNotItsLastFramesHalf) {
  halfSizePreview = true;
  start();
  pump->setMirrorPreview(false);
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  fillNoise(*frame, 9);
  deliver(frame);
  advance(FramePump::previewTickFirstDelay.count());
  ASSERT_TRUE(preview->latest());
  ASSERT_TRUE(samePixels(*preview->latest(), *halvedCamera(*frame, false)));

  advance(FramePump::stallGiveUpAfter + 200 * ms);
  ASSERT_TRUE(pump->isWithoutCamera());
  PixelBuffer background(testWidth / 2, testHeight / 2);
  const uint8_t* b = FramePump::noCameraBackground;
  background.fill(b[0], b[1], b[2], b[3]);
  EXPECT_TRUE(samePixels(*preview->latest(), background));
}

TEST_F(PumpTest, WithAStillPaneThePreviewOfTheOutputsHalfIsThePreviewOfItsOwn) {
  startHalfSizeLendingFrames();
  auto slide = platform::makeImage(32, 18);
  slide->stride = 32 * 4;
  slide->bgra.assign(slide->stride * 18, 0);
  for (size_t i = 0; i < slide->bgra.size(); i += 4) {
    slide->bgra[i + 1] = 200; // opaque green
    slide->bgra[i + 3] = 255;
  }
  pump->onQueue([slide = platform::ImageRef(slide)](FramePump& p) { p.compositor()->setSlideTexture(slide, true); });
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  // The same camera picture each frame; the pane comes to rest and both
  // compositors lay it over from their caches.
  auto previewOf = [&](bool outputDrawnWhole) {
    pump->onQueue([outputDrawnWhole](FramePump& p) { p.compositor()->setDrawsWholeFrames(outputDrawnWhole); });
    fillNoise(*frame, 3);
    deliver(frame);
    advance(FramePump::previewTickFirstDelay.count());
    return preview->latest();
  };
  for (int i = 0; i < 3; ++i) {
    previewOf(false);
  }
  const platform::PixelBufferRef fromOutputsHalf = previewOf(false);
  const platform::PixelBufferRef fromItsOwn = previewOf(true);
  ASSERT_TRUE(fromOutputsHalf && fromItsOwn);
  EXPECT_FALSE(samePixels(*fromOutputsHalf, *halvedCamera(*frame, true))) << "the pane shows";
  EXPECT_TRUE(samePixels(*fromOutputsHalf, *fromItsOwn));
}

TEST_F(PumpTest, ThePreviewBlursTheCameraAsTheOutputDoesAtItsOwnScale) {
  // A blur is given in the output's pixels: the half-size preview must
  // blur by half as many of its own, or it shows the camera twice as
  // blurred as the virtual camera sends it. A sharp edge down the middle
  // of the camera shows the blur's width.
  halfSizePreview = true;
  start();
  pump->setMirrorPreview(false);
  pump->onQueue([](FramePump& p) { p.compositor()->setSpatialBackgroundBlurSigma(4); });
  auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
  frame->fill(0, 0, 0, 255);
  for (int y = 0; y < testHeight; ++y) {
    std::memset(frame->row(y) + 4 * (testWidth / 2), 255, 4 * static_cast<size_t>(testWidth / 2));
  }
  deliver(frame);
  advance(FramePump::previewTickFirstDelay.count());
  const platform::PixelBufferRef shown = preview->latest();
  ASSERT_TRUE(shown && !camera->sink->enqueued.empty());
  const PixelBuffer& output = *camera->sink->enqueued.back().image;
  PixelBuffer outputHalf(testWidth / 2, testHeight / 2);
  ASSERT_TRUE(halveBgraPlain(output, outputHalf));
  const int y = shown->height() / 2;
  int worst = 0;
  for (int x = 0; x < shown->width(); ++x) {
    worst = std::max(worst, std::abs(int(shown->row(y)[4 * x + 1]) - int(outputHalf.row(y)[4 * x + 1])));
  }
  // The two blurs run at different sizes, so not to the level; twice the
  // width is off by over 30 levels beside the edge.
  EXPECT_LE(worst, 12);
}

namespace {

// What the pump hands hand tracking: frames it processes at once, and for
// frames it takes for later, the picture each is handed (the half when one
// comes with it).
class HandFeedRecorder final : public HandPoseFeedPort {
public:
  struct Handed {
    bool later = false;
    bool asHalf = false;
    std::shared_ptr<PixelBuffer> picture;
  };
  std::vector<Handed> handed;
  int unhanded = 0;
  // Takes one frame in this many, as the feed does between paced searches.
  int takeEvery = 1;

  void process(const platform::PixelBufferRef& buffer, platform::MediaTime) override {
    if (offered_++ % takeEvery == 0) {
      handed.push_back({false, false, copy(*buffer)});
    }
  }
  std::unique_ptr<LaterFrame> takeLater(const platform::PixelBufferRef&, platform::MediaTime) override {
    if (offered_++ % takeEvery != 0) {
      return nullptr;
    }
    return std::make_unique<Later>(*this);
  }
  void start() override {}
  void stop() override {}
  void setPoseCallback(PoseCallback) override {}
  void setTelemetry(std::shared_ptr<TrackingTelemetry>) override {}
  void onStateQueue(std::function<void()> work) override { work(); }

private:
  int offered_ = 0;
  static std::shared_ptr<PixelBuffer> copy(const PixelBuffer& from) {
    auto to = std::make_shared<PixelBuffer>(from.width(), from.height());
    for (int y = 0; y < from.height(); ++y) {
      std::memcpy(to->row(y), from.row(y), 4 * static_cast<size_t>(from.width()));
    }
    return to;
  }
  class Later final : public LaterFrame {
  public:
    explicit Later(HandFeedRecorder& recorder) : recorder_(recorder) {}
    ~Later() override { recorder_.unhanded += handed_ ? 0 : 1; }
    void hand(const PixelBuffer& camera, const PixelBuffer* half) override {
      handed_ = true;
      recorder_.handed.push_back({true, half != nullptr, copy(half ? *half : camera)});
    }

  private:
    HandFeedRecorder& recorder_;
    bool handed_ = false;
  };
};

class PumpHandTrackingTest : public PumpTest {
protected:
  PumpHandTrackingTest() { handPoseFeed = recorder; }
  std::shared_ptr<HandFeedRecorder> recorder = std::make_shared<HandFeedRecorder>();
};

} // namespace

// Hand tracking is handed the half the composite made of the very frame it
// took, and the whole frame wherever there is none: the first frame, a frame
// the output did not copy as it is, a frame the pump had not got to when the
// next one came (handed then, not when the pump gets round to it). Every
// frame reaches it, once.
TEST_F(PumpHandTrackingTest, TrackingIsHandedTheFramesHalfWhereTheCompositeMadeOneAndTheFrameElsewhere) {
  startHalfSizeLendingFrames();
  pump->setMirrorPreview(true);
  auto noise = [](uint32_t seed) {
    auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
    fillNoise(*frame, seed);
    return frame;
  };
  struct Expect {
    const char* what;
    bool later;
    bool asHalf;
  };
  std::vector<platform::PixelBufferRef> frames;
  std::vector<Expect> expected;
  auto step = [&](const char* what, uint32_t seed, bool later, bool asHalf) {
    frames.push_back(noise(seed));
    expected.push_back({what, later, asHalf});
    deliver(frames.back());
  };
  step("the first frame, before any half", 1, false, false);
  step("copied as it is", 2, true, true);
  step("copied as it is again", 3, true, true);
  pump->setHasCameraLockedInk(true); // the output mirrored: no half
  step("mirrored while halves were made", 4, true, false);
  step("mirrored, halves no longer made", 5, false, false);
  pump->setHasCameraLockedInk(false);
  step("copied again", 6, false, false);
  // Two frames before the pump runs: the first is replaced unmade.
  frames.push_back(noise(7));
  expected.push_back({"replaced before it was made", true, false});
  frames.push_back(noise(8));
  expected.push_back({"the frame that replaced it", true, true});
  pump->onCameraFrame(frames[frames.size() - 2], platform::MediaTime());
  pump->onCameraFrame(frames.back(), platform::MediaTime());
  queue->runAll();

  ASSERT_EQ(recorder->handed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    const HandFeedRecorder::Handed& h = recorder->handed[i];
    EXPECT_EQ(h.later, expected[i].later) << expected[i].what;
    EXPECT_EQ(h.asHalf, expected[i].asHalf) << expected[i].what;
    EXPECT_TRUE(samePixels(*h.picture, h.asHalf ? *halvedCamera(*frames[i], false) : *frames[i])) << expected[i].what;
  }
  EXPECT_EQ(recorder->unhanded, 0);
}

// A hidden preview: only the frames hand tracking takes are halved (each
// handed its half, taken for later as while the preview showed); a frame it
// passed over leaves no half, so the preview shown after it halves the
// camera itself.
TEST_F(PumpHandTrackingTest, WhileThePreviewIsHiddenOnlyTheFramesTrackingTakesAreHalved) {
  startHalfSizeLendingFrames();
  pump->setMirrorPreview(false);
  const auto previewCameraScalings = [&] {
    uint64_t n = 0;
    pump->onQueue([&n](FramePump& p) { n = p.previewCameraScalings(); });
    queue->runAll();
    return n;
  };
  auto noise = [](uint32_t seed) {
    auto frame = std::make_shared<PixelBuffer>(testWidth, testHeight);
    fillNoise(*frame, seed);
    return frame;
  };
  deliver(noise(1)); // the first frame: handed whole, halves made from here on
  deliver(noise(2));
  ASSERT_EQ(recorder->handed.size(), 2u);
  ASSERT_TRUE(recorder->handed[1].asHalf);

  recorder->takeEvery = 3;
  pump->setPreviewShown(false);
  std::vector<platform::PixelBufferRef> taken;
  for (uint32_t seed = 3; seed < 12; ++seed) {
    auto frame = noise(seed);
    const size_t before = recorder->handed.size();
    deliver(frame);
    if (recorder->handed.size() > before) {
      taken.push_back(frame);
    }
  }
  ASSERT_EQ(taken.size(), 3u);
  for (size_t i = 0; i < taken.size(); ++i) {
    const HandFeedRecorder::Handed& h = recorder->handed[2 + i];
    EXPECT_TRUE(h.later && h.asHalf) << "taken frame " << i;
    EXPECT_TRUE(samePixels(*h.picture, *halvedCamera(*taken[i], false))) << "taken frame " << i;
  }
  EXPECT_EQ(recorder->unhanded, 0);

  // The last frame was passed over: shown again, the preview halves it itself.
  const uint64_t scalings = previewCameraScalings();
  pump->setPreviewShown(true);
  advance(FramePump::previewTickFirstDelay.count());
  EXPECT_GT(previewCameraScalings(), scalings);
}
