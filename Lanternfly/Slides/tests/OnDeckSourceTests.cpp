/*
 * Tests the queue that holds the next source until it goes live. A file is queued as soon as it
 * opens and its picture follows later; a capture is queued only once its start has succeeded, and
 * until then the earlier source stays. The fixture records the two callbacks apart, panel for the
 * picture and queued for kind and identity, so tests can check what was reported and how often.
 * FakeCapture lets a test decide when a start finishes and when a frame arrives, and counts the
 * stops.
 */
#include "Lanternfly/Slides/OnDeckSource.h"

#include <gtest/gtest.h>

#include "Lanternfly/Slides/tests/DeckFixture.h"
#include "platform/files/FileURL.h"
#include "platform/image/tests/TestImages.h"
#include "platform/pdf/tests/TestPdf.h"
#include "shared/Session/DeckIdentity.h"

namespace ti = lanternfly::testimages;
using namespace lanternfly;
using lanternfly::slidetest::FakeCapture;
using lanternfly::slidetest::solidImage;
using platform::ImageRef;
using Kind = OnDeckSource::Kind;

namespace {

// The on-deck source beside a live deck (for going live), every report
// recorded.
class OnDeckSourceTest : public slidetest::DeckFixture {
protected:
  OnDeckSourceTest() {
    onDeck.setOnTextureChanged([this](ImageRef texture, bool topLeft) { panel.push_back({texture, topLeft}); });
    onDeck.setOnSourceChanged([this](std::optional<Kind> kind, std::optional<std::string> identity) {
      queued.push_back({kind, identity});
    });
  }

  // The first page has the given colour and the second is black, so one pixel tells which file and
  // page was rendered.
  std::filesystem::path pdf(const std::string& name, testpdf::Rgb colour = {200, 40, 40}) {
    testpdf::write(dir / name, {testpdf::Page{320, 180, colour}, testpdf::Page{320, 180, testpdf::Rgb{0, 0, 0}}});
    return dir / name;
  }
  std::filesystem::path image(const std::string& name) {
    ti::writeBytes(dir / name, ti::qtBytes(ti::uprightPattern(64, 32), "png"));
    return dir / name;
  }
  // Returns with the start already finished, so the capture is queued. Tests about a start still
  // under way make their own FakeCapture and call finishStart() later.
  std::shared_ptr<FakeCapture> queueCapture(const std::string& name = "Browser") {
    auto capture = std::make_shared<FakeCapture>(name);
    onDeck.loadWindowCapture(capture);
    capture->finishStart();
    return capture;
  }

  struct PanelReport {
    ImageRef texture;
    bool originTopLeft = false;
  };
  struct QueueReport {
    std::optional<Kind> kind;
    std::optional<std::string> identity;
    friend bool operator==(const QueueReport&, const QueueReport&) = default;
  };
  OnDeckSource onDeck{main};
  std::vector<PanelReport> panel;
  std::vector<QueueReport> queued;
};

} // namespace

TEST_F(OnDeckSourceTest, AQueuedImageIsReportedAsADocumentThenItsSlide) {
  const auto file = image("photo.png");
  onDeck.loadImage(file);
  // A picture is reported under the same kind as a PDF; the kind only separates documents from
  // live captures.
  EXPECT_EQ(onDeck.sourceKind(), Kind::pdf);
  ASSERT_EQ(queued.size(), 1u);
  // The identity is the hash of the file's URL, so it is known before anything has been rendered.
  EXPECT_EQ(queued[0], (QueueReport{Kind::pdf, DeckIdentity::hash(platform::fileURL(file))}));
  EXPECT_TRUE(queued[0].identity);
  EXPECT_TRUE(panel.empty()) << "the panel keeps its picture until the slide is there";
  ASSERT_TRUE(settle([&] { return !panel.empty(); }));
  ASSERT_TRUE(panel[0].texture);
  EXPECT_EQ(panel[0].texture->width, 64);
  EXPECT_FALSE(panel[0].originTopLeft);
  EXPECT_EQ(onDeck.displayName(), "photo.png");
  EXPECT_EQ(onDeck.filePath(), file);

  // A file that does not open changes and reports nothing.
  onDeck.loadPDF(dir / "missing.pdf");
  EXPECT_EQ(queued.size(), 1u);
  EXPECT_EQ(onDeck.displayName(), "photo.png");
}

TEST_F(OnDeckSourceTest, OfTwoQuickFilesOnlyTheSecondIsShown) {
  onDeck.loadPDF(pdf("first.pdf", {250, 0, 0}));
  onDeck.loadPDF(pdf("second.pdf", {0, 0, 250}));
  // The first source went with its replacement, answering its render before
  // it did; so once the second answer is in, nothing else can come.
  ASSERT_TRUE(settle([&] { return !panel.empty(); }));
  // Runs whatever is still waiting, so that a late picture from the first file would show up in
  // the count below.
  main.runAll();
  ASSERT_EQ(panel.size(), 1u);
  const uint8_t* pixel = panel[0].texture->pixel(10, 10);
  EXPECT_GT(pixel[0], 200) << "blue: the second file's first page";
  EXPECT_EQ(onDeck.displayName(), "second.pdf");
}

TEST_F(OnDeckSourceTest, AFileReplacesAQueuedCaptureAndStopsIt) {
  auto capture = queueCapture("Editor");
  EXPECT_EQ(onDeck.sourceKind(), Kind::liveCapture);
  EXPECT_TRUE(onDeck.originTopLeft());
  EXPECT_EQ(queued.back(), (QueueReport{Kind::liveCapture, std::nullopt}));
  EXPECT_EQ(onDeck.displayName(), "Editor");
  EXPECT_FALSE(onDeck.deckIdentity());

  const ImageRef frame = solidImage();
  // Delivers the frame from another thread; the join makes sure it has been handed over before the
  // executor is run.
  std::thread([&] { capture->deliver(frame); }).join();
  main.runAll();
  ASSERT_FALSE(panel.empty());
  EXPECT_EQ(panel.back().texture, frame);
  EXPECT_TRUE(panel.back().originTopLeft);

  onDeck.loadPDF(pdf("deck.pdf"));
  EXPECT_EQ(capture->stops, 1);
  EXPECT_EQ(onDeck.sourceKind(), Kind::pdf);
  EXPECT_FALSE(onDeck.originTopLeft());
  // Emptied so that the next report can only come from after the switch. Had the late frame got
  // through, it would have arrived first and with its origin at the top left.
  panel.clear();
  capture->deliver(solidImage()); // late frame of the stopped capture
  ASSERT_TRUE(settle([&] { return !panel.empty(); }));
  EXPECT_FALSE(panel[0].originTopLeft);
  EXPECT_EQ(onDeck.displayName(), "deck.pdf");
}

TEST_F(OnDeckSourceTest, ANewCaptureThatStartsStopsTheQueuedOne) {
  auto first = queueCapture("First");
  auto second = queueCapture("Second");
  EXPECT_EQ(onDeck.source(), second);
  EXPECT_EQ(first->stops, 1) << "the capture queued before keeps running";
  EXPECT_EQ(second->stops, 0);
  EXPECT_EQ(onDeck.displayName(), "Second");
}

TEST_F(OnDeckSourceTest, ACaptureThatFailsToStartLeavesTheQueuedOneRunning) {
  auto first = queueCapture("First");
  const size_t reports = queued.size();
  auto second = std::make_shared<FakeCapture>("Second");
  onDeck.loadWindowCapture(second);
  // Stopping the old capture this early would leave the queue without a picture if the new one
  // then failed, which is just what happens next.
  EXPECT_EQ(first->stops, 0) << "the queued capture runs until a new one has started";
  second->finishStart("the window is gone");
  EXPECT_EQ(onDeck.source(), first);
  EXPECT_EQ(first->stops, 0);
  // The capture that failed is stopped too, although it was never queued, and the queue sends no
  // new report because nothing in it has changed.
  EXPECT_EQ(second->stops, 1);
  EXPECT_EQ(queued.size(), reports);

  const ImageRef frame = solidImage();
  first->deliver(frame);
  main.runAll();
  EXPECT_EQ(onDeck.currentTexture(), frame);
}

TEST_F(OnDeckSourceTest, OfRacingCapturesTheLastAskedForIsQueued) {
  auto slow = std::make_shared<FakeCapture>("Slow");
  auto quick = std::make_shared<FakeCapture>("Quick");
  onDeck.loadWindowCapture(slow);
  onDeck.loadWindowCapture(quick);
  // The starts finish in the opposite order to the requests. The later request counts, so Slow is
  // stopped on its late success and does not replace Quick.
  quick->finishStart();
  slow->finishStart();
  EXPECT_EQ(onDeck.source(), quick);
  EXPECT_EQ(slow->stops, 1);
  EXPECT_EQ(quick->stops, 0);
  slow->deliver(solidImage());
  main.runAll();
  EXPECT_TRUE(panel.empty()) << "frames of a capture that is not queued are dropped";

  // A file queued while a capture starts wins too.
  auto late = std::make_shared<FakeCapture>("Late");
  onDeck.loadWindowCapture(late);
  onDeck.loadImage(image("photo.png"));
  // The file was asked for after this capture, so the capture's start succeeds too late and it is
  // stopped at once.
  late->finishStart();
  EXPECT_EQ(late->stops, 1);
  EXPECT_EQ(onDeck.displayName(), "photo.png");
}

TEST_F(OnDeckSourceTest, GoingLiveWithACaptureSendsItsFramesToTheDeckNotThePanel) {
  auto capture = queueCapture("Slides");
  const ImageRef shown = solidImage();
  capture->deliver(shown);
  main.runAll();
  panel.clear();
  queued.clear();

  // Has to be read before takeSource(), which empties the queue and its texture.
  const ImageRef texture = onDeck.currentTexture();
  auto taken = onDeck.takeSource();
  EXPECT_EQ(taken, capture);
  EXPECT_FALSE(onDeck.source());
  ASSERT_EQ(panel.size(), 1u);
  EXPECT_EQ(panel[0].texture, nullptr);
  EXPECT_EQ(queued, (std::vector<QueueReport>{{std::nullopt, std::nullopt}}));
  EXPECT_EQ(capture->stops, 0) << "a capture taken live keeps running";

  deck.markPendingTakeCut();
  // Passing the last texture along lets the deck show a picture at once instead of waiting for the
  // capture's next frame.
  deck.adopt(taken, texture, onDeck.filePath());
  EXPECT_EQ(deck.currentTexture(), shown);
  const ImageRef live = solidImage();
  std::thread([&] { capture->deliver(live); }).join();
  main.runAll();
  EXPECT_EQ(deck.currentTexture(), live);
  // The one report is the empty picture sent when the source was taken; the live frame must add no
  // second one.
  EXPECT_EQ(panel.size(), 1u) << "the panel no longer shows the capture";
  EXPECT_EQ(onDeck.currentTexture(), nullptr);
}

TEST_F(OnDeckSourceTest, TakingOrClearingAnEmptyQueueStillReportsEmpty) {
  EXPECT_EQ(onDeck.takeSource(), nullptr);
  onDeck.clear();
  // One report comes from takeSource() and one from clear(), although the queue was empty before
  // both.
  ASSERT_EQ(panel.size(), 2u);
  EXPECT_EQ(panel[0].texture, nullptr);
  EXPECT_EQ(queued, (std::vector<QueueReport>{{std::nullopt, std::nullopt}, {std::nullopt, std::nullopt}}));

  // A render that a clear overtook is dropped.
  onDeck.loadPDF(pdf("gone.pdf"));
  onDeck.clear(); // releases the source, which answers its render first
  main.runAll();
  // The two earlier reports and the one from the second clear(); a fourth would be the dropped
  // render.
  EXPECT_EQ(panel.size(), 3u);
  EXPECT_EQ(panel.back().texture, nullptr);
  EXPECT_EQ(onDeck.currentTexture(), nullptr);
}
