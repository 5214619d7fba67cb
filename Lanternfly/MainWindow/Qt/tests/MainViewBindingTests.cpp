// The guide confirmation and the ink row as the controller drives them,
// offscreen.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>

#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"
#include "Lanternfly/MainWindow/Qt/MainViewBinding.h"
#include "Lanternfly/MainWindow/Qt/PreviewHintWidgets.h"
#include "Lanternfly/MainWindow/Qt/tests/ViewsOffscreen.h"

namespace lanternfly::mainwindow {
namespace {

// Each test makes its own binding over the fake-backed view, then works in both directions: it
// sets an observable value and looks at the widgets, or clicks and reads the value back.
class MainViewBindingTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  void SetUp() override {
    testing::viewsApp();
    makeView();
    owned = std::make_unique<MainViewWidget>();
    owned->resize(720, 800);
    owned->show();
  }
  // Compares the whole text and returns null when no button has it. Callers click the result
  // directly, so a reworded button must be changed in the tests too.
  QAbstractButton* button(QMessageBox* box, const QString& text) {
    for (QAbstractButton* each : box->buttons()) {
      if (each->text() == text) {
        return each;
      }
    }
    return nullptr;
  }
  // Made once the application exists.
  std::unique_ptr<MainViewWidget> owned;
  MainViewWidget& widget() { return *owned; }
};

TEST_F(MainViewBindingTest, GuideConfirmationLoadsOnlyOnLoadGuide) {
  MainViewBinding binding(*view, widget());
  // Whether the deck has a source picks the informative text: true warns about replacing it, false
  // only says what opens.
  deck.source = true;
  view->isConfirmingLoadGuide.set(true);
  QMessageBox* box = binding.guideConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->windowTitle(), QStringLiteral("Load Lanternfly Guide?"));
  EXPECT_EQ(box->informativeText(), QStringLiteral("This will replace what you currently have loaded."));
  button(box, QStringLiteral("Cancel"))->click();
  EXPECT_FALSE(view->isConfirmingLoadGuide.get());
  EXPECT_EQ(deck.welcomeLoads, 0);

  deck.source = false;
  view->isConfirmingLoadGuide.set(true);
  // Fetched again rather than reusing the earlier pointer, since the first box has already been
  // answered.
  box = binding.guideConfirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->informativeText(), QStringLiteral("Opens the bundled walkthrough deck."));
  button(box, QStringLiteral("Load Guide"))->click();
  EXPECT_FALSE(view->isConfirmingLoadGuide.get());
  // The count covers both rounds: Cancel added 0 and Load Guide added 1.
  EXPECT_EQ(deck.welcomeLoads, 1);
}

TEST_F(MainViewBindingTest, InkRowFollowsDrawingOrTyping) {
  widget().setInkRow(new QLabel(QStringLiteral("ink")));
  MainViewBinding binding(*view, widget());
  EXPECT_FALSE(widget().isInkRowShown());
  view->isInkRowShown.set(true);
  EXPECT_TRUE(widget().isInkRowShown());
  view->isInkRowShown.set(false);
  EXPECT_FALSE(widget().isInkRowShown());
}

TEST_F(MainViewBindingTest, PillsOverThePreviewFollowTheirModels) {
  // Declared before the binding that receives its address, so it is destroyed after it.
  PreviewHints hints({deck, settings, main, nullptr, ""});
  MainViewBinding binding(*view, widget(), &hints);
  // The cast gives null for a missing overlay or one of another type, and the assertion below
  // stops the test before either is used.
  auto* badge = dynamic_cast<HintPill*>(widget().overlay(PreviewOverlay::trackingBadge));
  auto* hint = dynamic_cast<PreviewNote*>(widget().overlay(PreviewOverlay::fingerpaintHint));
  ASSERT_TRUE(badge && hint && widget().overlay(PreviewOverlay::selfViewNote));
  EXPECT_TRUE(badge->isShown()) << "tracking starts warming up";
  view->isTrackingPrewarming.set(false);
  EXPECT_FALSE(badge->isShown());
  EXPECT_FALSE(hint->isShown());
  hints.showFingerpaintHintIfNeeded();
  EXPECT_TRUE(hint->isShown());
  // Runs the callback directly in place of a click on the note.
  hint->onDismiss();
  EXPECT_FALSE(hint->isShown());
  // An absent setting counts as false, so this passes only if true was really stored.
  EXPECT_TRUE(settings.boolValue(MainViewKeys::fingerpaintHintShown).value_or(false));
}

} // namespace
} // namespace lanternfly::mainwindow
