#pragma once
// The live deck: the one slide source whose current slide is composited into
// the virtual camera's picture (a PDF, a still image or a live capture), the
// index and image of that slide, the filmstrip's thumbnails and the last load
// error. Loads, slide changes and hand-overs from the on-deck queue become
// image requests; the results go out through four callbacks that the
// application shell wires to the frame pump.
//
// Main thread only: every member is called there, and the sources' answers
// arrive there through the main executor. Requests carry generation tokens,
// so an answer overtaken by a newer request, a clear or a hand-over is
// dropped, as is every answer that arrives after the deck is gone.
//
// Observable: observe() reports each field that changed by name ("source",
// "currentTexture", "loadError", "thumbnails", "lastLoadWasSourceSwap",
// "pendingTakeCut", "currentSourceIsWelcome", "pendingFirstTextureFire",
// "previewSize", "currentIndex"); a field that holds an equal value again is
// not reported, except "source" and "currentTexture", reported on every
// assignment.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "Lanternfly/Slides/SlideAdvanceTrigger.h"
#include "platform/ImageRef.h"
#include "platform/SerialQueue.h"
#include "platform/observation/ObservationRegistrar.h"
#include "shared/Slides/SlideSource.h"

namespace lanternfly {

namespace platform {
class Settings;
}
class CaptureSlideSource;
class LanternflyAnalytics;

class SlideDeck final {
public:
  static constexpr std::string_view welcomeShownKey = "lanternfly.welcomeShown";
  static constexpr std::string_view firstPinchCompletedKey = "studio.quillmere.Lanternfly.firstPinchCompleted";
  // Thumbnails are made at most this large, one slide at a time, this far
  // apart, so a long document does not flood the renderer.
  static constexpr double thumbnailMaxDimension = 256;
  static constexpr std::chrono::milliseconds thumbnailSpacing{33};
  // A hand-over's thumbnail pass waits this long (the slide itself is shown
  // from the texture handed over).
  static constexpr std::chrono::milliseconds handOverThumbnailDelay{500};

  using TextureCallback = std::function<void(platform::ImageRef)>;
  using PageCallback = std::function<void(int index)>;
  using ClearedCallback = std::function<void()>;
  // Where the welcome deck is, or nothing when it is not installed.
  using WelcomeDeckLocator = std::function<std::optional<std::filesystem::path>()>;

  // `main` runs the deck's delayed work and is the completion executor of the
  // sources it opens; all three must outlive the deck.
  SlideDeck(platform::MainExecutor& main, platform::Settings& settings, LanternflyAnalytics& analytics,
            WelcomeDeckLocator welcomeDeck);
  ~SlideDeck();
  SlideDeck(const SlideDeck&) = delete;
  SlideDeck& operator=(const SlideDeck&) = delete;

  // --- State -------------------------------------------------------------
  const std::shared_ptr<SlideSource>& source() const { return source_; }
  const platform::ImageRef& currentTexture() const { return currentTexture_; }
  const std::optional<std::string>& loadError() const { return loadError_; }
  const std::map<int, platform::ImageRef>& thumbnails() const { return thumbnails_; }
  bool lastLoadWasSourceSwap() const { return lastLoadWasSourceSwap_; }
  // Set by the go-live hand-over; the shell reads and resets it when the
  // first texture arrives.
  bool pendingTakeCut() const { return pendingTakeCut_; }
  void setPendingTakeCut(bool pending);
  bool currentSourceIsWelcome() const { return currentSourceIsWelcome_; }
  bool pendingFirstTextureFire() const { return pendingFirstTextureFire_; }
  PixelSize previewSize() const { return previewSize_; }
  void setPreviewSize(PixelSize size);
  int currentIndex() const { return currentIndex_; }
  int64_t inFlightToken() const { return inFlightToken_; }
  int64_t thumbnailToken() const { return thumbnailToken_; }

  // Called after every assignment of the current texture (also with none).
  void setOnTextureChanged(TextureCallback callback) { onTextureChanged_ = std::move(callback); }
  // Called once per new source, with its first texture that is not none.
  void setOnFirstTextureForSource(TextureCallback callback) { onFirstTextureForSource_ = std::move(callback); }
  // Called after a slide change (never after a load, hand-over or clear).
  void setOnPageChanged(PageCallback callback) { onPageChanged_ = std::move(callback); }
  // Called at the end of clearSource().
  void setOnSourceCleared(ClearedCallback callback) { onSourceCleared_ = std::move(callback); }

  [[nodiscard]] platform::Subscription observe(platform::ObservationRegistrar::Callback callback) const {
    return registrar_.observe(std::move(callback));
  }

  // --- Loading -----------------------------------------------------------
  // Open the file as a PDF or an image and make it the live source. A file
  // that cannot be opened (a picture that does not decode among them) sets
  // loadError ("Could not open <name>: <why, in plain words>.") and changes
  // nothing else: what is live stays, and it is not recorded as the last deck.
  void loadPDF(const std::filesystem::path& file);
  void loadImage(const std::filesystem::path& file);
  // Marks the next hand-over as a take cut.
  void markPendingTakeCut();
  // Makes a source taken from the on-deck queue live, showing `texture` (what
  // the on-deck panel showed) at once; `file` is the file of a PDF or image
  // source, none for a capture. A capture's frames come here from now on.
  void adopt(std::shared_ptr<SlideSource> source, platform::ImageRef texture,
             std::optional<std::filesystem::path> file);
  void clearSource();

  // --- Slide changes -----------------------------------------------------
  void goToSlide(int index, SlideAdvanceTrigger trigger);
  void previousSlide(SlideAdvanceTrigger trigger);
  void nextSlide(SlideAdvanceTrigger trigger);
  bool canGoNext() const;

  // The file name of a PDF or image source, the capture's name, else none.
  std::optional<std::string> sourceDisplayName() const;
  // The key of the deck's saved session: none for the welcome deck, a
  // capture or no source.
  std::optional<std::string> deckIdentity() const;

  // --- Restore and the welcome deck --------------------------------------
  // Reopens the last recorded deck file. True when a record was found and
  // handed to a load (whether or not the load then succeeded).
  bool restoreLastDeck();
  // Loads the welcome deck when neither the welcome flag nor the first-pinch
  // flag is set; true when it was loaded now.
  bool showWelcomeDeckIfNeeded();
  // True when the welcome deck became the live source.
  bool loadWelcomeDeck();

private:
  enum class SourceType { pdf, image, capture, other };
  struct ThumbnailPass;
  static SourceType typeOf(const SlideSource* source);

  // Steps shared by loads, the welcome deck and hand-overs: the new source
  // replaces the old (a capture is stopped), and the deck starts over.
  void install(std::shared_ptr<SlideSource> source, bool isWelcome);
  // Steps shared by file loads and the welcome deck: no texture, a first
  // texture awaited, no thumbnails, then the requests for both.
  void startOver();
  void loadFile(std::shared_ptr<SlideSource> source, const std::filesystem::path& file, SourceType type);
  void failLoad(const std::filesystem::path& file, std::string_view reason);
  void setCurrentTexture(platform::ImageRef texture);
  void setCurrentIndex(int index);
  void setThumbnails(std::map<int, platform::ImageRef> thumbnails);
  void recordFile(const std::filesystem::path& file);
  void loadCurrentTexture();
  void refreshThumbnails();
  void requestThumbnail(const std::shared_ptr<ThumbnailPass>& pass);
  void afterSlideChange(SlideAdvanceTrigger trigger);
  void stopCapture(const std::shared_ptr<SlideSource>& source);
  void followFrames(const std::shared_ptr<CaptureSlideSource>& capture);
  void trackSlideAdvanced(SlideAdvanceTrigger trigger);
  void trackSourceAdded(const std::string& type, int64_t slideCount, bool isWelcome, const std::string& extension);
  template <class T> void assign(std::string_view field, T& member, T value);
  std::weak_ptr<SlideDeck*> weak() const { return self_; }
  static SlideDeck* alive(const std::weak_ptr<SlideDeck*>& deck);

  platform::MainExecutor& main_;
  platform::Settings& settings_;
  LanternflyAnalytics& analytics_;
  const WelcomeDeckLocator welcomeDeck_;

  std::shared_ptr<SlideSource> source_;
  platform::ImageRef currentTexture_;
  std::optional<std::string> loadError_;
  std::map<int, platform::ImageRef> thumbnails_;
  TextureCallback onTextureChanged_;
  TextureCallback onFirstTextureForSource_;
  PageCallback onPageChanged_;
  ClearedCallback onSourceCleared_;
  bool lastLoadWasSourceSwap_ = false;
  bool pendingTakeCut_ = false;
  bool currentSourceIsWelcome_ = false;
  bool pendingFirstTextureFire_ = false;
  PixelSize previewSize_{2048, 2048};
  int64_t inFlightToken_ = 0;
  int64_t thumbnailToken_ = 0;
  int currentIndex_ = 0;

  // Pending delayed work (thumbnail spacing, the hand-over's thumbnail pass);
  // cancelled when the deck goes.
  platform::CancelToken thumbnailTimer_;
  platform::CancelToken handOverTimer_;
  mutable platform::ObservationRegistrar registrar_;
  // Work posted to the executor holds this weakly and does nothing once the
  // deck is gone.
  const std::shared_ptr<SlideDeck*> self_;
};

} // namespace lanternfly
