#pragma once
// What the main view uses of the engines the application shell hands it: the
// frame pump, the live deck and the on-deck source. Each is a small interface
// so the view's logic is tested with fakes; the shell adapts the real objects
// in one place.
//
// Main thread only, unless a member says otherwise.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ImageRef.h"
#include "shared/Tunings/VisionOSTuning.h"

namespace lanternfly {
class SlideSource;
}

namespace lanternfly::mainwindow {

// The frame pump as the main view drives it. Nothing here waits for the
// pump's queue: flags the view reads are atomics of the pump.
class MainViewPump {
public:
  virtual ~MainViewPump() = default;
  // Shows or hides the live slide (the window layer) in the camera picture.
  virtual void setWindowLayerHidden(bool hidden) = 0;
  // The window layer's hidden flag; an atomic read.
  virtual bool isWindowLayerHidden() const = 0;
  // The local preview's mirror flag, read by the pump every preview tick.
  virtual void setMirrorPreview(bool mirrored) = 0;
  // The slide-glass look; hops to the pump's queue.
  virtual void setTuning(const VisionOSTuning& tuning) = 0;

  // The 3D model, where the pump has one.
  virtual bool hasModel3D() const = 0;
  // Fades the model toward `alpha` (0 hides, 1 shows); `unhide` clears the
  // model's own hidden flag first. Pinch eligibility follows the alpha.
  virtual void setModel3DTargetAlpha(float alpha, bool unhide) = 0;
};

// A source taken off the on-deck queue, with what the on-deck panel showed.
struct TakenSource {
  std::shared_ptr<SlideSource> source;
  platform::ImageRef texture;              // may be null
  std::optional<std::filesystem::path> file; // the file of a PDF or image source
};

class MainViewDeck {
public:
  virtual ~MainViewDeck() = default;
  virtual bool hasSource() const = 0;
  // The live slide's current texture; null while there is none.
  virtual platform::ImageRef currentTexture() const = 0;
  // Step by keyboard; nothing at either end or without a source.
  virtual void previousSlide() = 0;
  virtual void nextSlide() = 0;
  // Replaces whatever is loaded with the bundled guide deck.
  virtual bool loadWelcomeDeck() = 0;
  // The take's commit: marks the take cut, then makes `taken` live showing
  // its texture at once.
  virtual void commitTake(TakenSource taken) = 0;
};

class MainViewOnDeck {
public:
  virtual ~MainViewOnDeck() = default;
  // Empties the queue and returns what it held (texture and file read
  // first); none when nothing is queued.
  virtual std::optional<TakenSource> takeSource() = 0;
};

} // namespace lanternfly::mainwindow
