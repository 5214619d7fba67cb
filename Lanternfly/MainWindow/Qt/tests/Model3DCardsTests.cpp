// The load cards and the model card, offscreen, over a load flow whose loads
// are completed by hand.
#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include "Lanternfly/MainWindow/Model/tests/Model3DFlowFakes.h"
#include "Lanternfly/MainWindow/Qt/Model3DCard.h"
#include "Lanternfly/MainWindow/Qt/Model3DCardText.h"
#include "Lanternfly/MainWindow/Qt/Model3DLoadCard.h"
#include "Lanternfly/MainWindow/Qt/tests/MainWindowQtTestSupport.h"

using namespace lanternfly;
using lanternfly::testing::HandLoader;
using lanternfly::testing::RecordingPump;
using Phase = Model3DLoadState::Phase;

namespace {

// The flow runs against a hand-driven executor, loader and pump, so a load stays pending until a
// test calls succeed or fail with its index. That lets the tests look at the cards in the middle
// of a load.
class Model3DCardsTest : public ::testing::Test {
protected:
  void SetUp() override {
    lanternfly::testing::offscreenApp();
    Model3DLoadFlow::Dependencies deps{&main, &loader, &pump, {}, {}};
    // Only big.usdz has a known size, and it is the one file here that stops at the confirm card.
    // The other names give nullopt and go straight to the loader.
    deps.fileSize = [](const std::filesystem::path& f) -> std::optional<int64_t> {
      return f.filename() == "big.usdz" ? std::optional<int64_t>(300'000'000) : std::nullopt;
    };
    flow = Model3DLoadFlow::create(deps);
  }
  template <class W> W* child(QWidget& root, const char* name) { return root.findChild<W*>(QString::fromLatin1(name)); }

  platform::ManualExecutor main;
  HandLoader loader;
  RecordingPump pump;
  // Declared last so that the fixture lets go of it before the executor, loader and pump whose
  // addresses it was given.
  std::shared_ptr<Model3DLoadFlow> flow;
};

} // namespace

TEST_F(Model3DCardsTest, ConfirmCardNamesTheSizeAndAnswersReturnAndEscapeOnlyWhileShown) {
  QWidget window;
  auto* card = new Model3DLoadCard(flow, &window);
  auto* elsewhere = new QWidget(&window); // a widget that would otherwise get the keys
  window.show();
  lanternfly::testing::settle();
  EXPECT_TRUE(card->isHidden());

  flow->requestModel3DLoad("/m/big.usdz");
  ASSERT_EQ(card->shownPhase(), Phase::confirming);
  auto* text = child<QLabel>(*card, "model3DConfirmText");
  ASSERT_NE(text, nullptr);
  // Megabytes are decimal here: 300,000,000 bytes read as 300 MB.
  EXPECT_EQ(text->text(), "big.usdz is 300 MB. Loading may pause Lanternfly for a few seconds.");
  lanternfly::testing::screenshot(*card, "model3d-confirm-card");

  // The key goes to a sibling widget, yet the card answers it, so the card needs no focus while it
  // is confirming.
  QTest::keyClick(elsewhere, Qt::Key_Escape);
  EXPECT_EQ(flow->loadState().get(), Model3DLoadState::idle());
  EXPECT_TRUE(loader.pending.empty());

  // Escape ended the first request without a load, so Return needs a new one to confirm.
  flow->requestModel3DLoad("/m/big.usdz");
  QTest::keyClick(elsewhere, Qt::Key_Return);
  ASSERT_EQ(loader.pending.size(), 1u);
  EXPECT_EQ(card->shownPhase(), Phase::loading);
  lanternfly::testing::screenshot(*card, "model3d-loading-card");

  // While loading, the keys are not the card's.
  QTest::keyClick(elsewhere, Qt::Key_Escape);
  QTest::keyClick(elsewhere, Qt::Key_Return);
  EXPECT_EQ(flow->loadState().get().phase, Phase::loading);
  // Still the one load from before: Return did not start a second, and Escape did not cancel it.
  EXPECT_EQ(loader.pending.size(), 1u);
}

TEST_F(Model3DCardsTest, FailureCardCutsItsMessageAfterThreeLinesWithinItsWidth) {
  QWidget window;
  auto* card = new Model3DLoadCard(flow, &window);
  window.show();
  flow->requestModel3DLoad("/m/a-model-with-a-rather-long-file-name-that-will-not-fit-on-one-line.usdz");
  std::string message;
  // Twelve copies of a 61-character sentence make 732 characters, far more than three lines of the
  // card can hold.
  for (int i = 0; i < 12; ++i) message += "This scene references a file that is not inside the package. ";
  loader.fail(0, std::make_exception_ptr(std::runtime_error(message)));
  ASSERT_EQ(card->shownPhase(), Phase::failed);
  lanternfly::testing::settle();
  lanternfly::testing::screenshot(*card, "model3d-failure-card");
  auto* shown = child<QLabel>(*card, "model3DFailureMessage");
  ASSERT_NE(shown, nullptr);
  // Two line breaks mean three lines, and the ellipsis at the end marks the cut.
  EXPECT_EQ(shown->text().count('\n'), 2);
  EXPECT_TRUE(shown->text().endsWith(QChar(0x2026)));
  auto* failure = child<QWidget>(*card, "model3DFailureCard");
  EXPECT_LE(failure->width(), Model3DLoadCard::failureMaxWidth);
  auto* title = child<QLabel>(*card, "model3DFailureTitle");
  EXPECT_FALSE(title->text().contains('\n'));
  // The title stays on one line and may be shortened anywhere in the name, so the ellipsis is
  // looked for at any position.
  EXPECT_TRUE(title->text().contains(QChar(0x2026)));

  // A short message stays whole; the close button ends the card.
  EXPECT_EQ(cutToLines("Short.", shown->font(), 200, 3), "Short.");
  QTest::mouseClick(child<QToolButton>(*card, "model3DFailureClose"), Qt::LeftButton);
  EXPECT_EQ(flow->loadState().get(), Model3DLoadState::idle());
}

TEST_F(Model3DCardsTest, ModelCardShowsTheModelAndItsRemoveButtonCancelsThenRemoves) {
  Model3DCard card(flow);
  EXPECT_TRUE(card.isHidden()) << "no model, no card";
  flow->requestModel3DLoad("/m/chair.usdz");
  // Index 0 is the chair's load, pending at once because its size is unknown.
  loader.succeed(0);
  card.show();
  EXPECT_EQ(card.title(), "chair.usdz");
  EXPECT_EQ(card.status(), "3D model");
  EXPECT_FALSE(card.showsHiddenIcon());
  flow->setModel3DHidden(true);
  EXPECT_EQ(card.status(), "3D model · hidden");
  EXPECT_TRUE(card.showsHiddenIcon());
  lanternfly::testing::screenshot(card, "model3d-card-hidden");

  auto* remove = child<QToolButton>(card, "model3DRemove");
  ASSERT_NE(remove, nullptr);
  EXPECT_EQ(remove->toolTip(), "Remove 3D model");
  // Another file loading: the first click only cancels it.
  flow->requestModel3DLoad("/m/lamp.usdz");
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_EQ(flow->loadState().get(), Model3DLoadState::idle());
  // The first click ended the lamp's load and left the chair in place, so the pump has been asked
  // for no removal yet.
  EXPECT_EQ(pump.removals, 0);
  QTest::mouseClick(remove, Qt::LeftButton); // hidden: removed at once
  EXPECT_EQ(pump.removals, 1);
  EXPECT_TRUE(card.isHidden());
  // With the model gone, the title falls back to the generic text.
  EXPECT_EQ(card.title(), "3D model");
}

TEST_F(Model3DCardsTest, FileNamesAreNeverReadAsMarkup) {
  QWidget window;
  auto* loadCard = new Model3DLoadCard(flow, &window);
  // Declared after the window so that it is destroyed first and leaves the window's children. The
  // other way round, the window would delete an object that lives on the stack.
  Model3DCard card(flow, &window);
  flow->requestModel3DLoad("/m/<b>bold.usdz");
  loader.succeed(0);
  // Left loading on purpose: the model card then holds one name with a tag and the load card the
  // other, and the loop below searches both through the window.
  flow->requestModel3DLoad("/m/<i>x.usdz");
  for (QLabel* label : window.findChildren<QLabel*>()) {
    if (label->text().contains('<')) {
      // A QLabel left on its default format guesses from the text and could render such a name as
      // rich text, so plain text has to be set explicitly.
      EXPECT_EQ(label->textFormat(), Qt::PlainText) << label->text().toStdString();
    }
  }
  EXPECT_EQ(card.title(), "<b>bold.usdz");
  EXPECT_EQ(loadCard->shownPhase(), Phase::loading);
}
