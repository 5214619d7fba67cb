// Ink drawn with the mouse through the real live preview, composited by a
// real frame pump for the preview and for the virtual camera: whatever the
// stroke lies over in the preview, it lies over on camera too. Slide ink
// stays on the same spot of the slide, camera-locked ink on the same part of
// the camera picture, in both mirror settings, for slides placed left,
// right and filling the frame, in the swapped layout and while a swap runs;
// ink over a faded-out slide lies over the camera picture; ink over a 3D
// model with no slide, or a faded-out one, stays on the same part of the
// model.

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "Lanternfly/Preview/Model/PreviewDrawTarget.h"
#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"
#include "Lanternfly/Preview/Qt/tests/PreviewTestApp.h"
#include "Lanternfly/Sessions/DrawSession.h"
#include "shared/Model3D/tests/Model3DTestSupport.h"

namespace lanternfly::preview {
namespace {

using testing::offscreenApp;

// Where some kind of pixel lies in a frame, in fractions of its size.
struct Box {
  double x0 = 1, y0 = 1, x1 = 0, y1 = 0;
  int count = 0;
  double cx = 0, cy = 0; // centroid
};

template <class Pred> Box locate(const platform::PixelBuffer& frame, Pred matches) {
  Box box;
  double sx = 0, sy = 0;
  for (int y = 0; y < frame.height(); ++y) {
    const uint8_t* row = frame.row(y);
    for (int x = 0; x < frame.width(); ++x) {
      const uint8_t* p = row + 4 * x;
      if (!matches(x, y, p[2], p[1], p[0])) {
        continue;
      }
      const double fx = (x + 0.5) / frame.width(), fy = (y + 0.5) / frame.height();
      box.x0 = std::min(box.x0, fx), box.x1 = std::max(box.x1, fx);
      box.y0 = std::min(box.y0, fy), box.y1 = std::max(box.y1, fy);
      sx += fx, sy += fy, ++box.count;
    }
  }
  if (box.count > 0) {
    box.cx = sx / box.count, box.cy = sy / box.count;
  }
  return box;
}

// The ink: what turned whiter (white ink raises a pixel's lowest channel;
// the camera's red and blue and the slide's green have it at 0) since the
// same frame without it.
Box ink(const platform::PixelBuffer& with, const platform::PixelBuffer& without) {
  return locate(with, [&](int x, int y, int r, int g, int b) {
    const uint8_t* p = without.row(y) + 4 * x;
    return std::min({r, g, b}) - std::min({p[0], p[1], p[2]}) > 40;
  });
}

bool isSlide(int, int, int r, int g, int b) { return g > 140 && r < 90 && b < 90; }

// A slide all of one green, which isSlide() finds.
platform::ImageRef greenSlide(uint8_t green) {
  auto slide = platform::makeImage(160, 90);
  for (size_t i = 0; i < slide->bgra.size(); i += 4) {
    slide->bgra[i] = 0, slide->bgra[i + 1] = green, slide->bgra[i + 2] = 0, slide->bgra[i + 3] = 255;
  }
  return slide;
}
bool isRed(int, int, int r, int g, int b) { return r > 150 && g < 90 && b < 90; }

// Where `x` (a fraction of a frame's width) lies across the camera's own
// picture: a frame shows the camera's red half on the left when not mirrored.
double onCamera(const platform::PixelBuffer& frame, double x) { return locate(frame, isRed).cx < 0.5 ? x : 1 - x; }

class PreviewInkOnCameraTest : public test::PumpTest {
protected:
  void SetUp() override {
    offscreenApp();
    lanternfly::testing::useSoftwareGl();
    test::PumpTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    session = sessions::DrawSession::create(
        *main, clock,
        sessions::DrawSession::Bindings{
            [this](const std::vector<zeph::Layer>& layers) { pump->setDrawingLayers(layers); }, nullptr, nullptr,
            nullptr, [this] { return pump->isBareCameraBackground(); }, nullptr, nullptr});
    target = std::make_shared<DrawSessionDrawTarget>(
        session, [this] { return pump->isBareCameraBackground(); }, [this] { return pump->shownSlidePaneX(); },
        [this] { return pump->isModel3DWithoutSlide(); });
    widget = std::make_unique<LivePreviewWidget>(
        *preview, *main, PreviewController::Environment{driver, [this] { return pump->mirrorPreview(); }, target});
    widget->resize(640, 360);
    start();
    // Strokes thick enough to see in the tests' small frames.
    session->controller().setStrokeWidthPX(160);
    // Camera: its own left half red, its right half blue.
    picture = std::make_shared<platform::PixelBuffer>(testWidth, testHeight);
    for (int y = 0; y < testHeight; ++y) {
      for (int x = 0; x < testWidth; ++x) {
        uint8_t* p = picture->row(y) + 4 * x;
        const bool left = x < testWidth / 2;
        p[0] = left ? 0 : 255, p[1] = 0, p[2] = left ? 255 : 0, p[3] = 255;
      }
    }
  }

  void TearDown() override {
    widget.reset();
    target.reset();
    session.reset();
    test::PumpTest::TearDown();
  }

  // One camera frame through the pump: the virtual camera's picture and the
  // preview's.
  std::pair<platform::PixelBufferRef, platform::PixelBufferRef> composite() {
    // Ink reaches the compositors through the layer renderer: the second
    // frame has whatever the first one found on its way.
    camera->sink->enqueued.clear();
    for (int i = 0; i < 2; ++i) {
      deliver(picture);
      advance(FramePump::previewTickFirstDelay.count() * 2);
    }
    EXPECT_FALSE(camera->sink->enqueued.empty());
    return {camera->sink->enqueued.empty() ? nullptr : camera->sink->enqueued.back().image, preview->latest()};
  }

  // A short stroke with D held, around `at` (fractions of the preview).
  void stroke(double fx, double fy) {
    const sessions::SessionKey d{sessions::SessionKeyCode::d, {}, "d"};
    session->handleKey(d, true);
    const QPointF at(fx * widget->width(), fy * widget->height());
    mouse(QEvent::MouseButtonPress, at - QPointF(16, 0));
    mouse(QEvent::MouseMove, at);
    mouse(QEvent::MouseMove, at + QPointF(16, 0));
    mouse(QEvent::MouseButtonRelease, at + QPointF(16, 0));
    session->handleKey(d, false);
    main->runAll();
  }

  void mouse(QEvent::Type type, QPointF at) {
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, held, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &event);
  }

  void clearInk() {
    session->controller().clearAll();
    queue->runAll();
  }

  // Loads `usda` as a 3D model and installs it, faded in and rendered.
  std::shared_ptr<Model3DSource> installModel(const std::string& usda) {
    const std::string path = dir.write("model.usda", usda);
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
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
         !loaded && std::chrono::steady_clock::now() < end;) {
      if (main->runAll() == 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    }
    if (!loaded) {
      return nullptr;
    }
    pump->installModel3D(source);
    for (int tick = 0; tick < 8; ++tick) {
      main->advance(std::chrono::milliseconds(34));
      source->renderer().flush();
      queue->runAll();
    }
    return source;
  }

  lanternfly::testing::TempDir dir;
  std::shared_ptr<sessions::DrawSession> session;
  std::shared_ptr<DrawSessionDrawTarget> target;
  std::unique_ptr<LivePreviewWidget> widget;
  platform::PixelBufferRef picture; // the camera's
};

// With no slide, or one faded out, whatever lies under the ink (the camera
// or a model) is alone on screen; both mirror settings are drawn.
struct NoSlideCase {
  const char* name;
  bool slideFadedOut;
  bool mirrored;
};
constexpr NoSlideCase kNoSlideCases[] = {
    {"no slide, mirrored preview", false, true},
    {"no slide, unmirrored preview", false, false},
    {"slide faded out, mirrored preview", true, true},
    {"slide faded out, unmirrored preview", true, false},
};

TEST_F(PreviewInkOnCameraTest, InkOverTheBareCameraLiesOverTheSameCameraPicture) {
  // A faded-out slide leaves the camera alone on screen, as no slide does.
  for (const NoSlideCase& c : kNoSlideCases) {
    SCOPED_TRACE(c.name);
    if (c.slideFadedOut) {
      pump->setSlideTexture(greenSlide(200), false);
      driver->setTransformTarget({{-0.1f, 0.1f}, 0.4f, 0}, 0);
    }
    pump->setMirrorPreview(c.mirrored);
    clearInk();
    auto [plainOut, plainShown] = composite();
    // A stroke a quarter in from the preview's left edge.
    stroke(0.25, 0.5);
    auto [out, shown] = composite();
    ASSERT_TRUE(out && shown && plainOut && plainShown);
    const Box inkOut = ink(*out, *plainOut), inkShown = ink(*shown, *plainShown);
    ASSERT_GT(inkOut.count, 0);
    ASSERT_GT(inkShown.count, 0);
    EXPECT_NEAR(inkShown.cx, 0.25, 0.05) << "under the pointer";
    EXPECT_NEAR(onCamera(*out, inkOut.cx), onCamera(*shown, inkShown.cx), 0.04);
    EXPECT_NEAR(inkOut.cy, inkShown.cy, 0.04);
  }
}

TEST_F(PreviewInkOnCameraTest, SlideInkStaysOnTheSameSpotOfTheSlide) {
  pump->setSlideTexture(greenSlide(200), false);
  struct Case {
    const char* name;
    OverlayTransform placement;
    bool swapped;
    double sx, sy; // where on the slide the stroke goes, fractions of it
  } cases[] = {
      {"slide right of centre", {{0.25f, 0.1f}, 0.4f, 1}, false, 0.3, 0.5},
      {"slide left of centre", {{-0.3f, -0.15f}, 0.35f, 1}, false, 0.7, 0.4},
      {"slide filling the frame", {{0, 0}, 1.0f, 1}, false, 0.8, 0.7},
      {"swapped: the slide is the frame", {{0.25f, 0.1f}, 0.4f, 1}, true, 0.7, 0.8},
  };
  for (const bool mirrored : {true, false}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (mirrored ? ", mirrored preview" : ", unmirrored preview"));
      pump->setMirrorPreview(mirrored);
      pump->setSwapMode(c.swapped);
      advance(1'000'000'000); // the swap's fade is over
      driver->setTransformTarget(c.placement, 0);
      clearInk();
      auto [plainOut, plainShown] = composite();
      ASSERT_TRUE(plainOut && plainShown);
      const Box slideOut = locate(*plainOut, isSlide), slideShown = locate(*plainShown, isSlide);
      ASSERT_GT(slideOut.count, 0);
      ASSERT_GT(slideShown.count, 0);

      stroke(slideShown.x0 + c.sx * (slideShown.x1 - slideShown.x0),
             slideShown.y0 + c.sy * (slideShown.y1 - slideShown.y0));
      auto [out, shown] = composite();
      ASSERT_TRUE(out && shown);
      const Box inkOut = ink(*out, *plainOut), inkShown = ink(*shown, *plainShown);
      ASSERT_GT(inkOut.count, 0);
      ASSERT_GT(inkShown.count, 0);
      auto onSlide = [](const Box& ink, const Box& slideBox) {
        return std::pair{(ink.cx - slideBox.x0) / (slideBox.x1 - slideBox.x0),
                         (ink.cy - slideBox.y0) / (slideBox.y1 - slideBox.y0)};
      };
      const auto [outX, outY] = onSlide(inkOut, slideOut);
      const auto [shownX, shownY] = onSlide(inkShown, slideShown);
      EXPECT_NEAR(shownX, c.sx, 0.08) << "under the pointer";
      EXPECT_NEAR(outX, shownX, 0.08);
      EXPECT_NEAR(outY, shownY, 0.08);
    }
  }
  pump->setSwapMode(false);
}

TEST_F(PreviewInkOnCameraTest, InkDrawnWhileASwapRunsLandsOnTheSlideSpotThePreviewShowed) {
  // The first half of a swap still shows the slide in the pane, darkening;
  // ink laid on it then lands on camera on the same spot of the slide.
  pump->setSlideTexture(greenSlide(255), false); // still green enough when darkened
  pump->setMirrorPreview(true);
  // The slide stands where the swapped camera pane goes, so the pane holds
  // still through the swap and only the arrangement changes.
  driver->setTransformTarget(swapCameraCornerDefault, 0);
  composite();
  pump->setSwapMode(true);
  queue->runAll();
  // The next preview the pump publishes, waited for on the pump's clock a
  // millisecond at a time rather than for a fixed time, so that when the
  // preview tick falls does not matter; none once the swap reaches its
  // midpoint, where the arrangement changes.
  const int64_t swapStartedAt = clock.nowNanoseconds();
  const auto nextPreviewBeforeTheMidpoint = [&]() -> platform::PixelBufferRef {
    constexpr int64_t ms = 1'000'000;
    const uint64_t published = stats().previewsPublished;
    while (stats().previewsPublished == published) {
      if (clock.nowNanoseconds() + ms - swapStartedAt >= static_cast<int64_t>(swapFadeMidpointSeconds * 1e9)) {
        return nullptr;
      }
      advance(ms);
    }
    return preview->latest();
  };
  ASSERT_TRUE(nextPreviewBeforeTheMidpoint()) << "no preview while the slide darkens";
  camera->sink->enqueued.clear();
  deliver(picture);
  ASSERT_FALSE(camera->sink->enqueued.empty());
  const platform::PixelBufferRef plainOut = camera->sink->enqueued.back().image;
  const platform::PixelBufferRef plainShown = preview->latest();
  ASSERT_TRUE(plainOut && plainShown);
  const Box slideOut = locate(*plainOut, isSlide), slideShown = locate(*plainShown, isSlide);
  ASSERT_GT(slideOut.count, 0);
  ASSERT_GT(slideShown.count, 0);

  const double sx = 0.3, sy = 0.6; // where on the slide the stroke goes
  stroke(slideShown.x0 + sx * (slideShown.x1 - slideShown.x0), slideShown.y0 + sy * (slideShown.y1 - slideShown.y0));
  camera->sink->enqueued.clear();
  deliver(picture); // at the same moment of the swap
  deliver(picture);
  ASSERT_FALSE(camera->sink->enqueued.empty());
  const platform::PixelBufferRef out = camera->sink->enqueued.back().image;
  const platform::PixelBufferRef shown = nextPreviewBeforeTheMidpoint();
  ASSERT_TRUE(out && shown);
  ASSERT_GT(locate(*shown, isSlide).count, 0) << "the slide still stands in the pane";
  const Box inkOut = ink(*out, *plainOut), inkShown = ink(*shown, *plainShown);
  ASSERT_GT(inkOut.count, 0);
  ASSERT_GT(inkShown.count, 0);
  EXPECT_NEAR((inkShown.cx - slideShown.x0) / (slideShown.x1 - slideShown.x0), sx, 0.08) << "under the pointer";
  EXPECT_NEAR((inkOut.cx - slideOut.x0) / (slideOut.x1 - slideOut.x0), sx, 0.08) << "on the same spot on camera";
  EXPECT_NEAR((inkOut.cy - slideOut.y0) / (slideOut.y1 - slideOut.y0), sy, 0.08);
  pump->setSwapMode(false);
}

TEST_F(PreviewInkOnCameraTest, InkOverA3DModelWithNoSlideShownStaysOnTheSamePartOfTheModel) {
  // A big ball left of a small one: which way a picture shows the model is
  // told by which side of its box holds more of it.
  const auto model = installModel(R"(#usda 1.0
(
    metersPerUnit = 1
)
def Sphere "Big"
{
    double radius = 1
    float3 xformOp:translate = (-1, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
def Sphere "Small"
{
    double radius = 0.45
    float3 xformOp:translate = (1.1, 0, 0)
    uniform token[] xformOpOrder = ["xformOp:translate"]
}
)");
  ASSERT_TRUE(model);
  // A faded-out slide leaves the model alone on screen, as no slide does;
  // its pane stands well off the centre, where a mirrored preview moves it
  // (and any ink that belonged to it) furthest.
  for (const NoSlideCase& c : kNoSlideCases) {
    SCOPED_TRACE(c.name);
    if (c.slideFadedOut) {
      pump->setSlideTexture(greenSlide(200), false);
      driver->setTransformTarget({{0.3f, 0.1f}, 0.4f, 0}, 0);
    } else {
      pump->setSlideTexture(nullptr, false);
    }
    pump->setMirrorPreview(c.mirrored);
    clearInk();
    pump->removeModel3D();
    queue->runAll();
    auto [cameraOut, cameraShown] = composite();
    pump->installModel3D(model);
    for (int tick = 0; tick < 8; ++tick) {
      main->advance(std::chrono::milliseconds(34));
      model->renderer().flush();
      queue->runAll();
    }
    ASSERT_TRUE(pump->isModel3DWithoutSlide());
    auto [plainOut, plainShown] = composite();
    ASSERT_TRUE(cameraOut && cameraShown && plainOut && plainShown);
    // The model: what differs from the camera alone.
    auto modelIn = [](const platform::PixelBuffer& with, const platform::PixelBuffer& without) {
      return locate(with, [&](int x, int y, int r, int g, int b) {
        const uint8_t* p = without.row(y) + 4 * x;
        return std::abs(r - p[2]) + std::abs(g - p[1]) + std::abs(b - p[0]) > 60;
      });
    };
    const Box modelOut = modelIn(*plainOut, *cameraOut), modelShown = modelIn(*plainShown, *cameraShown);
    ASSERT_GT(modelOut.count, 0);
    ASSERT_GT(modelShown.count, 0);
    // Across the model from its big ball (0) to its small one (1).
    auto onModel = [](const Box& modelBox, double x) {
      const double across = (x - modelBox.x0) / (modelBox.x1 - modelBox.x0);
      const bool bigOnTheLeft = modelBox.cx < (modelBox.x0 + modelBox.x1) / 2;
      return bigOnTheLeft ? across : 1 - across;
    };
    // A stroke over the small ball as the preview shows it.
    const double smallX = modelShown.cx < (modelShown.x0 + modelShown.x1) / 2
                              ? modelShown.x0 + 0.85 * (modelShown.x1 - modelShown.x0)
                              : modelShown.x0 + 0.15 * (modelShown.x1 - modelShown.x0);
    stroke(smallX, modelShown.cy);
    auto [out, shown] = composite();
    ASSERT_TRUE(out && shown);
    const Box inkOut = ink(*out, *plainOut), inkShown = ink(*shown, *plainShown);
    ASSERT_GT(inkOut.count, 0);
    ASSERT_GT(inkShown.count, 0);
    EXPECT_NEAR(inkShown.cx, smallX, 0.05) << "under the pointer";
    EXPECT_GT(onModel(modelShown, inkShown.cx), 0.6) << "over the small ball in the preview";
    EXPECT_NEAR(onModel(modelOut, inkOut.cx), onModel(modelShown, inkShown.cx), 0.1);
    EXPECT_NEAR(onCamera(*out, inkOut.cx), onCamera(*shown, inkShown.cx), 0.04) << "over the same camera picture";
    EXPECT_NEAR(inkOut.cy, inkShown.cy, 0.05);
  }
  pump->removeModel3D();
}

} // namespace
} // namespace lanternfly::preview
