// Direct manipulation on the preview with the real appearance driver on a
// fake clock: the drag machine, translate, magnify and scroll, the corner
// resize with its rubber band and snap back, hover, the input lock, ink and
// orbit.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "Lanternfly/Preview/Model/PreviewController.h"
#include "platform/Clock.h"

namespace lanternfly::preview {
namespace {

using Mode = PreviewController::DragMode;

// The ink model as the draw session holds it, with the calls recorded.
class FakeDrawTarget final : public PreviewDrawTarget {
public:
  // Wraps a real ink model of 1920 x 1080 authoring pixels, so mapped points can be checked in
  // pixels and each forwarded step also runs through the real controller.
  explicit FakeDrawTarget(const platform::Clock& clock) : controller({1920, 1080}, "ink", "#FF3B30FF", 8, clock) {
    // The controller's draw mode is separate from the drawMode flag below, which decides only what
    // isDrawModeActive answers.
    controller.enterDrawMode();
  }
  bool isDrawModeActive() const override { return drawMode; }
  void completeClearFadeNow() override { calls.push_back("completeClearFadeNow"); }
  bool isBareCameraBackground() const override { return bareCamera; }
  zeph::DrawingViewport viewport() const override { return controller.viewport(); }
  void setCameraLockedForNewStrokes(bool locked) override {
    calls.push_back(locked ? "cameraLocked" : "notCameraLocked");
    controller.setCameraLockedForNewStrokes(locked);
  }
  // Kept in onSlide and left out of calls, so the expected call lists do not name this step.
  void setOnSlideForNewStrokes(std::optional<double> widthFactor) override {
    onSlide = widthFactor;
    controller.setOnSlideForNewStrokes(widthFactor);
  }
  void pointerBegan(PointPX p) override {
    calls.push_back("began");
    points.push_back(p);
    controller.pointerBegan(p);
  }
  void pointerMoved(PointPX p) override {
    calls.push_back("moved");
    points.push_back(p);
    controller.pointerMoved(p);
  }
  void pointerEnded() override {
    calls.push_back("ended");
    controller.pointerEnded();
  }

  DrawController controller;
  bool drawMode = true;
  bool bareCamera = false;
  // None both before the first call and after a call that passed none, so a test cannot tell the
  // two apart.
  std::optional<double> onSlide;
  std::vector<std::string> calls;
  std::vector<PointPX> points;
};

class PreviewControllerTest : public ::testing::Test {
protected:
  // At this size one centred-frame unit is 1600 points across and 900 points up; a 16:9 slide of
  // scale 0.4 covers 640 x 360 points.
  static constexpr PreviewSize size{1600, 900};

  // Replaces driver and controller with fresh ones, so a test can call it once per case. Set
  // drawTarget beforehand: the controller receives it here as a weak pointer, and a null one means
  // no ink. The two lambdas read mirrored_ and shown_ through the fixture, so later changes to
  // those take effect without another call.
  void make(OverlayTransform initial, bool mirrored = true) {
    mirrored_ = mirrored;
    driver = std::make_shared<AppearanceDriver>(initial, 0.25, clock);
    controller = std::make_unique<PreviewController>(PreviewController::Environment{
        driver, [this] { return mirrored_; }, drawTarget, [this] { return shown_; }});
  }
  // Where the corner is drawn now, even in the middle of an animation. It goes by mirrored_ and
  // not by the controller's isMirrored(), so it does not fit the swapped layout. It needs a live
  // driver.
  PreviewPoint corner(SlideCorner c) const {
    return slideCornerPoints(driver->currentTransform(), size, controller->slideAspect(), mirrored_)[static_cast<size_t>(c)]
        .point;
  }
  // The centre of the slide on screen, in view points.
  PreviewPoint centre() const {
    // Elements 0 and 3 are the top left and bottom right corners, whose midpoint is the centre.
    const auto p = slideCornerPoints(driver->currentTransform(), size, controller->slideAspect(), mirrored_);
    return {(p[0].point.x + p[3].point.x) / 2, (p[0].point.y + p[3].point.y) / 2};
  }

  // Declared before driver and drawTarget, which are built on it, so that it is destroyed after
  // them.
  platform::FakeClock clock;
  std::shared_ptr<AppearanceDriver> driver;
  std::shared_ptr<FakeDrawTarget> drawTarget;
  std::unique_ptr<PreviewController> controller;
  bool mirrored_ = true;
  std::optional<CompositeGeometry::InkPlacement> shown_; // none: as mirrored_ says, no slide
};

// On a mirrored preview the centre lies at (1120, 540), with corners at x 800 and 1440, y 360 and
// 720. Unmirrored, the centre is at (480, 540) and the corners at x 160 and 800.
const OverlayTransform kAway{{-0.2f, 0.1f}, 0.4f, 1};

TEST_F(PreviewControllerTest, ADragKeepsTheSlideUnderThePointerMirroredOrNot) {
  for (bool mirrored : {true, false}) {
    make(kAway, mirrored);
    const PreviewPoint start = centre();
    controller->mouseDown(start, size);
    EXPECT_EQ(controller->dragMode(), Mode::translate);
    controller->mouseDragged({start.x + 40, start.y - 30}, size);
    // The second move is 60 right and 80 up from the first. Checking the total against the press
    // shows that the steps add up without drift.
    controller->mouseDragged({start.x + 100, start.y + 50}, size);
    // The fake clock stands still, so a step with any duration would leave the present transform
    // behind its target.
    EXPECT_EQ(driver->currentTarget(), driver->currentTransform()) << "pointer moves take effect at once";
    const PreviewPoint now = centre();
    EXPECT_NEAR(now.x, start.x + 100, 1e-3) << mirrored;
    EXPECT_NEAR(now.y, start.y + 50, 1e-3) << mirrored;
  }
}

TEST_F(PreviewControllerTest, AClickWithoutMovementChangesNothingWhileAMoveSettlesNearTheCentre) {
  const OverlayTransform nearCentre{{0.02f, 0.0f}, 0.4f, 1};
  make(nearCentre);
  controller->mouseDown(centre(), size);
  controller->mouseUp();
  clock.advanceSeconds(1);
  EXPECT_EQ(driver->currentTarget(), nearCentre) << "no settle after a click";

  controller->mouseDown(centre(), size);
  // One point changes x by 1/1600, from 0.02 to 0.019375, so the move alone does not reach the
  // centre and the zero below comes from the release.
  controller->mouseDragged({centre().x + 1, centre().y}, size);
  controller->mouseUp();
  EXPECT_EQ(driver->currentTarget().position, (Float2{0, 0})) << "settles onto the centre after a move";
}

TEST_F(PreviewControllerTest, TranslateStopsAtPlusMinusOne) {
  make(kAway);
  // The nearest corner, (800, 360), is 90 points away and out of the 36 point reach, so this press
  // starts a translate.
  controller->mouseDown({800, 450}, size);
  controller->mouseDragged({800 + 1e6, 450 + 1e6}, size);
  // Right on a mirrored view is negative x, while up is positive y in either case.
  EXPECT_EQ(driver->currentTarget().position, (Float2{-1, 1}));
  controller->mouseDragged({800 - 1e7, 450 - 1e7}, size);
  EXPECT_EQ(driver->currentTarget().position, (Float2{1, -1}));
}

TEST_F(PreviewControllerTest, MagnifyAndScrollScaleWithinLimits) {
  // Magnify multiplies the scale by 1 + m and scroll by 1 - 0.01 per unit, and the product is then
  // limited to 0.25...1.4. So 0.5 * 0 ends at 0.25 and 1.2 * 2 = 2.4 ends at 1.4, while 0.5 * 0.9
  // = 0.45 passes unchanged.
  struct Case {
    const char* name;
    float startScale;
    std::function<void(PreviewController&)> act;
    float scale;
  } cases[] = {
      {"magnify -1", 0.5f, [](auto& c) { c.magnify(-1); }, 0.25f},
      {"magnify +0.5", 0.5f, [](auto& c) { c.magnify(0.5); }, 0.75f},
      {"magnify past the top", 1.2f, [](auto& c) { c.magnify(1); }, 1.4f},
      {"scroll 10", 0.5f, [](auto& c) { c.scroll(10); }, 0.5f * 0.9f},
      {"scroll -10", 0.5f, [](auto& c) { c.scroll(-10); }, 0.5f * 1.1f},
  };
  for (const auto& c : cases) {
    // A new driver for each case keeps one case's scale out of the next. The position is off
    // centre so that a settle would show.
    make({{0.3f, 0.2f}, c.startScale, 1});
    c.act(*controller);
    EXPECT_FLOAT_EQ(driver->currentTarget().scale, c.scale) << c.name;
    EXPECT_EQ(driver->currentTarget().position, (Float2{0.3f, 0.2f})) << c.name << ": no settle";
  }
}

TEST_F(PreviewControllerTest, OutwardResizeStaysUnderTheBandAndSnapsBackWithTheOppositeCornerFixed) {
  for (bool mirrored : {true, false}) {
    make(kAway, mirrored);
    const PreviewPoint grab = corner(SlideCorner::topRight);
    const PreviewPoint opposite = corner(SlideCorner::bottomLeft);
    // A press 30 points off the corner still grabs the corner itself.
    controller->mouseDown({grab.x - 30, grab.y}, size);
    ASSERT_EQ(controller->dragMode(), Mode::resize) << mirrored;
    EXPECT_EQ(controller->activeResizeCorner.get(), SlideCorner::topRight);
    // The pointer leaves along the pane's diagonal, 1/900 of the frame per point on both axes. At
    // 1000 the raw scale is 0.4 + 1.111 = 1.511, which the band softens to about 1.4275; at 300000
    // it is still just below 1.45.
    for (double far : {1000.0, 3000.0, 300000.0}) {
      controller->mouseDragged({grab.x + far * 16 / 9, grab.y + far}, size);
      const float s = driver->currentTarget().scale;
      EXPECT_GT(s, 1.4f);
      EXPECT_LT(s, 1.45f);
    }
    controller->mouseUp();
    EXPECT_EQ(controller->activeResizeCorner.get(), std::nullopt);
    EXPECT_FLOAT_EQ(driver->currentTarget().scale, 1.4f);
    // No time has passed since the release, so the slide is still drawn at its overshoot although
    // the target is already 1.4.
    EXPECT_LT(driver->currentTransform().scale - 1.4f, 0.05f);
    EXPECT_NE(driver->currentTransform().scale, 1.4f) << "the snap back animates";
    // Exactly the animation's length, after which the slide must have arrived.
    clock.advanceSeconds(PreviewController::snapBackDuration);
    EXPECT_FLOAT_EQ(driver->currentTransform().scale, 1.4f);
    const PreviewPoint after = corner(SlideCorner::bottomLeft);
    // Compared as fractions of the view because positions are held in single precision; 1e-6 of
    // the width is 0.0016 points.
    EXPECT_NEAR(after.x / size.width, opposite.x / size.width, 1e-6) << mirrored;
    EXPECT_NEAR(after.y / size.height, opposite.y / size.height, 1e-6) << mirrored;
  }
}

TEST_F(PreviewControllerTest, InwardResizeAcrossTheOppositeCornerNeverGoesNegative) {
  make(kAway);
  const PreviewPoint grab = corner(SlideCorner::bottomLeft);
  const PreviewPoint opposite = corner(SlideCorner::topRight);
  controller->mouseDown(grab, size);
  ASSERT_EQ(controller->activeResizeCorner.get(), SlideCorner::bottomLeft);
  // Past the opposite corner the projection turns negative and is held at 0.0001 of the start
  // scale, a raw scale of 0.00004. The rubber band lifts that to 0.25 - 0.05 * (1 - 1 / 3.7496) =
  // 0.2133.
  controller->mouseDragged({opposite.x + 200, opposite.y + 200}, size);
  const OverlayTransform during = driver->currentTarget();
  EXPECT_NEAR(during.scale, 0.2133f, 1e-4);
  // The slide stays on the grabbed side of the opposite corner.
  EXPECT_LT(corner(SlideCorner::bottomLeft).x, opposite.x);
  controller->mouseUp();
  clock.advanceSeconds(1);
  // The release snaps back up to the lower limit, and the two checks below show that the top right
  // corner did not move meanwhile.
  EXPECT_FLOAT_EQ(driver->currentTransform().scale, 0.25f);
  EXPECT_NEAR(corner(SlideCorner::topRight).x, opposite.x, 1e-3);
  EXPECT_NEAR(corner(SlideCorner::topRight).y, opposite.y, 1e-3);
}

TEST_F(PreviewControllerTest, AResizeReleaseAlwaysEndsAndADegenerateSizeResetsTheTarget) {
  const OverlayTransform nearCentre{{0.02f, 0.0f}, 0.4f, 1};
  make(nearCentre);
  controller->mouseDown(corner(SlideCorner::topLeft), size);
  ASSERT_EQ(controller->activeResizeCorner.get(), SlideCorner::topLeft);
  // Released without any move: unlike a translate, a resize settles even then.
  controller->mouseUp();
  EXPECT_EQ(controller->activeResizeCorner.get(), std::nullopt);
  EXPECT_EQ(driver->currentTarget().position, (Float2{0, 0})) << "inside the range, the end settles";

  // Mid-animation, an update with no view size sets the present value as the target.
  driver->setTransformTarget({{0.3f, 0.3f}, 0.6f, 1}, 1.0);
  // Halfway through the one second animation, so the present transform differs from the target.
  clock.advanceSeconds(0.5);
  controller->mouseDown(corner(SlideCorner::topLeft), size);
  ASSERT_EQ(controller->dragMode(), Mode::resize);
  const OverlayTransform present = driver->currentTransform();
  // With a zero size the pointer cannot be mapped into the frame. Taking the present transform as
  // the target also stops the running animation, which would otherwise carry on under the drag.
  controller->mouseDragged({1, 1}, {0, 0});
  EXPECT_EQ(driver->currentTarget(), present);
}

TEST_F(PreviewControllerTest, LockedInputBlocksSlideChangesButNotLeavingInkOrOrbit) {
  drawTarget = std::make_shared<FakeDrawTarget>(clock);
  // Draw mode is off for the first half; otherwise the presses would start ink instead of reaching
  // the lock.
  drawTarget->drawMode = false;
  make(kAway);
  controller->pointerHovered(corner(SlideCorner::topLeft), size);
  ASSERT_EQ(controller->hoveredCorner.get(), SlideCorner::topLeft);
  controller->setInputLocked(true);

  controller->pointerHovered(corner(SlideCorner::bottomRight), size);
  EXPECT_EQ(controller->hoveredCorner.get(), SlideCorner::topLeft) << "hover is not updated";
  // This press is right on a corner and corner resize is enabled, so the lock alone keeps it from
  // becoming a resize.
  controller->mouseDown(corner(SlideCorner::bottomRight), size);
  EXPECT_EQ(controller->dragMode(), Mode::translate) << "no resize";
  controller->mouseDragged({0, 0}, size);
  controller->mouseUp();
  controller->magnify(0.5);
  controller->scroll(-10);
  EXPECT_EQ(driver->currentTarget(), kAway);
  controller->pointerLeft();
  EXPECT_EQ(controller->hoveredCorner.get(), std::nullopt) << "leaving clears in every state";

  drawTarget->drawMode = true;
  controller->mouseDown({100, 100}, size);
  controller->mouseDragged({110, 100}, size);
  controller->mouseUp();
  // The clear fade ends and the camera lock is set before the stroke begins, since the lock
  // applies to new strokes. The list also shows that the locked press and drag above reached no
  // ink.
  EXPECT_EQ(drawTarget->calls, (std::vector<std::string>{"completeClearFadeNow", "notCameraLocked", "began", "moved",
                                                          "ended"}));

  int steps = 0;
  bool ended = false;
  controller->setOnOrbit([&](PreviewPoint, PreviewSize) { ++steps; });
  controller->setOnOrbitEnded([&] { ended = true; });
  controller->setOrbitModeActive(true);
  // Draw mode is still on here, so this press could start either ink or an orbit.
  controller->mouseDown({100, 100}, size);
  EXPECT_EQ(controller->dragMode(), Mode::orbit) << "orbit beats draw";
  controller->mouseDragged({120, 100}, size);
  controller->mouseUp();
  // Press and single drag together make one orbit step.
  EXPECT_EQ(steps, 1);
  EXPECT_TRUE(ended);
  EXPECT_EQ(drawTarget->calls.size(), 5u) << "no ink during the orbit";
}

TEST_F(PreviewControllerTest, HoverWritesOnlyOnAChangeAndDisablingResizeClearsIt) {
  make(kAway);
  int writes = 0;
  auto subscription = controller->hoveredCorner.observe([&](const auto&) { ++writes; });
  const PreviewPoint tl = corner(SlideCorner::topLeft);
  controller->pointerHovered(tl, size);
  // About 7 points from the corner, and 10 in the next line. Both are in reach of the same corner,
  // so the value does not change and observers stay quiet.
  controller->pointerHovered({tl.x + 5, tl.y - 5}, size);
  controller->pointerHovered({tl.x - 10, tl.y}, size);
  EXPECT_EQ(writes, 1);
  controller->setCornerResizeEnabled(false);
  EXPECT_EQ(controller->hoveredCorner.get(), std::nullopt);
  controller->pointerHovered(tl, size);
  controller->mouseDown(tl, size);
  EXPECT_EQ(controller->dragMode(), Mode::translate) << "a press never starts a resize";
  // The second write is the clearing itself; the hover and the press after it add none.
  EXPECT_EQ(writes, 2);
}

TEST_F(PreviewControllerTest, NoPressNoDrag) {
  make(kAway);
  controller->mouseDragged({10, 10}, size);
  // A second drag is needed: had the first one stored its point as the last pointer, the slide
  // would move only now.
  controller->mouseDragged({500, 300}, size);
  controller->mouseUp();
  EXPECT_EQ(driver->currentTarget(), kAway);
}

TEST_F(PreviewControllerTest, InkLandsUnderThePointerOnWhatThePreviewShows) {
  // A 16:9 slide: its authoring pixels are the frame's when it fills it.
  const auto slideAt = [](CompositeGeometry::PanePlacement pane, bool mirror, bool swapped = false) {
    // The slide's mirror flag follows the picture's, and the swapped flag is passed to both levels
    // so that they agree.
    return CompositeGeometry::InkPlacement{
        mirror, swapped, CompositeGeometry::SlideOnFrame{swapped, SwapFillMode::fit, pane, mirror}, 1};
  };
  // Half the frame wide, its top-left quarter point under the press: at
  // (0.125, 0.125), which a mirrored preview shows at x -0.125.
  const CompositeGeometry::PanePlacement half{0.125f, 0.125f, 0.5f};
  // The press is a quarter across and a quarter down the view: 480 and 270 of 1920 x 1080, or 1440
  // across when the picture is flipped. The half-size pane covers x 200 to 1000 and, from the top,
  // y 112.5 to 562.5, so the press is again a quarter into it on both axes, giving 480 and 270 on
  // the slide. Its width factor is 1 / 0.5 = 2.
  struct Case {
    const char* name;
    bool mirrored;
    bool bareCamera;
    std::optional<CompositeGeometry::InkPlacement> shown;
    double firstX; // authoring pixels for a press at x = 400 of 1600, y = 225 of 900 from the top
    double firstY;
    std::optional<double> onSlide; // the width factor of ink on the slide
  } cases[] = {
      {"off the slide, mirrored: flips with the camera", true, false, std::nullopt, 1440, 270, std::nullopt},
      {"off the slide, unmirrored", false, false, std::nullopt, 480, 270, std::nullopt},
      {"camera-locked, mirrored", true, true, std::nullopt, 1440, 270, std::nullopt},
      {"camera-locked, unmirrored", false, true, std::nullopt, 480, 270, std::nullopt},
      {"on a mirrored pane", true, false, slideAt(half, true), 480, 270, 2},
      {"on an unmirrored pane", false, false, slideAt({-0.125f, 0.125f, 0.5f}, false), 480, 270, 2},
      {"beside the pane", true, false, slideAt({-0.25f, 0, 0.3f}, true), 1440, 270, std::nullopt},
      {"anywhere on the swapped layout's slide", true, false, slideAt({}, true, true), 480, 270, 1},
      // The output counts as the bare camera once the slide's fade-out has
      // begun; a stroke begun on the pane still showing lies on the slide.
      {"on a pane fading out", true, true, slideAt(half, true), 480, 270, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    drawTarget = std::make_shared<FakeDrawTarget>(clock);
    drawTarget->bareCamera = c.bareCamera;
    shown_ = c.shown;
    // Comes after the new draw target is in place, because the controller takes its weak pointer
    // at construction.
    make(kAway, c.mirrored);
    // Preview points have y upward, so 225 from the top is 675 from the bottom.
    controller->mouseDown({400, 900 - 225}, size);
    controller->mouseUp();
    // The press alone lays the point; the release passes none.
    ASSERT_EQ(drawTarget->points.size(), 1u);
    EXPECT_NEAR(drawTarget->points[0][0], c.firstX, 1e-3);
    EXPECT_NEAR(drawTarget->points[0][1], c.firstY, 1e-3);
    // Entry 0 is the end of the clear fade and entry 1 the camera lock. A bare camera locks the
    // stroke only when it does not lie on a slide.
    EXPECT_EQ(drawTarget->calls[1], c.bareCamera && !c.onSlide ? "cameraLocked" : "notCameraLocked");
    ASSERT_EQ(drawTarget->onSlide.has_value(), c.onSlide.has_value());
    if (c.onSlide) {
      EXPECT_NEAR(*drawTarget->onSlide, *c.onSlide, 1e-3) << "as wide in the frame as other ink";
    }
  }
  shown_.reset();
}

TEST_F(PreviewControllerTest, TheSwappedLayoutsPaneIsMovedUnmirrored) {
  // The camera's pane stands where it does unmirrored on a mirrored preview
  // of the swapped layout: dragging right moves it right.
  shown_ = CompositeGeometry::InkPlacement{true, true, std::nullopt, 1};
  // mirrored_ stays true here, so the false below comes from the shown placement, which overrides
  // the mirror flag for a swapped layout.
  make({{0, 0}, 0.4f, 1});
  EXPECT_FALSE(controller->isMirrored());
  controller->mouseDown({800, 450}, size);
  // 160 of 1600 points is 0.1 of the frame, with a positive sign because the pane's x runs with
  // the view's.
  controller->mouseDragged({960, 450}, size);
  controller->mouseUp();
  EXPECT_NEAR(driver->currentTarget().position.x, 0.1f, 1e-6);
  shown_.reset();
}

TEST_F(PreviewControllerTest, StepsWhoseObjectsAreGoneDoNothing) {
  drawTarget = std::make_shared<FakeDrawTarget>(clock);
  make(kAway);
  // The fixture holds the sole owning pointer, so this leaves the controller's weak one expired
  // although the target's draw mode was on.
  drawTarget.reset();
  // Computed while the driver exists, because corner() dereferences it and the later steps reuse
  // the point.
  const PreviewPoint tl = corner(SlideCorner::topLeft);
  controller->mouseDown(tl, size);
  EXPECT_EQ(controller->dragMode(), Mode::resize) << "a gone draw session takes no ink";
  // Ends the resize, so that the steps below start with no drag in progress.
  controller->mouseUp();
  driver.reset();
  EXPECT_EQ(controller->hitTestCorner(tl, size), std::nullopt);
  controller->pointerHovered(tl, size);
  EXPECT_EQ(controller->hoveredCorner.get(), std::nullopt);
  // These steps have no result to compare once the driver is gone; the test passes if they return
  // without touching it.
  controller->mouseDown(tl, size);
  controller->mouseDragged({0, 0}, size);
  controller->mouseUp();
  controller->magnify(1);
  controller->scroll(1);
}

} // namespace
} // namespace lanternfly::preview
