#pragma once
// What the main view uses of the engines the application shell hands it: the
// frame pump, the live deck and the on-deck source. Each is a small interface
// so the view's logic is tested with fakes; the shell adapts the real objects
// in one place.
//
// Main thread only, unless a member says otherwise.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/ImageRef.h"
#include "platform/observation/Subscription.h"
#include "shared/Ink/InkColor.h"
#include "shared/Tunings/Model3DLightingConfig.h"
#include "shared/Tunings/SpatialCompositingConfig.h"
#include "shared/Tunings/TrackingConfig.h"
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

  // Whether the pump has a 3D model (its lighting is refreshed then). The
  // model itself is shown, hidden and turned through the 3D-model load flow.
  virtual bool hasModel3D() const = 0;

  // The pinch recogniser's and the pinch controller's thresholds.
  virtual void setTrackingConfig(const TrackingConfig& config) = 0;
  // Stores the 3D lighting record; refreshModel3DLighting() relights an
  // installed model from the latest camera frame with it.
  virtual void setModel3DLightingConfig(const Model3DLightingConfig& config) = 0;
  virtual void refreshModel3DLighting() = 0;
  virtual void applySpatialCompositingConfig(const SpatialCompositingConfig& config) = 0;
  // Locks pinch manipulation of the slide and of the 3D model (atomics read
  // on the hand-tracking thread).
  virtual void setPinchLocked(bool locked) = 0;
  // The held peace sign; called on the main thread. Replaces an earlier one.
  virtual void setOnHandGesture(std::function<void()> callback) = 0;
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

  // What names the live deck for the fill state: its file's identity (path,
  // size and modification time), or the source's own id where it has none
  // (captures, the guide deck); "" without a source.
  virtual std::string sourceKey() const = 0;
  virtual bool currentSourceIsWelcome() const = 0;
  virtual int slideCount() const = 0;
  // Called after any change of the deck (source, page, texture).
  [[nodiscard]] virtual platform::Subscription observe(std::function<void()> changed) = 0;
};

class MainViewOnDeck {
public:
  virtual ~MainViewOnDeck() = default;
  // Empties the queue and returns what it held (texture and file read
  // first); none when nothing is queued.
  virtual std::optional<TakenSource> takeSource() = 0;
};

// The presenter sessions as the main view sets them up; each call does
// nothing for a session the application does not have.
class MainViewSessions {
public:
  virtual ~MainViewSessions() = default;
  // The ink of mouse strokes and of the typed caption.
  virtual void setInkColor(const InkColor& color) = 0;
  // The Fingerpaint session's first sign of a pointing finger; main thread.
  virtual void setOnPointingHint(std::function<void()> callback) = 0;
};

} // namespace lanternfly::mainwindow
