/*
 * Drives the live deck by turning each load, hand-over and slide change into requests to the
 * current source, whose answers come back as textures and thumbnails. File loads run install(),
 * recordFile() and startOver(); adopt() shares install() but shows the texture it was given
 * instead of asking for one. inFlightToken_ guards the current slide's render and thumbnailToken_
 * the thumbnail pass, and a step that makes older answers obsolete advances the matching one.
 * Callbacks can re-enter the deck, so members are copied before calling out and source_ is
 * compared again where it matters afterwards.
 */
#include "Lanternfly/Slides/SlideDeck.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>
#include <vector>

#include "Lanternfly/Slides/DeckRecord.h"
#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/SlideFileOpening.h"
#include "analytics/AnalyticsEvents.h"
#include "analytics/LanternflyAnalytics.h"
#include "platform/Log.h"
#include "platform/files/FileURL.h"
#include "platform/settings/Settings.h"
#include "shared/Session/DeckIdentity.h"
#include "shared/Slides/CaptureSlideSource.h"
#include "shared/Slides/PDFSlideSource.h"

namespace lanternfly {

using platform::ImageRef;

namespace {

const platform::Logger& deckLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "SlideDeck");
  return log;
}

// The extension without its dot and in lower case, for analytics: "Talk.PDF" gives "pdf", and a
// name without an extension gives an empty string.
std::string lowerExtension(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  if (!extension.empty()) {
    extension.erase(0, 1);
  }
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return extension;
}

// The file of a PDF or image source; none for any other.
const std::filesystem::path* fileOf(const SlideSource* source) {
  if (auto pdf = dynamic_cast<const PDFSlideSource*>(source)) {
    return &pdf->filePath();
  }
  if (auto image = dynamic_cast<const ImageSlideSource*>(source)) {
    return &image->filePath();
  }
  return nullptr;
}

} // namespace

// One thumbnail pass: the slides in the order they are asked for, and how far
// the pass has come. The source is held weakly: a replaced source ends it.
struct SlideDeck::ThumbnailPass {
  int64_t token = 0;
  std::weak_ptr<SlideSource> source;
  std::vector<int> order;
  size_t next = 0;
};

SlideDeck::SlideDeck(platform::MainExecutor& main, platform::Settings& settings, LanternflyAnalytics& analytics,
                     WelcomeDeckLocator welcomeDeck)
    : main_(main), settings_(settings), analytics_(analytics), welcomeDeck_(std::move(welcomeDeck)),
      self_(std::make_shared<SlideDeck*>(this)) {}

SlideDeck::~SlideDeck() {
  thumbnailTimer_.cancel();
  handOverTimer_.cancel();
  // The application is quitting: a live capture is stopped without a
  // completion, since the executor it would be posted to may be gone by the
  // time the stream has stopped. Letting go of the last reference (below)
  // then waits for the stop.
  if (auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(source_)) {
    capture->setOnFrame(nullptr);
    capture->stop(nullptr);
  }
}

// self_ is the strong owner of the shared pointer, so lock() fails once the deck is destroyed. The
// raw pointer returned stays good for the rest of the callback because the deck is used and
// destroyed on the same thread.
SlideDeck* SlideDeck::alive(const std::weak_ptr<SlideDeck*>& deck) {
  auto strong = deck.lock();
  return strong ? *strong : nullptr;
}

// Equal values return early, so observers hear only of real changes. willChange must come before
// the write and didChange after it, so that observers can see the old and the new value.
template <class T> void SlideDeck::assign(std::string_view field, T& member, T value) {
  if (member == value) {
    return;
  }
  registrar_.willChange(field);
  member = std::move(value);
  registrar_.didChange(field);
}

SlideDeck::SourceType SlideDeck::typeOf(const SlideSource* source) {
  if (dynamic_cast<const CaptureSlideSource*>(source)) {
    return SourceType::capture;
  }
  if (dynamic_cast<const ImageSlideSource*>(source)) {
    return SourceType::image;
  }
  if (dynamic_cast<const PDFSlideSource*>(source)) {
    return SourceType::pdf;
  }
  return SourceType::other;
}

void SlideDeck::setPendingTakeCut(bool pending) { assign("pendingTakeCut", pendingTakeCut_, pending); }
void SlideDeck::setPreviewSize(PixelSize size) { assign("previewSize", previewSize_, size); }
void SlideDeck::setCurrentIndex(int index) { assign("currentIndex", currentIndex_, index); }

void SlideDeck::setThumbnails(std::map<int, ImageRef> thumbnails) {
  assign("thumbnails", thumbnails_, std::move(thumbnails));
}

// Bypasses assign() so that every assignment is reported, even of an equal image. The parameter is
// copied into the member, not moved, because both callbacks below still need it.
void SlideDeck::setCurrentTexture(ImageRef texture) {
  registrar_.willChange("currentTexture");
  currentTexture_ = texture;
  registrar_.didChange("currentTexture");
  // Copies: a callback may replace the callbacks or load another deck.
  if (TextureCallback changed = onTextureChanged_) {
    changed(texture);
  }
  // An empty texture leaves the flag set, so the blank that startOver() assigns does not use up
  // the one-time callback. The flag is lowered before the call, so a nested texture change inside
  // the callback does not fire it again.
  if (texture && pendingFirstTextureFire_) {
    assign("pendingFirstTextureFire", pendingFirstTextureFire_, false);
    if (TextureCallback first = onFirstTextureForSource_) {
      first(texture);
    }
  }
}

// --- Loading ----------------------------------------------------------------

void SlideDeck::loadPDF(const std::filesystem::path& file) {
  std::string whyNot;
  std::unique_ptr<PDFSlideSource> opened = openPdfSlides(file, main_, whyNot);
  if (!opened) {
    failLoad(file, whyNot);
    return;
  }
  loadFile(std::move(opened), file, SourceType::pdf);
}

void SlideDeck::loadImage(const std::filesystem::path& file) {
  std::string whyNot;
  std::unique_ptr<ImageSlideSource> opened = openImageSlide(file, main_, whyNot);
  if (!opened) {
    failLoad(file, whyNot);
    return;
  }
  loadFile(std::move(opened), file, SourceType::image);
}

void SlideDeck::failLoad(const std::filesystem::path& file, std::string_view reason) {
  assign("loadError", loadError_, std::optional<std::string>(loadFailureText(file, reason)));
}

void SlideDeck::loadFile(std::shared_ptr<SlideSource> source, const std::filesystem::path& file, SourceType type) {
  assign("loadError", loadError_, std::optional<std::string>());
  settings_.set(welcomeShownKey, true);
  // Read before install(), which takes the source by move. An image counts as one slide.
  const int64_t slideCount = type == SourceType::pdf ? source->slideCount() : 1;
  install(std::move(source), false);
  recordFile(file);
  startOver();
  trackSourceAdded(type == SourceType::pdf ? "pdf" : "image", slideCount, false, lowerExtension(file));
}

// Expects a source that is not null, since its index is read below. It leaves texture, thumbnails
// and tokens alone; the callers deal with those.
void SlideDeck::install(std::shared_ptr<SlideSource> source, bool isWelcome) {
  std::shared_ptr<SlideSource> previous = std::move(source_);
  // Installing the source that is already live must not stop its capture.
  if (previous != source) {
    stopCapture(previous);
  }
  registrar_.willChange("source");
  source_ = std::move(source);
  registrar_.didChange("source");
  assign("currentSourceIsWelcome", currentSourceIsWelcome_, isWelcome);
  // A source keeps its own position, so one handed over on slide 4 stays there and the deck's
  // index follows it.
  setCurrentIndex(source_->currentIndex());
  assign("lastLoadWasSourceSwap", lastLoadWasSourceSwap_, previous != nullptr);
}

// The old picture and thumbnails go before the new requests are made, so slides of the previous
// source are not shown under the new one.
void SlideDeck::startOver() {
  setCurrentTexture(nullptr);
  assign("pendingFirstTextureFire", pendingFirstTextureFire_, true);
  setThumbnails({});
  loadCurrentTexture();
  refreshThumbnails();
}

void SlideDeck::markPendingTakeCut() {
  assign("lastLoadWasSourceSwap", lastLoadWasSourceSwap_, false);
  assign("pendingTakeCut", pendingTakeCut_, true);
}

void SlideDeck::adopt(std::shared_ptr<SlideSource> source, ImageRef texture, std::optional<std::filesystem::path> file) {
  if (!source) {
    return;
  }
  assign("loadError", loadError_, std::optional<std::string>());
  settings_.set(welcomeShownKey, true);
  install(source, false);
  // Raised before setCurrentTexture() below, so the texture handed over counts as this source's
  // first and fires the callback at once.
  assign("pendingFirstTextureFire", pendingFirstTextureFire_, true);
  setThumbnails({});
  if (file) {
    recordFile(*file);
  }
  // No new render is requested here, so the tokens are advanced by hand; otherwise a late answer
  // from the previous source could replace the texture handed over.
  ++inFlightToken_;
  ++thumbnailToken_;
  // A capture taken live keeps streaming: its frames now come to the deck.
  if (auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(source)) {
    followFrames(capture);
  }
  setCurrentTexture(std::move(texture));
  // A second hand-over within the delay restarts the wait, so only the latest one starts a
  // thumbnail pass.
  handOverTimer_.cancel();
  handOverTimer_ = main_.postAfter(handOverThumbnailDelay, [weak = weak()] {
    if (SlideDeck* deck = alive(weak)) {
      deck->refreshThumbnails();
    }
  });
  trackSourceAdded(typeOf(source.get()) == SourceType::image ? "image" : "pdf", source->slideCount(), false,
                   file ? lowerExtension(*file) : "");
}

void SlideDeck::clearSource() {
  assign("loadError", loadError_, std::optional<std::string>());
  stopCapture(source_);
  // Renders and thumbnails still under way no longer match and are dropped, so they cannot fill
  // the emptied deck again.
  ++inFlightToken_;
  ++thumbnailToken_;
  registrar_.willChange("source");
  source_.reset();
  registrar_.didChange("source");
  assign("currentSourceIsWelcome", currentSourceIsWelcome_, false);
  setCurrentIndex(0);
  assign("lastLoadWasSourceSwap", lastLoadWasSourceSwap_, false);
  assign("pendingFirstTextureFire", pendingFirstTextureFire_, false);
  setThumbnails({});
  setCurrentTexture(nullptr);
  // Without a record, restoreLastDeck() finds nothing to reopen at the next start.
  settings_.remove(DeckRecord::settingsKey);
  // Runs last, so the callback sees the deck already empty and may load another one.
  if (ClearedCallback cleared = onSourceCleared_) {
    cleared();
  }
}

void SlideDeck::recordFile(const std::filesystem::path& file) {
  std::optional<platform::SettingsValue> record = DeckRecord::make(file);
  if (!record) {
    return; // the previous record stays
  }
  try {
    settings_.set(DeckRecord::settingsKey, std::move(*record));
  } catch (const std::invalid_argument& error) {
    // A path the settings file cannot carry (not UTF-8): not recorded.
    deckLog().warning("the deck's file is not recorded: {}", error.what());
  }
}

void SlideDeck::stopCapture(const std::shared_ptr<SlideSource>& source) {
  auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(source);
  if (!capture) {
    return;
  }
  // The callback is removed first so no new frames are sent; frames already posted to the main
  // executor are dropped by the source check in followFrames().
  capture->setOnFrame(nullptr);
  // The completion keeps the capture alive until its stream has stopped.
  capture->stop([capture] {});
}

void SlideDeck::followFrames(const std::shared_ptr<CaptureSlideSource>& capture) {
  // Held weakly because the capture stores this callback: a strong reference would make the
  // capture own itself and never be freed.
  std::weak_ptr<CaptureSlideSource> weakCapture = capture;
  // Frames arrive off the main thread, so this lambda only posts. It holds the executor by
  // reference rather than going through the deck, which may be gone by then.
  capture->setOnFrame([weak = weak(), weakCapture, &main = main_](ImageRef frame) {
    main.post([weak, weakCapture, frame = std::move(frame)] {
      SlideDeck* deck = alive(weak);
      auto capture = weakCapture.lock();
      // Frames of a capture that is no longer the live source are dropped.
      if (deck && capture && deck->source_ == capture) {
        deck->setCurrentTexture(frame);
      }
    });
  });
}

// --- Textures and thumbnails ---------------------------------------------------

void SlideDeck::loadCurrentTexture() {
  if (!source_) {
    setCurrentTexture(nullptr);
    return;
  }
  const int index = source_->currentIndex();
  // Only the newest request may set the texture. If moving to slide 7 takes token 5 and moving to
  // slide 8 takes token 6, a late answer for slide 7 finds 5 against 6 and is ignored.
  const int64_t token = ++inFlightToken_;
  source_->texture(index, previewSize_, [weak = weak(), token](ImageRef image) {
    SlideDeck* deck = alive(weak);
    if (deck && deck->inFlightToken_ == token) {
      deck->setCurrentTexture(std::move(image));
    }
  });
}

// Starts a new pass and ends the one before by advancing the token and cancelling its timer. With
// slide 2 current in a deck of four, the order is 2, 0, 1, 3.
void SlideDeck::refreshThumbnails() {
  const int64_t token = ++thumbnailToken_;
  thumbnailTimer_.cancel();
  if (!source_) {
    return;
  }
  auto pass = std::make_shared<ThumbnailPass>();
  pass->token = token;
  pass->source = source_;
  // The current slide first, so the visible one is there soonest.
  pass->order.push_back(currentIndex_);
  for (int index = 0; index < source_->slideCount(); ++index) {
    if (index != currentIndex_) {
      pass->order.push_back(index);
    }
  }
  requestThumbnail(pass);
}

// Asks for one thumbnail; its answer schedules the next call, so a pass has one request open at a
// time. The pass ends when its source is gone, a newer pass has begun or the order is used up.
void SlideDeck::requestThumbnail(const std::shared_ptr<ThumbnailPass>& pass) {
  std::shared_ptr<SlideSource> source = pass->source.lock();
  if (!source || pass->token != thumbnailToken_ || pass->next >= pass->order.size()) {
    return;
  }
  const int index = pass->order[pass->next];
  source->thumbnail(index, thumbnailMaxDimension, [weak = weak(), pass, index](ImageRef image) {
    SlideDeck* deck = alive(weak);
    if (!deck) {
      return;
    }
    // A slide that gives no image is passed over and the pass goes on, leaving no new entry in the
    // map.
    if (image) {
      if (pass->token != deck->thumbnailToken_) {
        return;
      }
      deck->registrar_.willChange("thumbnails");
      deck->thumbnails_[index] = std::move(image);
      deck->registrar_.didChange("thumbnails");
    }
    if (++pass->next >= pass->order.size()) {
      return;
    }
    deck->thumbnailTimer_ = deck->main_.postAfter(thumbnailSpacing, [weak, pass] {
      if (SlideDeck* later = alive(weak)) {
        later->requestThumbnail(pass);
      }
    });
  });
}

// --- Slide changes ---------------------------------------------------------------

void SlideDeck::goToSlide(int index, SlideAdvanceTrigger trigger) {
  if (!source_) {
    return;
  }
  // With 10 slides, 12 becomes 9 and -3 becomes 0. The inner max keeps the upper bound at 0 for an
  // empty source, since std::clamp needs a lower bound no greater than the upper.
  const int clamped = std::clamp(index, 0, std::max(source_->slideCount() - 1, 0));
  if (clamped == source_->currentIndex()) {
    return;
  }
  source_->setCurrentIndex(clamped);
  afterSlideChange(trigger);
}

void SlideDeck::previousSlide(SlideAdvanceTrigger trigger) {
  if (!source_ || source_->currentIndex() <= 0) {
    return;
  }
  source_->setCurrentIndex(source_->currentIndex() - 1);
  afterSlideChange(trigger);
}

void SlideDeck::nextSlide(SlideAdvanceTrigger trigger) {
  if (!source_ || source_->currentIndex() >= source_->slideCount() - 1) {
    return;
  }
  source_->setCurrentIndex(source_->currentIndex() + 1);
  afterSlideChange(trigger);
}

void SlideDeck::afterSlideChange(SlideAdvanceTrigger trigger) {
  // Keeps the source alive and remembers which one moved, because the page callback may load or
  // clear the deck.
  std::shared_ptr<SlideSource> source = source_;
  const int index = source->currentIndex();
  setCurrentIndex(index);
  if (PageCallback changed = onPageChanged_) {
    changed(index);
  }
  loadCurrentTexture();
  // If a callback replaced or cleared the source, the event is skipped: it would describe the
  // wrong deck or read a null source.
  if (source_ == source) {
    trackSlideAdvanced(trigger);
  }
}

bool SlideDeck::canGoNext() const {
  const int count = source_ ? source_->slideCount() : 0;
  // With no source the count is 0, and 0 < -1 is false, so an empty deck has no next slide.
  return currentIndex_ < count - 1;
}

std::optional<std::string> SlideDeck::sourceDisplayName() const {
  if (const std::filesystem::path* file = fileOf(source_.get())) {
    return file->filename().string();
  }
  if (auto capture = dynamic_cast<const CaptureSlideSource*>(source_.get())) {
    return capture->displayName();
  }
  return std::nullopt;
}

std::optional<std::string> SlideDeck::deckIdentity() const {
  const std::filesystem::path* file = currentSourceIsWelcome_ ? nullptr : fileOf(source_.get());
  if (!file) {
    return std::nullopt;
  }
  return DeckIdentity::hash(platform::fileURL(*file));
}

// --- Analytics -------------------------------------------------------------------

void SlideDeck::trackSourceAdded(const std::string& type, int64_t slideCount, bool isWelcome,
                                 const std::string& extension) {
  analytics_.track(AnalyticsEvents::sourceAdded(type, slideCount, isWelcome, extension));
}

// Needs a live source, which the check in afterSlideChange() ensures.
void SlideDeck::trackSlideAdvanced(SlideAdvanceTrigger trigger) {
  const SourceType type = typeOf(source_.get());
  const char* sourceType = type == SourceType::capture ? "window" : type == SourceType::image ? "image" : "pdf";
  analytics_.track(AnalyticsEvents::slideAdvanced(std::string(text(trigger)), sourceType, source_->currentIndex(),
                                                  source_->slideCount()));
}

} // namespace lanternfly
