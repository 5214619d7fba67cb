// The one-time note and hint on a FakeClock, and the filmstrip's rule.

#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/PreviewHints.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

// hints is built by a member initialiser that calls make(). That works because opened is declared
// before it and the base fixture's deck, settings and executor are constructed earlier still.
class PreviewHintsTest : public ::testing::Test, protected testing::MainViewFixture {
protected:
  std::vector<std::string> opened;
  std::unique_ptr<PreviewHints> hints = make();

  std::unique_ptr<PreviewHints> make() {
    return std::make_unique<PreviewHints>(PreviewHints::Collaborators{
        deck, settings, main, [this](const std::string& url) { opened.push_back(url); },
        "https://example.test/lanternfly/compatibility"});
  }
  // A key that was never written counts as not shown.
  bool noticeShown() const { return settings.boolValue(MainViewKeys::selfViewMirrorNoticeShown).value_or(false); }
};

TEST_F(PreviewHintsTest, TheNoteWaitsForSetupAndAnOwnDeckThenShowsOnceOnTime) {
  deck.load("a");
  hints->scheduleSelfViewNoticeIfNeeded();
  EXPECT_FALSE(hints->hasSelfViewNoticeTask()) << "before setup";
  settings.set(MainViewKeys::setupCompleted, true);
  deck.load("guide", 5, /*welcome*/ true);
  hints->scheduleSelfViewNoticeIfNeeded();
  EXPECT_FALSE(hints->hasSelfViewNoticeTask()) << "not for the guide deck";

  // The wait runs from the first request, through a change of deck. It is still hidden at 0.6 +
  // 0.59 = 1.19 seconds and visible at 1.21; had the second request restarted the wait, it would
  // still be hidden then.
  deck.load("b");
  hints->scheduleSelfViewNoticeIfNeeded();
  main.advanceSeconds(0.6);
  deck.load("c");
  hints->scheduleSelfViewNoticeIfNeeded(); // within the wait: no second task
  main.advanceSeconds(0.59);
  EXPECT_FALSE(hints->isSelfViewNoticeVisible.get());
  main.advanceSeconds(0.02);
  EXPECT_TRUE(hints->isSelfViewNoticeVisible.get());
  EXPECT_FALSE(noticeShown()) << "shown is recorded at dismissal, never on show";
  // Opening the page neither hides the note nor ends its time. Left alone it stays for about 14
  // seconds, and running out counts as a dismissal, which writes the setting.
  hints->openCompatibilityPage();
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/lanternfly/compatibility"});
  EXPECT_TRUE(hints->isSelfViewNoticeVisible.get());
  main.advanceSeconds(13.9);
  EXPECT_TRUE(hints->isSelfViewNoticeVisible.get());
  main.advanceSeconds(0.2);
  EXPECT_FALSE(hints->isSelfViewNoticeVisible.get());
  EXPECT_TRUE(noticeShown());

  deck.load("d");
  hints->scheduleSelfViewNoticeIfNeeded();
  EXPECT_FALSE(hints->hasSelfViewNoticeTask()) << "never again";
}

TEST_F(PreviewHintsTest, QuittingBeforeTheEndLeavesTheNoteToOfferAgain) {
  settings.set(MainViewKeys::setupCompleted, true);
  deck.load("a");
  hints->scheduleSelfViewNoticeIfNeeded();
  // Three seconds is past the wait, so the note is up when its owner is destroyed. The pending end
  // must not run afterwards and record a note that was cut short.
  main.advanceSeconds(3);
  hints.reset();
  main.advanceSeconds(20);
  EXPECT_FALSE(noticeShown());

  // A new object over the same settings stands for the next launch. Dismissing by hand records the
  // note just as running out does.
  hints = make();
  hints->scheduleSelfViewNoticeIfNeeded();
  main.advanceSeconds(2);
  EXPECT_TRUE(hints->isSelfViewNoticeVisible.get());
  hints->dismissSelfViewNotice();
  EXPECT_FALSE(hints->isSelfViewNoticeVisible.get());
  EXPECT_TRUE(noticeShown());
}

TEST_F(PreviewHintsTest, TheFingerpaintHintShowsAtOnceForSixSecondsOnlyOnce) {
  hints->showFingerpaintHintIfNeeded();
  EXPECT_TRUE(hints->isFingerpaintHintVisible.get());
  main.advanceSeconds(3);
  // This call must not extend the hint: 3 + 3.01 seconds passes the six counted from the first
  // call, whereas a restart would keep it up until nine.
  hints->showFingerpaintHintIfNeeded(); // a second pointing: ignored
  main.advanceSeconds(3.01);
  EXPECT_FALSE(hints->isFingerpaintHintVisible.get());
  EXPECT_TRUE(settings.boolValue(MainViewKeys::fingerpaintHintShown).value_or(false));
  hints->showFingerpaintHintIfNeeded();
  EXPECT_FALSE(hints->isFingerpaintHintVisible.get());
}

// The rule follows the deck's present slide count: none and one hide the strip, two show it, and
// clearing the deck hides it again.
TEST_F(PreviewHintsTest, FilmstripNeedsTwoSlides) {
  EXPECT_FALSE(hints->showsFilmstrip());
  deck.load("one", 1);
  EXPECT_FALSE(hints->showsFilmstrip());
  deck.load("two", 2);
  EXPECT_TRUE(hints->showsFilmstrip());
  deck.clear();
  EXPECT_FALSE(hints->showsFilmstrip());
}

} // namespace
} // namespace lanternfly::mainwindow
