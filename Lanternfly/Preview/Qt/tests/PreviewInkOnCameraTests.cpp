// Ink drawn with the mouse through the real live preview, composited by a
// real frame pump for the preview and for the virtual camera: what the
// presenter sees is what the audience gets. Ink on the slide stays on its
// point of the slide in both pictures, in either layout, during and after
// every move of the slide, mirrored or not, pinned or fading, visible in both
// or in neither; camera-locked ink lies over the same part of the camera
// picture, ink over a 3D model over the same part of the model.

#include <gtest/gtest.h>

#include <QMouseEvent>

#include <algorithm>
#include <array>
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

// A slide all of one green.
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
            [this](const InkLayers& layers) { pump->setDrawingLayers(layers); }, nullptr, nullptr,
            nullptr, [this] { return pump->isBareCameraBackground(); }, nullptr, nullptr});
    target = std::make_shared<DrawSessionDrawTarget>(session, [this] { return pump->isBareCameraBackground(); });
    widget = std::make_unique<LivePreviewWidget>(
        *preview, *main,
        PreviewController::Environment{driver, [this] { return pump->mirrorPreview(); }, target,
                                       [this] { return pump->shownInkPlacement(); }});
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

// ---------------------------------------------------------------------------
// The table: a stroke laid on the slide through the preview, then the slide
// moved as the main view moves it; at every step the preview on screen and
// the virtual camera's frame of the same moment are compared.

// A 16:9 slide whose every pixel says where on the slide it is: red grows
// across it and blue down it (20 ... 180) while green stays at 220. Read as
// ratios to green, the place survives the pane's opacity and the swap's veil
// (the camera is black, so nothing else mixes in).
platform::ImageRef codedSlide() {
  constexpr int w = 320, h = 180;
  auto slide = platform::makeImage(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = slide->bgra.data() + slide->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      p[0] = static_cast<uint8_t>(std::lround(20 + 160 * (y + 0.5) / h));
      p[1] = 220;
      p[2] = static_cast<uint8_t>(std::lround(20 + 160 * (x + 0.5) / w));
      p[3] = 255;
    }
  }
  return slide;
}

// The slide's point a pixel shows, or none when it shows no slide.
std::optional<std::pair<double, double>> slidePointOf(int r, int g, int b) {
  if (g < 40 || std::max(r, b) > 0.8 * g) {
    return std::nullopt;
  }
  return std::pair{(220.0 * r / g - 20) / 160, (220.0 * b / g - 20) / 160};
}

// White ink, whatever opacity it and the pane have left.
bool isInk(int r, int g, int b) {
  const int hi = std::max({r, g, b});
  return hi > 60 && std::min({r, g, b}) > 0.85 * hi;
}

// Where a frame shows one stroke: how much of it, and on which point of the
// slide its middle lies.
struct Spot {
  double share = 0; // of the frame's pixels
  std::optional<std::pair<double, double>> onSlide;
};

// The two strokes a frame shows, told apart as the connected pieces of ink
// each lies nearest (on the slide) to the point where one was laid.
std::array<Spot, 2> spotsIn(const platform::PixelBuffer& frame, bool slideIsTheFrame,
                            const std::array<std::pair<double, double>, 2>& laidAt) {
  const int w = frame.width(), h = frame.height();
  std::vector<int> piece(static_cast<size_t>(w) * h, -1); // -2: ink not yet labelled
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = frame.row(y) + 4 * x;
      if (isInk(p[2], p[1], p[0])) {
        piece[static_cast<size_t>(y) * w + x] = -2;
      }
    }
  }
  auto isInkAt = [&](int x, int y) { return x >= 0 && y >= 0 && x < w && y < h && piece[size_t(y) * w + x] != -1; };
  // The slide's point under (cx, cy), from the slide around it: a plane
  // fitted by least squares to the pixels near it (and not at any ink's
  // feathered edge), which follows a tilted pane too over so short a span.
  auto slidePointAt = [&](double cx, double cy) -> std::optional<std::pair<double, double>> {
    if (slideIsTheFrame) {
      return std::pair{cx / w, cy / h}; // the swapped layout's 16:9 slide, fitted, is the whole frame
    }
    const int radius = std::max(8, w / 14);
    double n = 0, X = 0, Y = 0, XX = 0, XY = 0, YY = 0, U = 0, XU = 0, YU = 0, V = 0, XV = 0, YV = 0;
    for (int y = std::max(0, int(cy) - radius); y < std::min(h, int(cy) + radius); ++y) {
      for (int x = std::max(0, int(cx) - radius); x < std::min(w, int(cx) + radius); ++x) {
        const uint8_t* p = frame.row(y) + 4 * x;
        const auto point = slidePointOf(p[2], p[1], p[0]);
        bool nearInk = false;
        for (int dy = -2; dy <= 2 && !nearInk; ++dy) {
          for (int dx = -2; dx <= 2 && !nearInk; ++dx) {
            nearInk = isInkAt(x + dx, y + dy);
          }
        }
        if (!point || nearInk) {
          continue;
        }
        const double dx = x + 0.5 - cx, dy = y + 0.5 - cy;
        n += 1, X += dx, Y += dy, XX += dx * dx, XY += dx * dy, YY += dy * dy;
        U += point->first, XU += dx * point->first, YU += dy * point->first;
        V += point->second, XV += dx * point->second, YV += dy * point->second;
      }
    }
    if (n < 12) {
      return std::nullopt;
    }
    // The plane's value at (cx, cy) (dx = dy = 0), by Cramer's rule.
    const double det = n * (XX * YY - XY * XY) - X * (X * YY - XY * Y) + Y * (X * XY - XX * Y);
    auto at = [&](double S, double XS, double YS) {
      return (S * (XX * YY - XY * XY) - X * (XS * YY - XY * YS) + Y * (XS * XY - XX * YS)) / det;
    };
    return std::pair{at(U, XU, YU), at(V, XV, YV)};
  };
  struct Piece {
    double sx = 0, sy = 0;
    int count = 0;
  };
  std::vector<Piece> pieces;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      if (piece[size_t(y) * w + x] != -2) {
        continue;
      }
      const int label = static_cast<int>(pieces.size());
      Piece found;
      std::vector<std::pair<int, int>> todo{{x, y}};
      piece[size_t(y) * w + x] = label;
      while (!todo.empty()) {
        const auto [px, py] = todo.back();
        todo.pop_back();
        found.sx += px + 0.5, found.sy += py + 0.5, ++found.count;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            const int nx = px + dx, ny = py + dy;
            if (nx >= 0 && ny >= 0 && nx < w && ny < h && piece[size_t(ny) * w + nx] == -2) {
              piece[size_t(ny) * w + nx] = label;
              todo.emplace_back(nx, ny);
            }
          }
        }
      }
      pieces.push_back(found);
    }
  }
  // Each piece goes to the stroke laid nearest the slide point it lies on;
  // one off the slide, by its side (the slide is never shown flipped, so
  // the first stroke, laid further right, stays right of the second).
  std::array<Piece, 2> strokes;
  for (const Piece& p : pieces) {
    const auto point = slidePointAt(p.sx / p.count, p.sy / p.count);
    int k = 0;
    if (point) {
      k = std::hypot(point->first - laidAt[0].first, point->second - laidAt[0].second) <=
                  std::hypot(point->first - laidAt[1].first, point->second - laidAt[1].second)
              ? 0
              : 1;
    } else {
      k = p.sx / p.count >= w * (laidAt[0].first + laidAt[1].first) / 2 ? 0 : 1;
    }
    strokes[k].sx += p.sx, strokes[k].sy += p.sy, strokes[k].count += p.count;
  }
  std::array<Spot, 2> spots;
  for (int k = 0; k < 2; ++k) {
    spots[k].share = static_cast<double>(strokes[k].count) / (w * h);
    if (strokes[k].count > 0) {
      spots[k].onSlide = slidePointAt(strokes[k].sx / strokes[k].count, strokes[k].sy / strokes[k].count);
    }
  }
  return spots;
}

// What the main view does to the slide, as it does it (fill, full bleed,
// centre and reset move the pane over 0.65 s; a pinch sets the pane at once,
// hand frame by hand frame; S swaps; V hides).
enum class Move { none, fill, fullBleed, centre, reset, swap, hide, pinch };
const char* nameOf(Move move) {
  constexpr const char* names[] = {"no move", "F", "F F", "C", "R", "S", "V", "pinch"};
  return names[static_cast<int>(move)];
}

// The preview and the virtual camera's frame of one moment.
struct Shot {
  platform::PixelBufferRef out, shown;
  bool swapped = false; // the arrangement both show
};

class InkTableTest : public PreviewInkOnCameraTest {
protected:
  InkTableTest() {
    // Frames big enough to tell a hundredth of a small slide apart.
    outputWidth = 640;
    outputHeight = 360;
    halfSizePreview = true;
  }

  void SetUp() override {
    PreviewInkOnCameraTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    picture = frame(0, 0, 0);
    session->controller().setStrokeColor("#FFFFFFFF");
    session->controller().setStrokeWidthPX(48);
    VisionOSTuning tuning;
    tuning.rimMin = tuning.rimMax = 0; // the pane's light would tint the coded slide
    tuning.specularIntensity = 0;
    pump->setTuning(tuning);
    driver->setFillScale(1);
    pump->setSlideTexture(codedSlide(), true);
    queue->runAll();
  }

  void step(int64_t ns) {
    main->runAll();
    advance(ns);
  }

  // The preview the pump publishes next and the virtual camera's frame of
  // the very same moment (nothing runs between the two).
  Shot shot() {
    deliver(picture); // the preview has something to show again
    const uint64_t published = stats().previewsPublished;
    for (int i = 0; i < 100 && stats().previewsPublished == published; ++i) {
      step(1'000'000);
    }
    EXPECT_NE(stats().previewsPublished, published);
    camera->sink->enqueued.clear();
    deliver(picture);
    const auto shown = pump->shownInkPlacement();
    return {camera->sink->enqueued.empty() ? nullptr : camera->sink->enqueued.back().image, preview->latest(),
            shown && shown->swapped};
  }

  // A short dab with D held where the preview shows the slide's (u, v);
  // with `fading`, one that undraws itself after its dwell.
  void dab(const platform::PixelBuffer& shown, double u, double v, bool fading = false) {
    double best = 1;
    QPointF at;
    for (int y = 0; y < shown.height(); ++y) {
      for (int x = 0; x < shown.width(); ++x) {
        const uint8_t* p = shown.row(y) + 4 * x;
        if (const auto point = slidePointOf(p[2], p[1], p[0])) {
          const double d = std::hypot(point->first - u, point->second - v);
          if (d < best) {
            best = d;
            at = QPointF((x + 0.5) / shown.width() * widget->width(), (y + 0.5) / shown.height() * widget->height());
          }
        }
      }
    }
    ASSERT_LT(best, 0.02) << "the preview shows that point of the slide";
    const sessions::SessionKey d{sessions::SessionKeyCode::d, {}, "d"};
    session->handleKey(d, true);
    mouse(QEvent::MouseButtonPress, at - QPointF(4, 0));
    mouse(QEvent::MouseMove, at);
    mouse(QEvent::MouseMove, at + QPointF(4, 0));
    session->controller().setDefaultAutoUnwriteForNewStrokes(fading); // for the stroke it finishes
    mouse(QEvent::MouseButtonRelease, at + QPointF(4, 0));
    session->handleKey(d, false);
    session->controller().setDefaultAutoUnwriteForNewStrokes(false);
    main->runAll();
    queue->runAll();
  }

  void begin(Move move) {
    const OverlayTransform now = driver->currentTarget();
    auto moveTo = [&](Float2 position, float scale) {
      driver->setTransformTarget({position, scale, now.visibility}, 0.65, AppearanceDriver::smootherStep, 0.0025f);
    };
    switch (move) {
    case Move::none: break;
    case Move::fill: moveTo({0, 0}, 0.94f); break;
    case Move::fullBleed: moveTo({0, 0}, 1.0f); break;
    case Move::centre: moveTo({0, 0}, now.scale); break;
    case Move::reset: moveTo(OverlayTransform::day4Default.position, OverlayTransform::day4Default.scale); break;
    case Move::swap: pump->setSwapMode(!swapped_), swapped_ = !swapped_; break;
    case Move::hide: pump->setWindowLayerHidden(true); break;
    case Move::pinch: driver->setTransformTarget({{-0.12f, 0.1f}, 0.62f, now.visibility}, 0); break;
    }
    queue->runAll();
  }
  // The moments to look at while it runs, seconds after it began (the swap
  // on either side of its midpoint).
  static std::vector<double> whileRunning(Move move) {
    switch (move) {
    case Move::none: return {};
    case Move::swap: return {0.03, 0.12};
    case Move::hide: return {0.08};
    default: return {0.3};
    }
  }
  void during(Move move) {
    if (move == Move::pinch) {
      // The hand moves on: the next frames' placements.
      driver->setTransformTarget({{-0.2f, 0.15f}, 0.7f, driver->currentTarget().visibility}, 0);
    }
  }

  // Puts the slide back where the case starts and the ink away.
  void startFrom(bool swapped, bool mirrored) {
    pump->setMirrorPreview(mirrored);
    pump->setWindowLayerHidden(false);
    if (swapped != swapped_) {
      pump->setSwapMode(swapped), swapped_ = swapped;
    }
    step(400'000'000); // moves and fades over
    // The slide off the centre (or, swapped, the camera's pane in its
    // corner), where a mirrored preview moves it furthest.
    driver->setTransformTarget(swapped ? swapCameraCornerDefault : OverlayTransform{{0.15f, -0.05f}, 0.5f, 1}, 0);
    session->controller().setDwellSeconds(0.5); // fading ink goes while the slide moves
    clearInk();
  }

  bool swapped_ = false;
};

// Both pictures of one moment: each stroke shows in both or in neither, and
// where it shows, on the same point of the slide (within a hundredth of the
// slide), which is the point it was laid on. The first stroke is pinned; the
// second undraws itself (`fadingShows`: whether it may still show).
const std::array<std::pair<double, double>, 2> laidAt{{{0.62, 0.58}, {0.35, 0.7}}}; // clear of the camera's corner

void expectSameInk(const char* when, const Shot& shot, std::optional<bool> shows,
                   std::optional<bool> fadingShows = std::nullopt) {
  SCOPED_TRACE(when);
  ASSERT_TRUE(shot.out && shot.shown);
  const auto out = spotsIn(*shot.out, shot.swapped, laidAt), shown = spotsIn(*shot.shown, shot.swapped, laidAt);
  constexpr double visible = 1e-4; // of the frame: a few pixels of the preview
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(k == 0 ? "pinned ink" : "fading ink");
    EXPECT_EQ(out[k].share >= visible, shown[k].share >= visible)
        << "on camera " << out[k].share << " of the frame, in the preview " << shown[k].share;
    if (const std::optional<bool> expected = k == 0 ? shows : (fadingShows ? fadingShows : shows)) {
      EXPECT_EQ(shown[k].share >= visible, *expected);
    }
    if (out[k].share < visible || shown[k].share < visible) {
      continue;
    }
    ASSERT_TRUE(out[k].onSlide && shown[k].onSlide) << "the ink lies on the slide in both";
    EXPECT_NEAR(out[k].onSlide->first, shown[k].onSlide->first, 0.01);
    EXPECT_NEAR(out[k].onSlide->second, shown[k].onSlide->second, 0.01);
    EXPECT_NEAR(shown[k].onSlide->first, laidAt[k].first, 0.015) << "where it was laid";
    EXPECT_NEAR(shown[k].onSlide->second, laidAt[k].second, 0.015) << "where it was laid";
  }
}

TEST_F(InkTableTest, InkOnTheSlideStaysOnItsPointOfTheSlideInBothPictures) {
  const Move moves[] = {Move::none,  Move::fill, Move::fullBleed, Move::centre,
                        Move::reset, Move::swap, Move::hide,      Move::pinch};
  for (const bool swapped : {false, true}) {
    for (const Move move : moves) {
      for (const bool mirrored : {true, false}) {
        SCOPED_TRACE(::testing::Message() << (swapped ? "swapped, " : "slide pane, ") << nameOf(move)
                                          << (mirrored ? ", mirrored" : ", unmirrored"));
        startFrom(swapped, mirrored);
        const Shot before = shot();
        ASSERT_TRUE(before.shown);
        dab(*before.shown, laidAt[0].first, laidAt[0].second);
        dab(*before.shown, laidAt[1].first, laidAt[1].second, true);
        expectSameInk("laid", shot(), true);
        const int64_t began = clock.nowNanoseconds();
        begin(move);
        for (const double at : whileRunning(move)) {
          step(static_cast<int64_t>(at * 1e9) - (clock.nowNanoseconds() - began));
          during(move);
          expectSameInk("while it moves", shot(), std::nullopt);
        }
        step(static_cast<int64_t>(0.7e9) - (clock.nowNanoseconds() - began));
        // Hiding hides the slide's ink with the slide, unless the slide is
        // the swapped layout's background (V hides the camera's pane then).
        const bool hidden = move == Move::hide && !swapped;
        expectSameInk("after it", shot(), !hidden, hidden ? std::optional(false) : std::nullopt);
        for (int i = 0; i < 10; ++i) {
          step(50'000'000); // the draw session's lifecycle ticks on the way
        }
        expectSameInk("once the fading ink is gone", shot(), !hidden, false);
      }
    }
  }
}

TEST_F(InkTableTest, InkLaidWhileTheSlideMovesLandsWhereThePreviewShowedIt) {
  // Laid on the pane as it fades out, as it moves, and as a swap darkens it
  // or has just turned it into the whole frame.
  struct Case {
    Move move;
    double at; // seconds into it
  } cases[] = {{Move::hide, 0.08}, {Move::swap, 0.03}, {Move::swap, 0.15}, {Move::reset, 0.3}};
  for (const Case& c : cases) {
    for (const bool mirrored : {true, false}) {
      SCOPED_TRACE(::testing::Message() << nameOf(c.move) << " at " << c.at << (mirrored ? " s, mirrored" : " s"));
      startFrom(false, mirrored);
      session->controller().setDwellSeconds(4);
      shot();
      const int64_t began = clock.nowNanoseconds();
      begin(c.move);
      step(static_cast<int64_t>(c.at * 1e9) - (clock.nowNanoseconds() - began));
      const Shot moving = shot();
      ASSERT_TRUE(moving.shown);
      dab(*moving.shown, laidAt[0].first, laidAt[0].second);
      dab(*moving.shown, laidAt[1].first, laidAt[1].second);
      expectSameInk("laid", shot(), true);
      step(1'000'000'000);
      expectSameInk("after it", shot(), c.move != Move::hide);
    }
  }
}

} // namespace
} // namespace lanternfly::preview
