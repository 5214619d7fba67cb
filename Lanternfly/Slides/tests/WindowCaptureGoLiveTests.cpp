// A real window capture (over the scripted capture backend) queued on deck,
// taken live and replaced: the slide engine and the capture source together.
#include <gtest/gtest.h>

#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/tests/DeckFixture.h"
#include "platform/capture/FakeScreenCaptureBackend.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

using namespace lanternfly;
using lanternfly::slidetest::solidImage;
using platform::ImageRef;

namespace {

class WindowCaptureGoLiveTest : public slidetest::DeckFixture {
protected:
  std::shared_ptr<WindowCaptureSlideSource> capture(uint32_t windowID, const std::string& title) {
    platform::CaptureWindow window{windowID, title, std::nullopt, platform::CaptureRect{0, 0, 640, 400}, 0, true};
    return std::make_shared<WindowCaptureSlideSource>(WindowCaptureSlideSource::Target::ofWindow(window), backend,
                                                      main);
  }

  std::shared_ptr<platform::FakeScreenCaptureBackend> backend = std::make_shared<platform::FakeScreenCaptureBackend>();
  OnDeckSource onDeck{main};
};

} // namespace

TEST_F(WindowCaptureGoLiveTest, AQueuedCaptureGoesLiveAndKeepsStreamingIntoTheDeck) {
  std::vector<std::pair<ImageRef, bool>> panel;
  onDeck.setOnTextureChanged([&](ImageRef texture, bool topLeft) { panel.emplace_back(texture, topLeft); });

  auto notes = capture(7, "Notes");
  onDeck.loadWindowCapture(notes);
  ASSERT_TRUE(settle([&] { return onDeck.source() == notes; }));
  EXPECT_EQ(onDeck.sourceKind(), OnDeckSource::Kind::liveCapture);
  backend->emitFrame(solidImage(64, 40, 0x20));
  ASSERT_TRUE(settle([&] { return !panel.empty() && panel.back().first; }));
  EXPECT_TRUE(panel.back().second);

  const ImageRef shown = onDeck.currentTexture();
  deck.markPendingTakeCut();
  deck.adopt(onDeck.takeSource(), shown, onDeck.filePath());
  EXPECT_EQ(deck.currentTexture(), shown);
  EXPECT_EQ(deck.sourceDisplayName(), notes->displayName());
  const size_t panelReports = panel.size();
  backend->emitFrame(solidImage(64, 40, 0x90));
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != shown; }));
  EXPECT_TRUE(deck.currentTexture());
  EXPECT_EQ(panel.size(), panelReports) << "the panel no longer shows the live capture";

  deck.clearSource();
  ASSERT_TRUE(settle([&] { return backend->runningStreams() == 0; }));
}

// The application quitting: the deck and the on-deck slot go while their
// captures stream, and the main executor goes right after them. The streams
// are stopped by then and the captures released, with nothing left to post
// to that executor (a stop's completion would keep its capture alive until
// the executor ran it).
TEST_F(WindowCaptureGoLiveTest, AtTheEndTheCapturesStopBeforeTheMainExecutorGoes) {
  auto ending = std::make_unique<SlideDeck>(main, settings, analytics, [] { return std::nullopt; });
  auto endingOnDeck = std::make_unique<OnDeckSource>(main);
  std::weak_ptr<WindowCaptureSlideSource> live, queued;
  {
    auto notes = capture(7, "Notes");
    live = notes;
    endingOnDeck->loadWindowCapture(notes);
    ASSERT_TRUE(settle([&] { return endingOnDeck->source() == notes; }));
    backend->emitFrame(solidImage(64, 40, 0x20));
    ASSERT_TRUE(settle([&] { return static_cast<bool>(endingOnDeck->currentTexture()); }));
    ending->adopt(endingOnDeck->takeSource(), endingOnDeck->currentTexture(), endingOnDeck->filePath());
    auto slides = capture(8, "Slides");
    queued = slides;
    endingOnDeck->loadWindowCapture(slides);
    ASSERT_TRUE(settle([&] { return endingOnDeck->source() == slides && backend->runningStreams() == 2; }));
  }
  endingOnDeck.reset();
  ending.reset();
  EXPECT_EQ(backend->runningStreams(), 0);
  EXPECT_TRUE(live.expired());
  EXPECT_TRUE(queued.expired());
}
