#pragma once
// The content queued but not yet live: a PDF, a still image or a running
// capture of a window or display. It shows the queued content's first slide
// (or a capture's latest frame) for the on-deck panel and reports it to the
// frame pump; going live hands its source to the slide deck.
//
// Main thread only: every member is called there, and renders and capture
// frames are applied there (frames hop from the capture's queue through the
// main executor). Every change of the queue advances a generation, so a
// render or a capture start that a newer load, clear or take overtook is
// dropped, and a capture that lost the race is stopped.
//
// Observable: observe() reports each field that changed by name ("source",
// "currentTexture", "originTopLeft", "sourceKind", "renderSize",
// "loadError"); "source"
// and "currentTexture" are reported on every assignment, the others only
// when the value changes.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "document-format/Content.h"
#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "platform/observation/ObservationRegistrar.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

class CaptureSlideSource;

class OnDeckSource final {
public:
  using Kind = zeph::WindowSource;
  // What the panel shows, and whether its first row is the top of the
  // picture (captures).
  using TextureCallback = std::function<void(platform::ImageRef texture, bool originTopLeft)>;
  // The queued content's kind and deck identity; both none when emptied.
  using SourceCallback = std::function<void(std::optional<Kind> kind, std::optional<std::string> identity)>;

  // `main` is the completion executor of the sources it opens and carries
  // capture frames to the main thread; it must outlive the on-deck source.
  explicit OnDeckSource(platform::MainExecutor& main);
  ~OnDeckSource();
  OnDeckSource(const OnDeckSource&) = delete;
  OnDeckSource& operator=(const OnDeckSource&) = delete;

  const std::shared_ptr<SlideSource>& source() const { return source_; }
  const platform::ImageRef& currentTexture() const { return currentTexture_; }
  bool originTopLeft() const { return originTopLeft_; }
  // `pdf` for any file, a still image included; `liveCapture` for a capture.
  Kind sourceKind() const { return sourceKind_; }
  PixelSize renderSize() const { return renderSize_; }
  void setRenderSize(PixelSize size);
  int64_t inFlightToken() const { return inFlightToken_; }
  // Why the last file could not be queued ("Could not open <name>: <why>."),
  // until the queue next changes.
  const std::optional<std::string>& loadError() const { return loadError_; }

  void setOnTextureChanged(TextureCallback callback) { onTextureChanged_ = std::move(callback); }
  void setOnSourceChanged(SourceCallback callback) { onSourceChanged_ = std::move(callback); }

  [[nodiscard]] platform::Subscription observe(platform::ObservationRegistrar::Callback callback) const {
    return registrar_.observe(std::move(callback));
  }

  // Queue a file; one that cannot be opened (a picture that does not decode
  // among them) sets loadError and changes and reports nothing else.
  void loadPDF(const std::filesystem::path& file);
  void loadImage(const std::filesystem::path& file);
  // Starts `capture` and queues it once it runs. A capture queued before
  // stays queued (and running) until then; a capture that fails to start,
  // or that a later load, clear or take overtook, is stopped and never
  // queued.
  void loadWindowCapture(std::shared_ptr<CaptureSlideSource> capture);
  // Empties the queue; a queued capture is stopped.
  void clear();
  // Removes and returns the queued source for going live; a capture keeps
  // running, and its frames stop coming here (the deck takes them over).
  std::shared_ptr<SlideSource> takeSource();

  // The file name of a PDF or image source, a capture's name, else none.
  std::optional<std::string> displayName() const;
  // The file of a PDF or image source; none otherwise.
  std::optional<std::filesystem::path> filePath() const;
  // The deck identity of a PDF or image source's file; none otherwise.
  std::optional<std::string> deckIdentity() const;

private:
  void queueFile(std::shared_ptr<SlideSource> source);
  void refreshTexture();
  void setSource(std::shared_ptr<SlideSource> source);
  void setCurrentTexture(platform::ImageRef texture);
  void report(platform::ImageRef texture, bool originTopLeft);
  void reportSource(std::optional<Kind> kind, std::optional<std::string> identity);
  void stopCapture(const std::shared_ptr<SlideSource>& source);
  template <class T> void assign(std::string_view field, T& member, T value);
  std::weak_ptr<OnDeckSource*> weak() const { return self_; }
  static OnDeckSource* alive(const std::weak_ptr<OnDeckSource*>& onDeck);

  platform::MainExecutor& main_;
  std::shared_ptr<SlideSource> source_;
  platform::ImageRef currentTexture_;
  std::optional<std::string> loadError_;
  bool originTopLeft_ = false;
  Kind sourceKind_ = Kind::pdf;
  TextureCallback onTextureChanged_;
  SourceCallback onSourceChanged_;
  int64_t inFlightToken_ = 0;
  // Generation of queue changes, which a capture's start must still match.
  int64_t queueToken_ = 0;
  PixelSize renderSize_{2048, 2048};
  mutable platform::ObservationRegistrar registrar_;
  const std::shared_ptr<OnDeckSource*> self_;
};

} // namespace lanternfly
