/*
 * Runs the slide deck from loading to clearing and checks what it shows, reports, records and
 * logs. Real PDF and image files go through its loaders, while fake sources hold their requests
 * until a test answers them, so the test sets the order of arrival. Answers that come from other
 * threads take effect when the manual executor `main` runs, which is why settle(), runAll() or
 * advance() precedes the checks on them. Reports pile up in lists such as textures, firstTextures
 * and pages, so a test clears a list before the step it measures.
 */
#include "Lanternfly/Slides/SlideDeck.h"

#include <gtest/gtest.h>

#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/OnDeckSource.h"
#include "Lanternfly/Slides/tests/DeckFixture.h"
#include "platform/Log.h"
#include "platform/image/tests/TestImages.h"
#include "platform/pdf/tests/TestPdf.h"
#include "shared/Slides/PDFSlideSource.h"

namespace ti = lanternfly::testimages;
using namespace lanternfly;
using lanternfly::slidetest::FakeCapture;
using lanternfly::slidetest::FakeSlideSource;
using lanternfly::slidetest::solidImage;
using nlohmann::json;
using platform::ImageRef;

namespace {

// A PNG of `width` x `height` as its header says, with `tail` after the
// header (the header's checksum made right, so only what follows is wrong).
std::string pngHeaderOver(uint32_t width, uint32_t height, const std::string& tail) {
  // The 33 bytes are 8 of signature and 25 of header chunk: 4 for the length, 4 for the type, 13
  // of data and 4 of checksum. Cutting them from a really encoded picture keeps the other header
  // fields valid.
  std::string png = ti::qtBytes(ti::uprightPattern(8, 8), "png").substr(0, 33); // signature and header chunk
  // PNG numbers are big-endian, with the width at byte 16 and the height at byte 20. A width of
  // 640 is 0x280 and is written as 00 00 02 80.
  for (int i = 0; i < 4; ++i) {
    png[16 + i] = static_cast<char>(width >> (24 - 8 * i));
    png[20 + i] = static_cast<char>(height >> (24 - 8 * i));
  }
  // The checksum is the usual CRC-32, which starts from all ones and is inverted at the end.
  uint32_t crc = 0xFFFFFFFFu;
  // Bytes 12 to 28 are the 4 of the type and the 13 of data; the chunk's length before them is not
  // part of the checksum.
  for (size_t i = 12; i < 29; ++i) { // the chunk's type and data
    crc ^= static_cast<uint8_t>(png[i]);
    // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the polynomial
    // is mixed in only when the bit shifted out was 1.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  crc ^= 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
  return png + tail;
}

// Adds ready-made files and a fake live source to the shared fixture.
class SlideDeckTest : public slidetest::DeckFixture {
protected:
  // All pages have the same size and colour, so tests tell decks apart by page count and file
  // name, not by what is drawn.
  std::filesystem::path pdf(const std::string& name, int pageCount) {
    std::vector<testpdf::Page> pages(static_cast<size_t>(pageCount), testpdf::Page{320, 180, testpdf::Rgb{200, 40, 40}});
    testpdf::write(dir / name, pages);
    return dir / name;
  }
  // The bytes are PNG whatever extension `name` has, so "taken.webp" holds a PNG too and a
  // reported extension can only come from the path.
  std::filesystem::path image(const std::string& name) {
    ti::writeBytes(dir / name, ti::qtBytes(ti::uprightPattern(64, 32), "png"));
    return dir / name;
  }
  // Puts a hand-answered source live and lets its thumbnail pass start.
  std::shared_ptr<FakeSlideSource> adoptFake(int count, int at = 0) {
    // The index is set before the hand-over, so the deck receives the source already standing at
    // slide `at`. No file path goes with it, as for a source that is not a file.
    auto source = std::make_shared<FakeSlideSource>(count);
    source->setCurrentIndex(at);
    deck.adopt(source, solidImage(), std::nullopt);
    return source;
  }
};

} // namespace

// Replacing a live deck must blank the old picture at once and then report the new first page a
// single time.
TEST_F(SlideDeckTest, LoadingOverALiveDeckReportsNoneThenTheFirstPageOnce) {
  deck.loadPDF(pdf("first.pdf", 2));
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr; }));
  EXPECT_FALSE(deck.lastLoadWasSourceSwap());
  textures.clear();
  firstTextures.clear();

  deck.loadPDF(pdf("second.pdf", 3));
  EXPECT_TRUE(deck.lastLoadWasSourceSwap());
  EXPECT_EQ(deck.sourceDisplayName(), "second.pdf");
  // Nothing has run the executor since the load, so the null report is made within loadPDF itself.
  ASSERT_EQ(textures.size(), 1u);
  EXPECT_EQ(textures[0], nullptr);
  // Waiting for all three thumbnails, not just for the first page, leaves time for a wrongly
  // repeated texture report to show up in the counts below.
  ASSERT_TRUE(settle([&] { return deck.thumbnails().size() == 3; }));
  ASSERT_EQ(textures.size(), 2u);
  ASSERT_TRUE(textures[1]);
  EXPECT_EQ(firstTextures, std::vector<ImageRef>{textures[1]});
  EXPECT_FALSE(deck.pendingFirstTextureFire());
  EXPECT_TRUE(pages.empty()) << "loads do not report page changes";

  EXPECT_EQ(settings.boolValue(SlideDeck::welcomeShownKey), true);
  ASSERT_TRUE(record());
  EXPECT_EQ(*record()->get<platform::SettingsValue::Dictionary>()->at("path").get<std::string>(),
            (dir / "second.pdf").string());
  EXPECT_TRUE(deck.deckIdentity());
  EXPECT_FALSE(deck.loadError());
}

// A failed load is reported before loadPDF or loadImage returns, and the later error takes the
// place of the earlier one.
TEST_F(SlideDeckTest, AFileThatDoesNotOpenChangesNothingButTheError) {
  deck.loadImage(image("photo.png"));
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr; }));
  const auto source = deck.source();
  const auto texture = deck.currentTexture();
  const auto recorded = record();
  const size_t reports = textures.size();

  ti::writeBytes(dir / "name.pdf", "%PDF-1.4 this is not really a document");
  deck.loadPDF(dir / "name.pdf");
  EXPECT_EQ(deck.loadError(), "Could not open name.pdf: it is not a PDF document, or it is damaged.");
  deck.loadImage(dir / "missing.jpg");
  EXPECT_EQ(deck.loadError(), "Could not open missing.jpg: the file could not be read.");
  // Gives anything the failed loads might have posted its chance to do harm before the old state
  // is compared.
  main.runAll();
  EXPECT_EQ(deck.source(), source);
  EXPECT_EQ(deck.currentTexture(), texture);
  EXPECT_EQ(record(), recorded);
  EXPECT_EQ(textures.size(), reports);
  EXPECT_EQ(deck.sourceDisplayName(), "photo.png");
}

// Slide changes may overlap: the request for slide 3 stays open when slide 5 is asked for, and its
// late answer must not replace the newer picture.
TEST_F(SlideDeckTest, OnlyTheNewestSlideChangeIsShownWhateverOrderAnswersCome) {
  auto source = adoptFake(10);
  deck.goToSlide(3, SlideAdvanceTrigger::keyboard);
  deck.goToSlide(5, SlideAdvanceTrigger::keyboard);
  ASSERT_EQ(source->textureRequests.size(), 2u);
  EXPECT_EQ(source->textureRequests[0].index, 3);
  EXPECT_EQ(source->textureRequests[1].size, (PixelSize{2048, 2048}));
  const ImageRef five = solidImage(), three = solidImage();
  // Position 1 is the request for slide 5. Answering removes it, which leaves the request for
  // slide 3 at position 0.
  FakeSlideSource::answer(source->textureRequests, 1, five);
  FakeSlideSource::answer(source->textureRequests, 0, three);
  EXPECT_EQ(deck.currentTexture(), five);
  // Both moves count as page changes, although the picture for slide 3 was never shown.
  EXPECT_EQ(pages, (std::vector<int>{3, 5}));
  EXPECT_EQ(deck.currentIndex(), 5);
}

TEST_F(SlideDeckTest, SlideChangesClampAndDoNothingAtTheEnds) {
  struct Case {
    int count, at, target;
    std::optional<int> expected; // none: nothing happens
  };
  // Targets are clamped first and then compared with the current slide: with 10 slides, 99 becomes
  // 9 and -5 becomes 0. With one slide, target 1 becomes 0, which is already current, so nothing
  // happens.
  for (const Case& c : {Case{10, 3, 99, 9}, Case{10, 3, -5, 0}, Case{10, 3, 3, std::nullopt},
                        Case{0, 0, 5, std::nullopt}, Case{1, 0, 1, std::nullopt}}) {
    SCOPED_TRACE(std::to_string(c.count) + " slides at " + std::to_string(c.at) + " to " + std::to_string(c.target));
    auto source = adoptFake(c.count, c.at);
    pages.clear();
    deck.goToSlide(c.target, SlideAdvanceTrigger::button);
    // A move that changes nothing must not cost a texture request either.
    EXPECT_EQ(source->textureRequests.size(), c.expected ? 1u : 0u);
    EXPECT_EQ(pages, c.expected ? std::vector<int>{*c.expected} : std::vector<int>{});
    EXPECT_EQ(deck.currentIndex(), c.expected.value_or(c.at));
  }

  // Starts on the last of three slides, where going next has nowhere to go.
  auto source = adoptFake(3, 2);
  EXPECT_FALSE(deck.canGoNext());
  pages.clear();
  deck.nextSlide(SlideAdvanceTrigger::keyboard);
  EXPECT_TRUE(pages.empty());
  deck.goToSlide(0, SlideAdvanceTrigger::keyboard);
  EXPECT_TRUE(deck.canGoNext());
  // Already at slide 0, so this adds neither a page report nor a request; the single request
  // counted below is from goToSlide(0).
  deck.previousSlide(SlideAdvanceTrigger::keyboard);
  EXPECT_EQ(pages, std::vector<int>{0});
  EXPECT_EQ(source->textureRequests.size(), 1u);
  deck.nextSlide(SlideAdvanceTrigger::keyboard);
  EXPECT_EQ(pages, (std::vector<int>{0, 1}));

  // Without a source, both kinds of move must be harmless and leave the page list as it was.
  deck.clearSource();
  EXPECT_FALSE(deck.canGoNext());
  deck.nextSlide(SlideAdvanceTrigger::keyboard);
  deck.goToSlide(2, SlideAdvanceTrigger::keyboard);
  EXPECT_EQ(pages, (std::vector<int>{0, 1}));
}

// With four slides and slide 2 current, the pass asks for 2, then 0, then 1. Each request waits
// for the answer to the one before it and then for a pause.
TEST_F(SlideDeckTest, ThumbnailPassGoesCurrentFirstOneAtATimeAndStopsAtAClear) {
  auto source = adoptFake(4, 2);
  // Stops one millisecond short of the delay, so that the next single millisecond shows exactly
  // when the pass begins.
  main.advance(SlideDeck::handOverThumbnailDelay - std::chrono::milliseconds(1));
  EXPECT_TRUE(source->thumbnailRequests.empty()) << "a hand-over waits before its thumbnail pass";
  main.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(source->thumbnailRequests.size(), 1u);
  EXPECT_EQ(source->thumbnailRequests[0].index, 2);
  EXPECT_EQ(source->thumbnailRequests[0].size.width, 256);
  // answer() also removes the request from the queue, so the next one to come is again found at
  // position 0.
  FakeSlideSource::answer(source->thumbnailRequests, 0, solidImage());
  EXPECT_EQ(deck.thumbnails().size(), 1u);
  main.advance(std::chrono::milliseconds(32));
  EXPECT_TRUE(source->thumbnailRequests.empty()) << "33 ms between slides";
  main.advance(std::chrono::milliseconds(1));
  ASSERT_EQ(source->thumbnailRequests.size(), 1u);
  EXPECT_EQ(source->thumbnailRequests[0].index, 0);
  FakeSlideSource::answer(source->thumbnailRequests, 0, nullptr); // no thumbnail: the pass goes on
  main.advance(std::chrono::milliseconds(33));
  ASSERT_EQ(source->thumbnailRequests.size(), 1u);
  EXPECT_EQ(source->thumbnailRequests[0].index, 1);

  // The request for slide 1 is still open here. Its answer below arrives after the clear and must
  // neither fill the thumbnails again nor lead to another request.
  deck.clearSource();
  EXPECT_TRUE(deck.thumbnails().empty());
  FakeSlideSource::answer(source->thumbnailRequests, 0, solidImage());
  main.advance(std::chrono::seconds(1));
  EXPECT_TRUE(deck.thumbnails().empty());
  EXPECT_TRUE(source->thumbnailRequests.empty());
  EXPECT_EQ(cleared, 1);
  EXPECT_EQ(textures.back(), nullptr);

  // A source without slides still has its current slide asked for, once.
  auto empty = adoptFake(0);
  main.advance(std::chrono::seconds(1));
  ASSERT_EQ(empty->thumbnailRequests.size(), 1u);
  EXPECT_EQ(empty->thumbnailRequests[0].index, 0);
}

// A hand-over brings its own texture, so there is no blank report and no wait. Only a source that
// comes with a file path may change the recorded deck.
TEST_F(SlideDeckTest, HandOverShowsTheGivenTextureAtOnceAndRecordsOnlyFiles) {
  deck.loadPDF(pdf("deck.pdf", 2));
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr; }));
  const auto fileRecord = record();
  firstTextures.clear();

  deck.markPendingTakeCut();
  EXPECT_TRUE(deck.pendingTakeCut());
  // Marking the cut does not count as a swap; the flag still describes the first load, which
  // replaced nothing.
  EXPECT_FALSE(deck.lastLoadWasSourceSwap());
  auto capture = std::make_shared<FakeCapture>("Notes");
  const ImageRef shown = solidImage();
  deck.adopt(capture, shown, std::nullopt);
  EXPECT_EQ(deck.currentTexture(), shown);
  EXPECT_EQ(firstTextures, std::vector<ImageRef>{shown});
  EXPECT_TRUE(deck.lastLoadWasSourceSwap());
  EXPECT_EQ(record(), fileRecord) << "a capture leaves the file deck recorded";
  EXPECT_EQ(deck.sourceDisplayName(), "Notes");
  EXPECT_FALSE(deck.deckIdentity());

  // The capture keeps streaming into the live slide, from its own thread.
  const ImageRef frame = solidImage();
  // Joining the thread makes sure the frame has been delivered before the executor runs.
  std::thread([&] { capture->deliver(frame); }).join();
  main.runAll();
  EXPECT_EQ(deck.currentTexture(), frame);
  EXPECT_EQ(textures.back(), frame);

  // Replaced, it is stopped, and a frame still on its way is dropped.
  deck.loadImage(image("next.png"));
  // Replacing the capture must both stop it and take away its frame target, as stopping alone
  // would leave the callback in place.
  EXPECT_EQ(capture->stops, 1);
  EXPECT_FALSE(capture->hasFrameTarget());
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr; }));
  const ImageRef slide = deck.currentTexture();
  // With no target left, the fake merely keeps this frame as its latest, and the executor run
  // shows that the deck hears nothing of it.
  capture->deliver(solidImage());
  main.runAll();
  EXPECT_EQ(deck.currentTexture(), slide);
}

// The full list is compared, so an event that is missing, extra or out of order fails the test.
// That also shows that the moves made before configure() are not sent afterwards.
TEST_F(SlideDeckTest, EventsCarryTheirValuesOnlyWhileAnalyticsIsConfigured) {
  deck.loadPDF(pdf("quiet.pdf", 2));
  deck.nextSlide(SlideAdvanceTrigger::keyboard);
  EXPECT_TRUE(sentEvents().empty());

  analytics.configure();
  deck.loadPDF(pdf("talk.pdf", 4));
  deck.goToSlide(2, SlideAdvanceTrigger::filmstrip);
  deck.loadImage(image("Photo.PNG"));
  deck.adopt(std::make_shared<FakeCapture>(), solidImage(), std::nullopt);
  // This hand-over comes with a path, so its event carries the extension "webp".
  deck.adopt(ImageSlideSource::open(image("taken.webp"), main), solidImage(), dir / "taken.webp");
  auto window = std::make_shared<FakeSlideSource>(3);
  deck.adopt(std::make_shared<FakeCapture>(), solidImage(), std::nullopt);
  deck.goToSlide(0, SlideAdvanceTrigger::gesture); // a capture has one slide: nothing
  deck.adopt(window, solidImage(), std::nullopt);
  deck.nextSlide(SlideAdvanceTrigger::gesture);

  std::vector<std::pair<std::string, json>> got;
  for (const json& event : sentEvents()) {
    json properties = event["properties"];
    // Removed so that the remaining properties can be compared whole.
    properties.erase("app_name");
    got.emplace_back(event["event_name"].get<std::string>(), properties);
  }
  // Captures and the fake source are expected as type "pdf" with an empty extension, since they
  // come without a file.
  auto added = [](const char* type, int count, bool welcome, const char* extension) {
    return std::pair<std::string, json>{"source_added", {{"source_type", type},
                                                        {"slide_count", count},
                                                        {"is_welcome_deck", welcome},
                                                        {"source_file_extension", extension}}};
  };
  auto advanced = [](const char* trigger, const char* type, int index, int total) {
    return std::pair<std::string, json>{"slide_advanced", {{"trigger", trigger},
                                                          {"source_type", type},
                                                          {"current_slide_index", index},
                                                          {"total_slides", total}}};
  };
  // Slide indexes count from 0, so slide 2 of 4 is the third. The extension of "Photo.PNG" is
  // expected in lower case.
  const std::vector<std::pair<std::string, json>> expected = {
      added("pdf", 4, false, "pdf"),    advanced("filmstrip", "pdf", 2, 4), added("image", 1, false, "png"),
      added("pdf", 1, false, ""),       added("image", 1, false, "webp"),   added("pdf", 1, false, ""),
      added("pdf", 3, false, ""),       advanced("gesture", "pdf", 1, 3),
  };
  EXPECT_EQ(got, expected);
}

// Files that cannot be shown, dropped live or on deck: each is refused at
// once with its name and the reason in plain words; what is live and what is
// queued stay, and nothing is recorded as the last deck.
TEST_F(SlideDeckTest, AFileThatCannotBeShownIsRefusedWithItsReasonAndReplacesNothing) {
  OnDeckSource onDeck(main);
  deck.loadImage(image("live.png"));
  onDeck.loadImage(image("queued.png"));
  ASSERT_TRUE(settle([&] { return deck.currentTexture() != nullptr && onDeck.currentTexture() != nullptr; }));
  const auto live = deck.source();
  const auto queued = onDeck.source();
  const auto recorded = record();

  // Where the pixel data starts: a chunk of 4096 bytes of anything.
  const std::string junk = std::string("\x00\x00\x10\x00IDAT", 8) + std::string(4096, '\x5a');
  // `says` is the whole message for the presenter, while `logs` is only a part of the log line.
  struct Case {
    const char* name;
    std::string bytes;
    bool image;
    const char* says;
    const char* logs; // in the log line's reason
  } cases[] = {
      {"junk.png", pngHeaderOver(640, 480, junk), true,
       "Could not open junk.png: the picture is damaged and cannot be shown.", "could not be decoded"},
      {"huge.png", pngHeaderOver(20000, 20000, junk), true,
       "Could not open huge.png: the picture is too large (20000 \u00d7 20000 pixels).",
       "too large (20000x20000)"},
      {"empty.pdf", "", false, "Could not open empty.pdf: the file is empty.", "the file is empty"},
      {"notes.pdf", "Meeting notes, not a document at all.", false,
       "Could not open notes.pdf: it is not a PDF document, or it is damaged.", "not a PDF document"},
  };
  // Both pictures have a valid header and the same broken pixel data. The one of 640 x 480 fails
  // in decoding, while the one of 20000 x 20000, 400 million pixels, is refused for its size.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ti::writeBytes(dir / c.name, c.bytes);
    c.image ? deck.loadImage(dir / c.name) : deck.loadPDF(dir / c.name);
    EXPECT_EQ(deck.loadError(), c.says);
    c.image ? onDeck.loadImage(dir / c.name) : onDeck.loadPDF(dir / c.name);
    EXPECT_EQ(onDeck.loadError(), c.says);
    // Logged as every refusal is: the path private, the reason as it came.
    const auto logged = platform::Log::recentEntries();
    ASSERT_FALSE(logged.empty());
    // rfind() from position 0 returns 0 only when the message begins with this text, so it serves
    // as a test of the prefix.
    EXPECT_EQ(logged.back().message.rfind(std::string("cannot open <private> as ") +
                                              (c.image ? "an image slide: " : "a PDF deck: "),
                                          0),
              0u)
        << logged.back().message;
    EXPECT_NE(logged.back().message.find(c.logs), std::string::npos) << logged.back().message;
    main.runAll();
    EXPECT_EQ(deck.source(), live);
    EXPECT_EQ(onDeck.source(), queued);
    EXPECT_NE(deck.currentTexture(), nullptr);
    EXPECT_EQ(record(), recorded);
  }
  onDeck.loadImage(image("next.png"));
  EXPECT_FALSE(onDeck.loadError()) << "a queued file clears the last refusal";
}

TEST_F(SlideDeckTest, ADeckDroppedLiveWhileTheWelcomeDeckLoadsIsTakenAfterIt) {
  // The welcome deck's first page is still being drawn when the presenter's
  // own deck comes: the presenter's is live, with its own first page, and
  // the welcome deck's late page changes nothing.
  welcomeDeckPath = pdf("welcome.pdf", 2);
  // The executor is not run between the two loads, so the welcome page is still outstanding when
  // the second deck arrives.
  ASSERT_TRUE(deck.loadWelcomeDeck());
  deck.loadPDF(pdf("mine.pdf", 3));
  // The welcome deck has two pages, so three thumbnails can only belong to the presenter's deck.
  ASSERT_TRUE(settle([&] { return deck.thumbnails().size() == 3; }));
  EXPECT_FALSE(deck.currentSourceIsWelcome());
  EXPECT_EQ(deck.sourceDisplayName(), "mine.pdf");
  ASSERT_NE(deck.currentTexture(), nullptr);
  EXPECT_EQ(firstTextures, std::vector<ImageRef>{deck.currentTexture()});
  EXPECT_FALSE(deck.loadError());
}
