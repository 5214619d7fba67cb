// The 3D model as the main window's views see it: the views over the main
// view's controller (its engines faked), a real live deck and on-deck source,
// and one load flow whose loads are completed by hand.
#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>
#include <QToolButton>

#include "Lanternfly/MainWindow/Model/Model3DLoadFlow.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"
#include "Lanternfly/MainWindow/Qt/ControlStripWidget.h"
#include "Lanternfly/MainWindow/Qt/MainViewWidget.h"
#include "Lanternfly/MainWindow/Qt/MainWindowViews.h"
#include "Lanternfly/MainWindow/Qt/Model3DCard.h"
#include "Lanternfly/MainWindow/Qt/PanelsRowWidget.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/SlideDeck.h"
#include "analytics/LanternflyAnalytics.h"
#include "analytics/StrideMetrics.h"
#include "analytics/tests/RecordingHttpSession.h"
#include "platform/lifecycle/ApplicationLifecycle.h"

namespace lanternfly::mainwindow {
namespace {

class Model3DWiringTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  Model3DWiringTest() {
    testing::viewsApp();
    StrideMetrics::Environment environment;
    environment.applicationSupport = [root = data.path()] { return root; };
    environment.session = std::make_shared<lanternfly::testing::RecordingHttpSession>();
    environment.lifecycle = &lifecycle;
    environment.output = [](std::string_view) {};
    metrics = StrideMetrics::create(environment);
    analytics = std::make_unique<LanternflyAnalytics>(settings, *metrics);
    realDeck = std::make_unique<SlideDeck>(main, settings, *analytics, [] { return std::nullopt; });
    realOnDeck = std::make_unique<OnDeckSource>(main);
    makeView();
    widget = std::make_unique<MainViewWidget>();
    MainWindowViews::Inputs inputs{*view, *driver, settings, main, realDeck.get(), realOnDeck.get(),
                                   nullptr, nullptr, swap.get()};
    inputs.model3DFlow = modelFlow;
    views = std::make_unique<MainWindowViews>(inputs, *widget);
    widget->resize(900, 800);
    widget->show();
    panels = widget->findChild<PanelsRowWidget*>();
    card = widget->findChild<Model3DCard*>();
    strip = widget->findChild<ControlStripWidget*>();
  }

  ~Model3DWiringTest() override {
    views.reset(); // before the view and the controller
    widget.reset();
    realOnDeck.reset();
    realDeck.reset();
    metrics->waitForPendingWork();
  }

  struct DataDirectory {
    DataDirectory() {
      std::string templ = (std::filesystem::temp_directory_path() / "lanternfly-3d-wiring-XXXXXX").string();
      dir = ::mkdtemp(templ.data());
    }
    ~DataDirectory() {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path path() const { return dir; }
    std::filesystem::path dir;
  } data;
  platform::ApplicationLifecycle lifecycle;
  std::unique_ptr<StrideMetrics> metrics;
  std::unique_ptr<LanternflyAnalytics> analytics;
  std::unique_ptr<SlideDeck> realDeck;
  std::unique_ptr<OnDeckSource> realOnDeck;
  std::unique_ptr<MainViewWidget> widget;
  std::unique_ptr<MainWindowViews> views;
  PanelsRowWidget* panels = nullptr;
  Model3DCard* card = nullptr;
  ControlStripWidget* strip = nullptr;
};

// The card sits in the panels row while the flow has a model installed:
// absent before, shown with the model's name after its load, gone once the
// card's remove button has let the model fade out.
TEST_F(Model3DWiringTest, PanelsRowShowsTheModelCardWhileAModelIsInstalled) {
  ASSERT_NE(panels, nullptr);
  ASSERT_NE(card, nullptr);
  EXPECT_TRUE(panels->isAncestorOf(card));
  EXPECT_FALSE(card->isVisible());

  installModel("teapot.usdz");
  EXPECT_TRUE(card->isVisible());
  EXPECT_EQ(card->title(), "teapot.usdz");
  testing::keepScreenshot(*panels, "panels-row-model-card");

  auto* remove = card->findChild<QToolButton*>(QStringLiteral("model3DRemove"));
  ASSERT_NE(remove, nullptr);
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_TRUE(card->isVisible()) << "the model fades first";
  main.advanceSeconds(0.25);
  EXPECT_FALSE(card->isVisible());
  EXPECT_EQ(modelPump.removals, 1);
}

// A refused drop's line under the cards goes once a model loads, as it does
// when a picture or a document loads; a model that fails to load leaves it.
TEST_F(Model3DWiringTest, ALoadedModelEndsARefusedDropsLine) {
  auto* failure = panels->findChild<QLabel*>(QStringLiteral("loadFailure"));
  ASSERT_NE(failure, nullptr);
  const auto refuse = [&] {
    panels->loadFailures().refuse("/drops/huge20000.png", "the picture is too large to show");
    ASSERT_TRUE(failure->isVisible());
  };
  refuse();
  modelFlow->startModel3DLoad("/drops/broken.usdz");
  modelLoader.fail(modelLoader.pending.size() - 1, std::make_exception_ptr(std::runtime_error("unreadable")));
  EXPECT_TRUE(failure->isVisible()) << "a model that failed is no load that worked";
  installModel("teapot.usdz");
  EXPECT_FALSE(failure->isVisible());
  refuse();
  installModel("teapot.usdz");
  EXPECT_FALSE(failure->isVisible()) << "the same model again";
}

// The strip's 3D buttons appear with the model and act on it through the
// flow; a key press elsewhere shows in the strip at once.
TEST_F(Model3DWiringTest, StripFollowsAndDrivesTheFlowsModel) {
  ASSERT_NE(strip, nullptr);
  EXPECT_EQ(strip->button(2), nullptr) << "no model: no 3D buttons";
  installModel();
  ASSERT_NE(strip->button(2), nullptr);
  QTest::mouseClick(strip->button(2), Qt::LeftButton);
  EXPECT_TRUE(modelFlow->modelState().get().isHidden);
  EXPECT_EQ(modelPump.alphas, std::vector<float>{0.0f});
  EXPECT_EQ(card->status(), QString::fromUtf8("3D model \u00b7 hidden"));

  view->perform(ShortcutAction::toggleModel3DHidden); // key 3
  ASSERT_NE(strip->button(3), nullptr);
  QTest::mouseClick(strip->button(3), Qt::LeftButton);
  EXPECT_TRUE(modelFlow->modelState().get().isIdleRotating);
  view->perform(ShortcutAction::toggleOrbitMode); // key X
  EXPECT_EQ(strip->button(3)->toolTip(), "Manual rotation mode active (X)");
}

} // namespace
} // namespace lanternfly::mainwindow
