// The live preview on the offscreen platform: the painted frame (upright,
// colours in place, transparent bands), pointer events turned into preview
// points, the corner handles, the repaint hand-off from a publishing thread,
// and the state icon button.

#include <gtest/gtest.h>

#include <algorithm>

#include <QImage>
#include <QMouseEvent>
#include <QPainter>

#include <atomic>
#include <thread>

#include "Lanternfly/Preview/Qt/LivePreviewWidget.h"
#include "Lanternfly/Preview/Qt/PreviewRenderer.h"
#include "Lanternfly/Preview/Qt/SlideCornerHandleOverlay.h"
#include "Lanternfly/Preview/Qt/StateIconButton.h"
#include "Lanternfly/Preview/Qt/tests/PreviewTestApp.h"
#include "platform/Clock.h"

namespace lanternfly::preview {
namespace {

using testing::offscreenApp;
using testing::processEventsUntil;

struct Bgra {
  uint8_t b, g, r, a;
};

// A frame of four opaque quadrants: red top-left, green top-right, blue
// bottom-left, white bottom-right (rows top first).
platform::PixelBufferRef quadrantFrame(int w, int h) {
  auto frame = std::make_shared<platform::PixelBuffer>(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<Bgra*>(frame->row(y));
    for (int x = 0; x < w; ++x) {
      const bool right = x >= w / 2;
      const bool bottom = y >= h / 2;
      row[x] = !bottom ? (right ? Bgra{0, 255, 0, 255} : Bgra{0, 0, 255, 255})
                       : (right ? Bgra{255, 255, 255, 255} : Bgra{255, 0, 0, 255});
    }
  }
  return frame;
}

void expectColour(const QImage& image, int x, int y, QColor expected, const char* what) {
  const QColor c = image.pixelColor(x, y);
  EXPECT_NEAR(c.red(), expected.red(), 8) << what;
  EXPECT_NEAR(c.green(), expected.green(), 8) << what;
  EXPECT_NEAR(c.blue(), expected.blue(), 8) << what;
  EXPECT_NEAR(c.alpha(), expected.alpha(), 8) << what;
}

// A flat opaque picture stays exactly its colour and opaque at every size
// it is shown at: enlarged, halved, and reduced by other ratios (a scaler
// whose weights do not sum to one left it a percent darker and see-through).
TEST(PreviewRendererTest, KeepsAFlatColourExactAtEverySize) {
  for (const QSize area : {QSize(960, 540), QSize(1176, 662), QSize(480, 270), QSize(700, 394), QSize(300, 169)}) {
    CompositePreview mailbox;
    PreviewRenderer renderer(mailbox);
    auto frame = std::make_shared<platform::PixelBuffer>(960, 540);
    frame->fill(/*b*/ 200, /*g*/ 40, /*r*/ 10, 255);
    mailbox.publish(frame);
    QImage target(area, QImage::Format_ARGB32_Premultiplied);
    target.fill(Qt::transparent);
    {
      QPainter p(&target);
      ASSERT_TRUE(renderer.draw(p, target.rect()));
    }
    for (const QPoint at : {QPoint(area.width() / 2, area.height() / 2), QPoint(1, 1),
                            QPoint(area.width() - 2, area.height() - 2)}) {
      EXPECT_EQ(target.pixelColor(at), QColor(10, 40, 200, 255))
          << area.width() << "x" << area.height() << " at " << at.x() << "," << at.y() << ": "
          << target.pixelColor(at).name(QColor::HexArgb).toStdString();
    }
  }
}

// An opaque frame is laid down as an opaque picture and says it covered
// its area; a frame with see-through pixels is still blended over what is
// behind, and bands leave the area uncovered. A fit that misses the area by
// less than a pixel (16:9 in 1178 x 663 or 663 x 373) covers it, every pixel
// to the edges painted: the widgets behind are then left unpainted.
TEST(PreviewRendererTest, ReportsCoverageAndBlendsOnlySeeThroughFrames) {
  struct Case {
    QSize area;
    uint8_t alpha;
    bool covers;
  } cases[] = {{{400, 225}, 255, true},  {{400, 400}, 255, false}, {{400, 225}, 128, false},
               {{160, 90}, 128, false},  {{1178, 663}, 255, true}, {{663, 373}, 255, true},
               {{400, 227}, 255, false}};
  for (const Case& c : cases) {
    CompositePreview mailbox;
    PreviewRenderer renderer(mailbox);
    auto frame = std::make_shared<platform::PixelBuffer>(160, 90);
    frame->fill(/*b*/ 0, /*g*/ 0, /*r*/ c.alpha, c.alpha); // premultiplied red
    mailbox.publish(frame);
    QImage target(c.area, QImage::Format_ARGB32_Premultiplied);
    target.fill(QColor(0, 0, 255));
    {
      QPainter p(&target);
      ASSERT_TRUE(renderer.draw(p, target.rect()));
    }
    const QString what = QStringLiteral("%1x%2 alpha %3").arg(c.area.width()).arg(c.area.height()).arg(c.alpha);
    EXPECT_EQ(renderer.lastDrawCoveredArea(), c.covers) << what.toStdString();
    const QColor centre = target.pixelColor(c.area.width() / 2, c.area.height() / 2);
    EXPECT_EQ(centre.alpha(), 255) << what.toStdString();
    EXPECT_NEAR(centre.red(), c.alpha, 1) << what.toStdString();
    EXPECT_NEAR(centre.blue(), 255 - c.alpha, 1) << "what lies behind shows through: " << what.toStdString();
    if (c.covers) {
      const int w = c.area.width(), h = c.area.height();
      for (const QPoint at : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, h - 1), QPoint(w - 1, h - 1)}) {
        EXPECT_EQ(target.pixelColor(at), QColor(255, 0, 0)) << what.toStdString() << " at " << at.x() << "," << at.y();
      }
    }
  }
}

// One see-through pixel anywhere, the last of an odd row included, makes
// the frame one to blend; a wholly opaque one covers its area.
TEST(PreviewRendererTest, OneSeeThroughPixelAnywhereMakesTheFrameSeeThrough) {
  for (const int width : {160, 161}) {
    const int height = 90;
    for (const QPoint at : {QPoint(-1, -1), QPoint(0, 0), QPoint(width - 1, height - 1), QPoint(width / 2, 45),
                            QPoint(width - 2, 0)}) {
      CompositePreview mailbox;
      PreviewRenderer renderer(mailbox);
      auto frame = std::make_shared<platform::PixelBuffer>(width, height);
      frame->fill(0, 0, 200, 255);
      if (at.x() >= 0) {
        frame->row(at.y())[4 * at.x() + 3] = 254;
      }
      mailbox.publish(frame);
      QImage target(2 * width, 2 * height, QImage::Format_ARGB32_Premultiplied);
      target.fill(QColor(0, 0, 255));
      {
        QPainter p(&target);
        ASSERT_TRUE(renderer.draw(p, target.rect()));
      }
      EXPECT_EQ(renderer.lastDrawCoveredArea(), at.x() < 0) << width << " wide, see-through at " << at.x() << ","
                                                           << at.y();
    }
  }
}

TEST(PreviewRendererTest, PaintsTheFrameUprightWithTransparentBands) {
  CompositePreview mailbox;
  PreviewRenderer renderer(mailbox);
  QImage target(400, 400, QImage::Format_ARGB32_Premultiplied);
  target.fill(Qt::transparent);
  {
    QPainter p(&target);
    EXPECT_FALSE(renderer.draw(p, target.rect())) << "nothing before the first publication";
  }
  EXPECT_EQ(target.pixelColor(200, 200).alpha(), 0);

  mailbox.publish(quadrantFrame(160, 90));
  {
    QPainter p(&target);
    EXPECT_TRUE(renderer.draw(p, target.rect()));
  }
  // The 16:9 frame fills 400 x 225 from y = 87.5: bands above and below.
  expectColour(target, 100, 140, Qt::red, "top-left");
  expectColour(target, 300, 140, Qt::green, "top-right");
  expectColour(target, 100, 260, Qt::blue, "bottom-left");
  expectColour(target, 300, 260, Qt::white, "bottom-right");
  EXPECT_EQ(target.pixelColor(200, 40).alpha(), 0) << "band above";
  EXPECT_EQ(target.pixelColor(200, 360).alpha(), 0) << "band below";

  // The scaled picture is kept between paints: a new frame, or another
  // area, must not show the old one.
  auto next = quadrantFrame(160, 90);
  for (int y = 0; y < 45; ++y) {
    std::fill_n(reinterpret_cast<Bgra*>(next->row(y)), 160, Bgra{255, 255, 255, 255});
  }
  mailbox.publish(next);
  {
    QPainter p(&target);
    EXPECT_TRUE(renderer.draw(p, target.rect()));
  }
  expectColour(target, 100, 140, Qt::white, "top-left of the new frame");
  target.fill(Qt::transparent);
  {
    QPainter p(&target);
    EXPECT_TRUE(renderer.draw(p, QRect(0, 0, 200, 400)));
  }
  // 200 x 112.5 from y = 143.75.
  expectColour(target, 50, 230, Qt::blue, "bottom-left in the narrower area");
  EXPECT_EQ(target.pixelColor(300, 230).alpha(), 0) << "nothing beyond the narrower area";
}

// A frame of a different colour at every pixel, so that an enlargement
// shifted by a pixel or sampled from the wrong place shows.
platform::PixelBufferRef gradientFrame(int w, int h) {
  auto frame = std::make_shared<platform::PixelBuffer>(w, h);
  for (int y = 0; y < h; ++y) {
    auto* row = reinterpret_cast<Bgra*>(frame->row(y));
    for (int x = 0; x < w; ++x) {
      row[x] = Bgra{uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x * 7 + y * 13) % 256), 255};
    }
  }
  return frame;
}

// An opaque frame enlarged straight into the image painted on must be the
// picture Qt lays down from the renderer's own enlargement: in place, to the
// edges of its area, nothing written outside it, and the same wherever the
// painter is clipped or the area runs off the image (Qt's own path then).
TEST(PreviewRendererTest, AnEnlargementWrittenIntoTheImageIsThePictureQtWouldLayDown) {
  const QColor behind(10, 20, 30);
  struct Case {
    const char* what;
    QRect area;
    bool clipped;
  } cases[] = {
      {"inside the image, at an offset", {13, 7, 480, 270}, false},
      {"clipped by the painter", {13, 7, 480, 270}, true},
      {"running off the image", {-20, 7, 480, 270}, false},
      {"with bands", {13, 7, 480, 290}, false},
  };
  auto frame = gradientFrame(320, 180);
  for (const Case& c : cases) {
    CompositePreview mailbox;
    mailbox.publish(frame);
    auto paint = [&](bool clip) {
      PreviewRenderer renderer(mailbox);
      QImage target(520, 320, QImage::Format_RGB32);
      target.fill(behind);
      QPainter p(&target);
      if (clip) {
        p.setClipRect(target.rect()); // keeps Qt's own path, clipping nothing
      }
      EXPECT_TRUE(renderer.draw(p, c.area)) << c.what;
      p.end();
      return target;
    };
    const QImage made = paint(c.clipped);
    const QImage expected = paint(true);
    EXPECT_EQ(made, expected) << c.what;
    EXPECT_EQ(made.pixelColor(519, 319), behind) << c.what << ": nothing beyond the area";
  }
}

// In a window the widget paints into the window's buffer at its place in
// the window: the picture must land there.
TEST(PreviewRendererTest, AnEnlargementLandsAtTheWidgetsPlaceInItsWindow) {
  offscreenApp();
  CompositePreview mailbox;
  platform::ManualExecutor main;
  platform::FakeClock clock;
  auto driver = std::make_shared<AppearanceDriver>(OverlayTransform{{-0.2f, 0.1f}, 0.4f, 1}, 0.25, clock);
  QWidget window;
  window.resize(700, 420);
  auto* widget = new LivePreviewWidget(mailbox, main, PreviewController::Environment{driver, [] { return false; }, {}},
                                       &window);
  widget->setGeometry(31, 17, 640, 360);
  auto frame = gradientFrame(320, 180);
  mailbox.publish(frame);
  window.show();
  main.runAll();
  QImage shot(window.size(), QImage::Format_RGB32);
  window.render(&shot);
  PreviewRenderer renderer(mailbox);
  QImage expected(640, 360, QImage::Format_RGB32);
  {
    QPainter p(&expected);
    p.setClipRect(expected.rect()); // Qt's own path
    ASSERT_TRUE(renderer.draw(p, expected.rect()));
  }
  EXPECT_EQ(shot.copy(31, 17, 640, 360), expected);
}

class LivePreviewWidgetTest : public ::testing::Test {
protected:
  void SetUp() override { offscreenApp(); }

  void make(bool mirrored, OverlayTransform initial = {{-0.2f, 0.1f}, 0.4f, 1}) {
    mirrored_ = mirrored;
    driver = std::make_shared<AppearanceDriver>(initial, 0.25, clock);
    widget = std::make_unique<LivePreviewWidget>(
        mailbox, main, PreviewController::Environment{driver, [this] { return mirrored_; }, {}});
    widget->resize(640, 360);
    widget->show();
  }

  // A corner of the slide in the widget's own (top-down) coordinates.
  QPointF cornerInWidget(SlideCorner c) const {
    const auto points = widget->controller().currentCornerPoints({640, 360});
    const PreviewPoint p = (*points)[static_cast<size_t>(c)].point;
    return {p.x, 360 - p.y};
  }

  void send(QEvent::Type type, QPointF at, Qt::MouseButton button, Qt::MouseButtons buttons) {
    QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(widget.get(), &event);
  }
  void drag(QPointF from, QPointF to) {
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
    send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
  }
  void release(QPointF at) { send(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton); }

  platform::FakeClock clock;
  platform::ManualExecutor main;
  CompositePreview mailbox;
  std::shared_ptr<AppearanceDriver> driver;
  std::unique_ptr<LivePreviewWidget> widget;
  bool mirrored_ = true;
};

TEST_F(LivePreviewWidgetTest, PaintsThePublishedFrameAfterOneRepaint) {
  make(true);
  QImage before = widget->grab().toImage();
  // The widget paints nothing of its own: a window shows its background.
  EXPECT_EQ(before.pixelColor(320, 180), widget->palette().color(QPalette::Window))
      << "transparent before the first publication";
  mailbox.publish(quadrantFrame(960, 540));
  EXPECT_TRUE(widget->isRepaintPending());
  EXPECT_EQ(main.runAll(), 1u);
  EXPECT_FALSE(widget->isRepaintPending());
  const QImage after = widget->grab().toImage();
  expectColour(after, 160, 90, Qt::red, "top-left");
  expectColour(after, 480, 270, Qt::white, "bottom-right");
}

// Over a covering opaque picture nothing behind is painted; a frame that no
// longer covers (here wholly see-through) brings the background back with
// the repaint it asks for.
TEST_F(LivePreviewWidgetTest, PaintsWhatIsBehindOnlyWhileTheFrameDoesNotCoverIt) {
  make(true);
  mailbox.publish(quadrantFrame(960, 540));
  main.runAll();
  widget->grab();
  EXPECT_TRUE(widget->testAttribute(Qt::WA_OpaquePaintEvent));

  auto clear = std::make_shared<platform::PixelBuffer>(960, 540);
  clear->fill(0, 0, 0, 0);
  mailbox.publish(clear);
  main.runAll();
  widget->grab();
  EXPECT_FALSE(widget->testAttribute(Qt::WA_OpaquePaintEvent));
  QCoreApplication::processEvents();
  EXPECT_EQ(widget->grab().toImage().pixelColor(320, 180), widget->palette().color(QPalette::Window));
}

TEST_F(LivePreviewWidgetTest, APressNearTheTopLeftCornerStartsATopLeftResize) {
  for (bool mirrored : {true, false}) {
    make(mirrored);
    const QPointF tl = cornerInWidget(SlideCorner::topLeft);
    send(QEvent::MouseButtonPress, tl + QPointF(10, 10), Qt::LeftButton, Qt::LeftButton);
    EXPECT_EQ(widget->controller().activeResizeCorner.get(), SlideCorner::topLeft) << mirrored;
    EXPECT_EQ(widget->controller().dragMode(), PreviewController::DragMode::resize);
    release(tl);
    EXPECT_EQ(widget->controller().activeResizeCorner.get(), std::nullopt);
  }
}

TEST_F(LivePreviewWidgetTest, APressAfterALostReleaseStartsAFreshDrag) {
  make(true);
  const QPointF tl = cornerInWidget(SlideCorner::topLeft);
  const QPointF centre = (tl + cornerInWidget(SlideCorner::bottomRight)) / 2;
  send(QEvent::MouseButtonPress, tl, Qt::LeftButton, Qt::LeftButton); // its release is lost
  drag(centre, centre + QPointF(30, 0));
  EXPECT_EQ(widget->controller().activeResizeCorner.get(), std::nullopt) << "the resize ended";
  EXPECT_NEAR(cornerInWidget(SlideCorner::topLeft).x(), tl.x() + 30, 1e-3) << "the new press moves the slide";
  release(centre + QPointF(30, 0));
}

TEST_F(LivePreviewWidgetTest, ADragKeepsTheSlideUnderThePointerMirroredOrNot) {
  for (bool mirrored : {true, false}) {
    make(mirrored);
    const QPointF tl = cornerInWidget(SlideCorner::topLeft);
    const QPointF br = cornerInWidget(SlideCorner::bottomRight);
    const QPointF centre = (tl + br) / 2;
    drag(centre, centre + QPointF(60, 40));
    const QPointF movedTl = cornerInWidget(SlideCorner::topLeft);
    EXPECT_NEAR(movedTl.x(), tl.x() + 60, 1e-3) << mirrored;
    EXPECT_NEAR(movedTl.y(), tl.y() + 40, 1e-3) << mirrored;
    release(centre + QPointF(60, 40));
  }
}

TEST_F(LivePreviewWidgetTest, HandlesShowTheActiveCornerOverTheHoveredOneAndStopWhenNoneShows) {
  make(true);
  auto* handles = widget->findChild<SlideCornerHandleOverlay*>();
  ASSERT_NE(handles, nullptr);
  EXPECT_TRUE(handles->testAttribute(Qt::WA_TransparentForMouseEvents));
  EXPECT_FALSE(handles->isAnimating()) << "no timer while nothing shows";

  const QPointF tl = cornerInWidget(SlideCorner::topLeft);
  send(QEvent::MouseMove, tl + QPointF(3, 3), Qt::NoButton, Qt::NoButton);
  EXPECT_EQ(handles->shownCorner(), SlideCorner::topLeft);
  EXPECT_TRUE(handles->isAnimating());
  ASSERT_TRUE(processEventsUntil([&] {
    const QImage shot = widget->grab().toImage();
    return shot.pixelColor(tl.toPoint() + QPoint(0, 6)).lightness() > 150; // the bracket's white stroke
  })) << "the glyph is drawn at the corner";

  const QPointF br = cornerInWidget(SlideCorner::bottomRight);
  send(QEvent::MouseButtonPress, br, Qt::LeftButton, Qt::LeftButton);
  EXPECT_EQ(handles->shownCorner(), SlideCorner::bottomRight) << "the dragged corner wins";
  release(br);
  QEvent leave(QEvent::Leave);
  QApplication::sendEvent(widget.get(), &leave);
  EXPECT_EQ(handles->shownCorner(), std::nullopt);
  EXPECT_TRUE(processEventsUntil([&] { return !handles->isAnimating(); })) << "the timer stops after the fade";
}

TEST_F(LivePreviewWidgetTest, CameraLockedInkLandsUnderThePointer) {
  class Target final : public PreviewDrawTarget {
  public:
    bool isDrawModeActive() const override { return true; }
    void completeClearFadeNow() override {}
    bool isBareCameraBackground() const override { return true; }
    zeph::DrawingViewport viewport() const override { return {1920, 1080}; }
    void setCameraLockedForNewStrokes(bool) override {}
    void setOnSlideForNewStrokes(std::optional<double>) override {}
    void pointerBegan(PointPX p) override { began = p; }
    void pointerMoved(PointPX) override {}
    void pointerEnded() override {}
    PointPX began{};
  };
  auto target = std::make_shared<Target>();
  driver = std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock);
  widget = std::make_unique<LivePreviewWidget>(
      mailbox, main, PreviewController::Environment{driver, [] { return true; }, target});
  widget->resize(640, 360);
  send(QEvent::MouseButtonPress, QPointF(160, 90), Qt::LeftButton, Qt::LeftButton);
  release(QPointF(160, 90));
  // A quarter in from the left of the mirrored picture is a quarter in from
  // the right of the camera's own picture; a quarter down stays a quarter down.
  EXPECT_DOUBLE_EQ(target->began[0], 1920 * 0.75);
  EXPECT_DOUBLE_EQ(target->began[1], 1080 * 0.25);
}

TEST_F(LivePreviewWidgetTest, AStalledMainThreadFindsOneRepaintWaiting) {
  make(true);
  // The pump publishes every 16 ms; over a 200 ms stall that is a dozen frames.
  std::thread pump([this] {
    for (int i = 0; i < 13; ++i) {
      mailbox.publish(std::make_shared<platform::PixelBuffer>(96, 54));
    }
  });
  pump.join();
  EXPECT_EQ(main.pending(), 1u);
  main.runAll();
  mailbox.publish(std::make_shared<platform::PixelBuffer>(96, 54));
  EXPECT_EQ(main.pending(), 1u) << "the next publication asks again";
}

TEST_F(LivePreviewWidgetTest, TheWidgetMayGoWhileAThreadPublishes) {
  make(true);
  std::atomic<bool> stop{false};
  std::atomic<int> published{0};
  std::thread pump([&] {
    while (!stop) {
      mailbox.publish(std::make_shared<platform::PixelBuffer>(96, 54));
      ++published;
    }
  });
  while (published < 50) {
    std::this_thread::yield();
  }
  main.runAll();
  widget.reset();
  const int at = published;
  while (published < at + 50) {
    std::this_thread::yield();
  }
  stop = true;
  pump.join();
  main.runAll(); // repaints posted before the widget went find it gone
  SUCCEED();
}

TEST(StateIconButtonTest, AlertCrossFadesOverAFractionOfASecond) {
  offscreenApp();
  StateIconButton button(QStringLiteral("media-record"), false, QColor(255, 59, 48));
  button.show();
  EXPECT_EQ(button.size(), QSize(28, 28));
  const QImage resting = button.grab().toImage();
  const QColor restingCentre = resting.pixelColor(3, 14);
  EXPECT_LT(restingCentre.red(), 120) << "translucent black at rest";

  button.setAlert(true);
  bool sawBetween = false;
  ASSERT_TRUE(processEventsUntil([&] {
    sawBetween = sawBetween || (button.alertBlend() > 0.05 && button.alertBlend() < 0.95);
    return button.alertBlend() == 1.0;
  }, std::chrono::seconds(2)));
  EXPECT_TRUE(sawBetween) << "the change is animated";
  const QColor alert = button.grab().toImage().pixelColor(3, 14);
  EXPECT_GT(alert.red(), 180) << "the alert colour at 0.8";
  EXPECT_LT(alert.green(), 100);

  int pressed = 0;
  QObject::connect(&button, &QAbstractButton::clicked, [&] { ++pressed; });
  button.click();
  EXPECT_EQ(pressed, 1);
}

} // namespace
} // namespace lanternfly::preview
