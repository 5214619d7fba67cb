// S and V pressed in the main view, through a real frame pump: each
// arrangement keeps its pane shown or hidden, and V always flips the pane
// the presenter sees, also the first V after a swap and a V pressed while
// the swap's dip to black runs.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/FramePump/SwapSession.h"
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"
#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/MainViewEngines.h"
#include "Lanternfly/MainWindow/Model/tests/MainViewFakes.h"

namespace lanternfly::mainwindow {
namespace {

// Where the output shows the slide's red, as a share of the frame.
enum class Slide { none, pane, mostOfFrame, wholeFrame };

const char* name(Slide slide) {
  switch (slide) {
  case Slide::none:
    return "none";
  case Slide::pane:
    return "pane";
  case Slide::mostOfFrame:
    return "mostOfFrame";
  case Slide::wholeFrame:
    return "wholeFrame";
  }
  return "?";
}

Slide classify(const platform::PixelBuffer& frame) {
  int red = 0;
  for (int y = 0; y < frame.height(); ++y) {
    const uint8_t* row = frame.data() + static_cast<size_t>(y) * frame.stride();
    for (int x = 0; x < frame.width(); ++x) {
      const uint8_t* p = row + static_cast<size_t>(x) * 4;
      red += p[2] > p[0] ? 1 : 0;
    }
  }
  const double share = static_cast<double>(red) / (frame.width() * frame.height());
  if (share < 0.01) {
    return Slide::none;
  }
  if (share < 0.4) {
    return Slide::pane;
  }
  return share < 0.99 ? Slide::mostOfFrame : Slide::wholeFrame;
}

class SwapThenHideTest : public test::PumpTest {
protected:
  void SetUp() override {
    test::PumpTest::SetUp();
    if (IsSkipped()) {
      return;
    }
    start();
    auto slide = platform::makeImage(160, 90);
    for (size_t i = 0; i < slide->bgra.size(); i += 4) {
      slide->bgra[i] = 0, slide->bgra[i + 1] = 0, slide->bgra[i + 2] = 230, slide->bgra[i + 3] = 255;
    }
    pump->setSlideTexture(slide, false);
    deck.source = true;
    swap = std::make_unique<SwapSession>([this](bool swapped) { pump->setSwapMode(swapped); },
                                         [this](SwapFillMode mode) { pump->setSwapFillMode(mode); });
    pumpForView = std::make_unique<FramePumpForMainView>(pump.get());
    devTuning.emplace(VisionOSTuning::defaults, *settings);
    opacityTuning.emplace(OpacityConfig::defaults, *settings);
    view = std::make_unique<MainViewController>(
        MainViewController::Collaborators{*pumpForView, deck, onDeck, *driver, *devTuning, *opacityTuning,
                                          swap.get(), *settings, *main, clock, nullptr});
    settle();
  }
  void TearDown() override {
    view.reset();
    test::PumpTest::TearDown();
  }

  void press(char key) {
    ShortcutKeyPress press;
    press.text = std::string(1, key);
    ASSERT_TRUE(view->handleKey(press)) << key;
    queue->runAll();
  }
  // Past the swap's dip and the pane's fade, then one camera frame.
  void settle() {
    advance(1'000'000'000);
    deliver(frame(200, 0, 0));
  }
  Slide shown() const { return classify(*camera->sink->enqueued.back().image); }

  // Made in SetUp, over the fixture's settings.
  std::optional<DevTuning> devTuning;
  std::optional<OpacityTuning> opacityTuning;
  testing::FakeDeck deck;
  testing::FakeOnDeck onDeck;
  std::unique_ptr<SwapSession> swap;
  std::unique_ptr<FramePumpForMainView> pumpForView;
  std::unique_ptr<MainViewController> view;
};

TEST_F(SwapThenHideTest, EveryVFlipsThePaneOnScreenAcrossSwaps) {
  struct Step {
    char key;
    Slide shown;  // in the output once the animations have ended
    bool visible; // the main view's record (the strip's eye)
  };
  const std::vector<Step> steps = {
      {'s', Slide::mostOfFrame, true}, // swapped: slide fills the frame, camera in the pane
      {'v', Slide::wholeFrame, false}, // the camera's pane hidden
      {'s', Slide::pane, true},        // back: the slide's pane as it was left, shown
      {'v', Slide::none, false},       // the first V after the swap hides it
      {'s', Slide::wholeFrame, false}, // swapped again: the camera's pane still hidden
      {'v', Slide::mostOfFrame, true}, {'s', Slide::none, false}, // back to the hidden slide pane
      {'v', Slide::pane, true},
  };
  ASSERT_EQ(shown(), Slide::pane);
  std::string keys;
  for (const Step& step : steps) {
    keys += step.key;
    press(step.key);
    settle();
    EXPECT_EQ(name(shown()), std::string(name(step.shown))) << "after " << keys;
    EXPECT_EQ(view->isSlideVisible.get(), step.visible) << "after " << keys;
    EXPECT_EQ(pump->isWindowLayerHidden(), !step.visible) << "after " << keys;
  }
  queue->runAll();
  EXPECT_EQ(pump->windowLayer().hidden, false) << "the saved layer follows the last pane";
}

struct DuringDip {
  std::string keys; // each S followed by only 60 ms, before the dip's midpoint
  Slide shown;
  bool visible;
};

class VDuringTheDipTest : public SwapThenHideTest, public ::testing::WithParamInterface<DuringDip> {};

TEST_P(VDuringTheDipTest, ActsOnTheEnteredArrangement) {
  const DuringDip& c = GetParam();
  for (char key : c.keys) {
    press(key);
    if (key == 's') {
      advance(60'000'000);
      deliver(frame(200, 0, 0));
    }
  }
  settle();
  EXPECT_EQ(name(shown()), std::string(name(c.shown)));
  EXPECT_EQ(view->isSlideVisible.get(), c.visible);
  EXPECT_EQ(pump->isWindowLayerHidden(), !c.visible);
}

INSTANTIATE_TEST_SUITE_P(Keys, VDuringTheDipTest,
                         ::testing::Values(DuringDip{"sv", Slide::wholeFrame,
                                                     false}, // the camera's pane hidden
                                           DuringDip{"svs", Slide::pane, true},
                                           DuringDip{"svsv", Slide::none, false})); // the slide hidden

} // namespace
} // namespace lanternfly::mainwindow
