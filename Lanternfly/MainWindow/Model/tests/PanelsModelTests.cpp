/*
 * Checks the decisions behind the panels as plain functions of their inputs: which panel a slot
 * shows, what the live controls say and allow, where a chosen file goes, and whether a thumbnail
 * is flipped. The second half runs the timed clearing of the live source on a manual executor,
 * whose clock also drives the appearance animation. Time there moves when a test advances it, so
 * each check can sit just before or just after the moment the fade ends.
 */
#include <gtest/gtest.h>

#include <memory>

#include "Lanternfly/MainWindow/Model/LiveDeckClearing.h"
#include "Lanternfly/MainWindow/Model/PanelsModel.h"
#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

namespace lanternfly::mainwindow {
namespace {

// The first argument stands for a deck waiting and wins whenever it is true. The second matters
// once the first is false. A missing title falls back to a fixed text.
TEST(Panels, SlotShowsOnDeckThenLiveThenEmpty) {
  EXPECT_EQ(choosePanel(true, true), PanelKind::onDeck);
  EXPECT_EQ(choosePanel(true, false), PanelKind::onDeck);
  EXPECT_EQ(choosePanel(false, true), PanelKind::live);
  EXPECT_EQ(choosePanel(false, false), PanelKind::empty);
  EXPECT_EQ(panelTitle(std::nullopt), "Untitled");
  EXPECT_EQ(panelTitle("deck.pdf"), "deck.pdf");
}

TEST(Panels, LiveStatusAndControls) {
  struct Case {
    LiveDeckState deck;
    const char* status;
    bool chevrons, previous, next;
    const char* windowTitle;
  };
  // The deck's index counts from zero and the text from one: index 11 of 12 reads "Slide 12 of
  // 12". Previous needs an index above 0 and next needs a page after the current one, so a single
  // page keeps its chevrons with both disabled. A window share, first flag true, has no chevrons
  // at all, whatever its index and count.
  const Case cases[] = {
      {{false, 0, 12, true}, "Slide 1 of 12", true, false, true, "Choose window\u2026"},   // first slide
      {{false, 11, 12, false}, "Slide 12 of 12", true, true, false, "Choose window\u2026"}, // last slide
      {{false, 0, 1, false}, "Slide 1 of 1", true, false, false, "Choose window\u2026"},    // one page
      {{true, 0, 1, false}, "Live window share", false, false, false, "Switch window\u2026"},
      // The window went away: the frozen frame stays, the text says why.
      {{true, 0, 1, false, true}, "Shared window was closed", false, false, false, "Switch window\u2026"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(liveStatusText(c.deck), c.status);
    const LiveControls controls = liveControls(c.deck);
    EXPECT_EQ(controls.showsChevrons, c.chevrons) << c.status;
    EXPECT_EQ(controls.previousEnabled, c.previous) << c.status;
    EXPECT_EQ(controls.nextEnabled, c.next) << c.status;
    EXPECT_EQ(controls.windowButtonTitle, c.windowTitle);
  }
  EXPECT_EQ(liveControls({true, 0, 1, false}).windowButtonTooltip, "Capture a different window\u2026");
  EXPECT_EQ(liveControls({false, 0, 1, false}).windowButtonTooltip, "Capture a window for a live share");
}

TEST(Panels, ChosenFileRouting) {
  struct Case {
    const char* file;
    bool shift;
    ChosenFileRoute route;
  };
  // The extension alone decides the kind, in upper, lower or mixed case, and Shift turns an
  // on-deck route into the live one. Shift does not rescue an unsupported type, and "/t/pdf" is
  // ignored because its name merely equals an extension without having one.
  const Case cases[] = {
      {"/t/X.PDF", false, ChosenFileRoute::onDeckPDF},     {"/t/x.pdf", true, ChosenFileRoute::livePDF},
      {"/t/p.heic", false, ChosenFileRoute::onDeckImage},  {"/t/p.WebP", true, ChosenFileRoute::liveImage},
      {"/t/p.jpeg", false, ChosenFileRoute::onDeckImage},  {"/t/m.usdz", false, ChosenFileRoute::ignored},
      {"/t/notes.txt", true, ChosenFileRoute::ignored},    {"/t/pdf", false, ChosenFileRoute::ignored},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(routeChosenFile(c.file, c.shift), c.route) << c.file;
  }
}

TEST(Panels, OnlyACapturedWindowWithAStoredChoiceIsFlipped) {
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  BundleFlipOverrides overrides(settings);
  platform::ManualExecutor main;
  // Both sources get the same window ID and title, so the owning application is the one thing that
  // can make their results differ.
  auto window = [&](std::optional<std::string> bundle) {
    platform::CaptureWindow w;
    w.windowID = 7;
    w.title = "Notes";
    if (bundle) {
      w.owningApplication = platform::CaptureApplication{*bundle, "App", 1};
    }
    return std::make_unique<WindowCaptureSlideSource>(WindowCaptureSlideSource::Target::ofWindow(w), nullptr, main);
  };
  const auto editor = window("editor");
  const auto ownerless = window(std::nullopt);

  // A slot without a source is a valid question and answers "not flipped".
  EXPECT_FALSE(thumbnailIsFlipped(nullptr, overrides));
  EXPECT_FALSE(thumbnailIsFlipped(editor.get(), overrides)) << "upright without a stored choice";
  overrides.toggle("editor", false);
  EXPECT_TRUE(thumbnailIsFlipped(editor.get(), overrides));
  // The choice stored for "editor" must not leak to a window with no owner.
  EXPECT_FALSE(thumbnailIsFlipped(ownerless.get(), overrides));
  overrides.toggle("", false); // a window without an owner is looked up under ""
  EXPECT_TRUE(thumbnailIsFlipped(ownerless.get(), overrides));
}

// The least a live source can be: one slide, an id of its own, and callbacks answered before the
// call returns. The clearing tests need its identity, not its pictures.
class FakeSource final : public SlideSource {
public:
  const platform::Uuid& id() const override { return id_; }
  int slideCount() const override { return 1; }
  int currentIndex() const override { return 0; }
  void setCurrentIndex(int) override {}
  void texture(int, PixelSize, ImageCallback done) override { done(nullptr); }
  void precache(SlideRange, DoneCallback done) override { done(); }

private:
  platform::Uuid id_ = platform::Uuid::random();
};

// Member order matters here. The driver takes its clock from main, so main comes first; clearing
// comes last, so it is destroyed before the driver, the executor and the members its lambdas use.
// It is built in the constructor's body, when all of those already exist.
class LiveClearingTest : public ::testing::Test {
protected:
  LiveClearingTest() {
    clearing = std::make_unique<LiveDeckClearing>(
        driver, main,
        LiveDeckClearing::Targets{[this] { return live; },
                                  [this] {
                                    live.reset();
                                    ++clears;
                                  },
                                  [this](bool visible) { slideVisible = visible; }});
  }

  platform::ManualExecutor main;
  AppearanceDriver driver{OverlayTransform{{0.2f, 0.1f}, 0.4f, 1.0f}, 0.25, main.clock()};
  std::shared_ptr<SlideSource> live = std::make_shared<FakeSource>();
  int clears = 0;
  bool slideVisible = false;
  std::unique_ptr<LiveDeckClearing> clearing;
};

TEST_F(LiveClearingTest, FadesOutThenClearsAfterTheDefaultDurationAndReArms) {
  // The target drops to invisible at once, but the source stays live until the fade is over. The
  // two advances bracket that moment between 0.26 and 0.271 seconds.
  clearing->clearLive();
  EXPECT_EQ(driver.currentTarget().visibility, 0.0f);
  main.advanceSeconds(0.26);
  EXPECT_EQ(clears, 0) << "still fading";
  main.advanceSeconds(0.011);
  EXPECT_EQ(clears, 1);
  EXPECT_EQ(live, nullptr);
  EXPECT_TRUE(slideVisible);
  // After the clear, the overlay is made ready for the next source: full visibility with the old
  // scale. Checking the current transform as well as the target shows that it jumps there without
  // a fade in.
  const OverlayTransform target = driver.currentTarget();
  EXPECT_EQ(target.visibility, 1.0f);
  EXPECT_EQ(target.scale, 0.4f) << "placement kept";
  EXPECT_EQ(driver.currentTransform().visibility, 1.0f) << "visible again at once";
}

TEST_F(LiveClearingTest, LeavesASourceTakenLiveDuringTheFade) {
  clearing->clearLive();
  // The new source arrives 0.1 seconds into the fade. When the pending clear comes due, live is no
  // longer the source it was started for, so clearing now would remove the wrong one.
  const auto taken = std::make_shared<FakeSource>();
  main.advanceSeconds(0.1);
  live = taken;
  main.advanceSeconds(0.5);
  EXPECT_EQ(clears, 0);
  EXPECT_EQ(live, taken);
}

TEST_F(LiveClearingTest, NothingRunsAfterItIsGone) {
  clearing->clearLive();
  // Destroyed in mid-fade, with its clear still pending. Advancing a full second passes the due
  // time, and no target may be called by then.
  clearing.reset();
  main.advanceSeconds(1);
  EXPECT_EQ(clears, 0);
}

} // namespace
} // namespace lanternfly::mainwindow
