// The live preview's inputs follow the main view, and an orbit drag on the
// preview turns the installed model through the load flow: the real preview
// controller and flow over the main view's fakes.

#include <gtest/gtest.h>

#include <numbers>

#include "Lanternfly/MainWindow/Model/MainViewPreviewLink.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

using preview::PreviewController;
using preview::PreviewPoint;
using preview::PreviewSize;
constexpr double pi = std::numbers::pi;
constexpr PreviewSize previewSize{960, 540};

class MainViewPreviewLinkTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  MainViewPreviewLinkTest() {
    makeView();
    preview = std::make_unique<PreviewController>(
        PreviewController::Environment{driver, [this] { return mirrored; }, {}});
    link = std::make_unique<MainViewPreviewLink>(*view, deck, *preview, modelFlow.get());
  }

  // A press, then each point in turn, then the release (preview points).
  void drag(std::initializer_list<PreviewPoint> points) {
    preview->mouseDown(*points.begin(), previewSize);
    for (const PreviewPoint& p : points) {
      preview->mouseDragged(p, previewSize);
    }
    preview->mouseUp();
  }

  bool pressStartsOrbit() {
    preview->mouseDown({480, 270}, previewSize);
    const bool orbit = preview->dragMode() == PreviewController::DragMode::orbit;
    preview->mouseUp();
    return orbit;
  }

  lanternfly::testing::FakeModel& model() {
    return static_cast<lanternfly::testing::FakeModel&>(*modelPump.installed);
  }

  bool mirrored = false;
  std::unique_ptr<PreviewController> preview;
  std::unique_ptr<MainViewPreviewLink> link;
};

// The preview's y runs up, the flow's down: half the width turns by pi/2
// (against the drag on a mirrored preview), a quarter of the height
// downwards pitches by -pi/4; the first movement of each drag turns nothing.
TEST_F(MainViewPreviewLinkTest, AnOrbitDragOnThePreviewTurnsTheModel) {
  struct Case {
    bool mirrored;
    double yaw;
  };
  for (const Case c : {Case{false, pi / 2}, Case{true, 3 * pi / 2}}) {
    link.reset(); // a fresh view and flow for each case, the link over them
    makeView();
    link = std::make_unique<MainViewPreviewLink>(*view, deck, *preview, modelFlow.get());
    mirrored = c.mirrored; // the pump's one flag, read by the preview and the flow
    modelPump.mirrored = c.mirrored;
    installModel();
    view->perform(ShortcutAction::toggleOrbitMode);
    drag({{240, 270}, {720, 135}});
    EXPECT_NEAR(model().yaw, c.yaw, 1e-9) << "mirrored " << c.mirrored;
    EXPECT_NEAR(model().pitch, -pi / 4, 1e-9) << "mirrored " << c.mirrored;
    drag({{0, 0}, {960, 540}}); // a new drag: its first point is no step
    drag({{10, 10}});
    EXPECT_NEAR(model().yaw, c.mirrored ? pi / 2 : 3 * pi / 2, 1e-9);
  }
}

// Orbit mode reaches the preview only with a shown, installed model; the
// lock, setup mode, the slide's visibility and the deck reach it at once.
TEST_F(MainViewPreviewLinkTest, PreviewInputsFollowTheMainView) {
  view->perform(ShortcutAction::toggleOrbitMode);
  EXPECT_FALSE(pressStartsOrbit()) << "no model: X passes on";
  installModel();
  view->perform(ShortcutAction::toggleOrbitMode);
  EXPECT_TRUE(pressStartsOrbit());
  view->perform(ShortcutAction::toggleModel3DHidden);
  EXPECT_FALSE(pressStartsOrbit()) << "hidden";
  view->perform(ShortcutAction::toggleModel3DHidden);
  EXPECT_TRUE(pressStartsOrbit()) << "shown again, orbit mode kept";
  modelFlow->finishModel3DRemoval();
  EXPECT_FALSE(pressStartsOrbit()) << "removed";

  EXPECT_FALSE(preview->isCornerResizeEnabled()) << "no slide texture";
  deck.load("deck", 3);
  deck.setTexture(1000, 500);
  deck.observers.notify();
  EXPECT_FLOAT_EQ(preview->slideAspect(), 2.0f);
  EXPECT_TRUE(preview->isCornerResizeEnabled());
  view->toggleSlideVisibility();
  EXPECT_FALSE(preview->isCornerResizeEnabled());
  view->toggleSlideVisibility();

  view->toggleInputLock();
  EXPECT_TRUE(preview->isInputLocked());
  view->toggleInputLock();
  view->isSetupModeActive.set(true);
  EXPECT_TRUE(preview->isInputLocked());
  EXPECT_FALSE(preview->isCornerResizeEnabled());
}

TEST_F(MainViewPreviewLinkTest, TheLinkTakesItsOrbitCallbacksBackWhenItGoes) {
  installModel();
  view->perform(ShortcutAction::toggleOrbitMode);
  link.reset();
  drag({{0, 270}, {480, 270}}); // the preview is still in orbit mode
  EXPECT_EQ(model().yaw, 0.0);
}

} // namespace
} // namespace lanternfly::mainwindow
