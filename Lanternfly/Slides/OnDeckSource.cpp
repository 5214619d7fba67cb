#include "Lanternfly/Slides/OnDeckSource.h"

#include "Lanternfly/Slides/ImageSlideSource.h"
#include "Lanternfly/Slides/SlideFileOpening.h"
#include "platform/Log.h"
#include "platform/files/FileURL.h"
#include "shared/Session/DeckIdentity.h"
#include "shared/Slides/CaptureSlideSource.h"
#include "shared/Slides/PDFSlideSource.h"

namespace lanternfly {

using platform::ImageRef;

namespace {

const platform::Logger& onDeckLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "OnDeckSource");
  return log;
}

const std::filesystem::path* sourceFile(const SlideSource* source) {
  if (auto pdf = dynamic_cast<const PDFSlideSource*>(source)) {
    return &pdf->filePath();
  }
  if (auto image = dynamic_cast<const ImageSlideSource*>(source)) {
    return &image->filePath();
  }
  return nullptr;
}

// Stops a capture that is not (or no longer) wanted; the completion keeps it
// alive until its stream has stopped.
void stopAndRelease(const std::shared_ptr<CaptureSlideSource>& capture) {
  capture->setOnFrame(nullptr);
  capture->stop([capture] {});
}

// The same at the on-deck slot's end (the application quitting): no
// completion, since the executor it would be posted to may be gone by the
// time the stream has stopped. Letting go of the last reference then waits
// for the stop.
void stopAtTheEnd(const std::shared_ptr<SlideSource>& source) {
  if (auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(source)) {
    capture->setOnFrame(nullptr);
    capture->stop(nullptr);
  }
}

} // namespace

OnDeckSource::OnDeckSource(platform::MainExecutor& main) : main_(main), self_(std::make_shared<OnDeckSource*>(this)) {}

OnDeckSource::~OnDeckSource() { stopAtTheEnd(source_); }

OnDeckSource* OnDeckSource::alive(const std::weak_ptr<OnDeckSource*>& onDeck) {
  auto strong = onDeck.lock();
  return strong ? *strong : nullptr;
}

template <class T> void OnDeckSource::assign(std::string_view field, T& member, T value) {
  if (member == value) {
    return;
  }
  registrar_.willChange(field);
  member = std::move(value);
  registrar_.didChange(field);
}

void OnDeckSource::setRenderSize(PixelSize size) { assign("renderSize", renderSize_, size); }

void OnDeckSource::setSource(std::shared_ptr<SlideSource> source) {
  registrar_.willChange("source");
  source_ = std::move(source);
  registrar_.didChange("source");
}

void OnDeckSource::setCurrentTexture(ImageRef texture) {
  registrar_.willChange("currentTexture");
  currentTexture_ = std::move(texture);
  registrar_.didChange("currentTexture");
}

void OnDeckSource::report(ImageRef texture, bool originTopLeft) {
  if (TextureCallback changed = onTextureChanged_) {
    changed(std::move(texture), originTopLeft);
  }
}

void OnDeckSource::reportSource(std::optional<Kind> kind, std::optional<std::string> identity) {
  if (SourceCallback changed = onSourceChanged_) {
    changed(kind, std::move(identity));
  }
}

void OnDeckSource::stopCapture(const std::shared_ptr<SlideSource>& source) {
  if (auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(source)) {
    stopAndRelease(capture);
  }
}

// --- Files -----------------------------------------------------------------------

void OnDeckSource::loadPDF(const std::filesystem::path& file) {
  std::string whyNot;
  if (std::unique_ptr<PDFSlideSource> opened = openPdfSlides(file, main_, whyNot)) {
    queueFile(std::move(opened));
  } else {
    assign("loadError", loadError_, std::optional<std::string>(loadFailureText(file, whyNot)));
  }
}

void OnDeckSource::loadImage(const std::filesystem::path& file) {
  std::string whyNot;
  if (std::unique_ptr<ImageSlideSource> opened = openImageSlide(file, main_, whyNot)) {
    queueFile(std::move(opened));
  } else {
    assign("loadError", loadError_, std::optional<std::string>(loadFailureText(file, whyNot)));
  }
}

void OnDeckSource::queueFile(std::shared_ptr<SlideSource> source) {
  ++queueToken_;
  assign("loadError", loadError_, std::optional<std::string>());
  stopCapture(source_);
  setSource(std::move(source));
  // A still image is queued as a document page too: the live document knows
  // the on-deck layer only as a PDF or a capture.
  assign("sourceKind", sourceKind_, Kind::pdf);
  assign("originTopLeft", originTopLeft_, false);
  // No report: the panel keeps the previous picture until the new one is there.
  setCurrentTexture(nullptr);
  reportSource(sourceKind_, deckIdentity());
  refreshTexture();
}

void OnDeckSource::refreshTexture() {
  if (!source_) {
    return;
  }
  const int64_t token = ++inFlightToken_;
  // The queued content always shows its first slide, whatever index its
  // source was left at.
  source_->texture(0, renderSize_, [weak = weak(), token](ImageRef texture) {
    OnDeckSource* onDeck = alive(weak);
    if (onDeck && onDeck->inFlightToken_ == token) {
      onDeck->setCurrentTexture(texture);
      onDeck->report(std::move(texture), false);
    }
  });
}

// --- Captures --------------------------------------------------------------------

void OnDeckSource::loadWindowCapture(std::shared_ptr<CaptureSlideSource> capture) {
  if (!capture) {
    return;
  }
  const int64_t token = ++queueToken_;
  std::weak_ptr<CaptureSlideSource> weakCapture = capture;
  capture->setOnFrame([weak = weak(), weakCapture, &main = main_](ImageRef frame) {
    main.post([weak, weakCapture, frame = std::move(frame)] {
      OnDeckSource* onDeck = alive(weak);
      auto capture = weakCapture.lock();
      // Only the queued capture's frames reach the panel.
      if (onDeck && capture && onDeck->source_ == capture) {
        onDeck->setCurrentTexture(frame);
        onDeck->report(frame, true);
      }
    });
  });
  capture->start([weak = weak(), capture, token](std::optional<std::string> error) {
    OnDeckSource* onDeck = alive(weak);
    if (error) {
      onDeckLog().warning("the capture of {} did not start: {}", platform::Log::priv(capture->displayName()),
                          platform::Log::pub(*error));
    }
    if (!onDeck || error || onDeck->queueToken_ != token) {
      // Failed, overtaken by a later change of the queue, or nobody left to
      // show it: the queue stays as it is and this capture goes.
      stopAndRelease(capture);
      return;
    }
    // Only now that the new capture runs does the one queued before go.
    if (onDeck->source_ != capture) {
      onDeck->stopCapture(onDeck->source_);
    }
    // A file render still on its way must not cover the capture.
    ++onDeck->inFlightToken_;
    onDeck->setSource(capture);
    onDeck->assign("loadError", onDeck->loadError_, std::optional<std::string>());
    onDeck->assign("sourceKind", onDeck->sourceKind_, Kind::liveCapture);
    onDeck->assign("originTopLeft", onDeck->originTopLeft_, true);
    onDeck->setCurrentTexture(nullptr);
    onDeck->reportSource(Kind::liveCapture, std::nullopt);
  });
}

// --- Emptying ----------------------------------------------------------------------

void OnDeckSource::clear() {
  ++queueToken_;
  assign("loadError", loadError_, std::optional<std::string>());
  stopCapture(source_);
  ++inFlightToken_;
  setSource(nullptr);
  setCurrentTexture(nullptr);
  assign("originTopLeft", originTopLeft_, false);
  report(nullptr, false);
  reportSource(std::nullopt, std::nullopt);
}

std::shared_ptr<SlideSource> OnDeckSource::takeSource() {
  std::shared_ptr<SlideSource> taken = source_;
  ++queueToken_;
  assign("loadError", loadError_, std::optional<std::string>());
  ++inFlightToken_;
  // A capture goes on running as the live source; its frames are the deck's
  // from now on, not the panel's.
  if (auto capture = std::dynamic_pointer_cast<CaptureSlideSource>(taken)) {
    capture->setOnFrame(nullptr);
  }
  setSource(nullptr);
  setCurrentTexture(nullptr);
  report(nullptr, false);
  reportSource(std::nullopt, std::nullopt);
  return taken;
}

// --- Names -------------------------------------------------------------------------

std::optional<std::string> OnDeckSource::displayName() const {
  if (const std::filesystem::path* file = sourceFile(source_.get())) {
    return file->filename().string();
  }
  if (auto capture = dynamic_cast<const CaptureSlideSource*>(source_.get())) {
    return capture->displayName();
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> OnDeckSource::filePath() const {
  const std::filesystem::path* file = sourceFile(source_.get());
  return file ? std::optional<std::filesystem::path>(*file) : std::nullopt;
}

std::optional<std::string> OnDeckSource::deckIdentity() const {
  const std::filesystem::path* file = sourceFile(source_.get());
  return file ? DeckIdentity::hash(platform::fileURL(*file)) : std::nullopt;
}

} // namespace lanternfly
