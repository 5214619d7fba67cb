#pragma once
// The model of live ink. Collects the points of the stroke being drawn (mouse
// or fingertip), keeps finished strokes, lets each stay for a dwell time and
// then unwrites it (retracts it from its end back to its first point), and
// publishes the result after every change as drawing layers (InkLayers):
// plain ink, ink on the slide ("#slide"), finished camera-locked ink
// ("#cameralocked") and the camera-locked stroke in progress
// ("#cameralocked#live"). A publication shares every stroke that did not
// change with the one before, so a pointer move costs its own point and not
// every stroke on screen. Points are
// authoring pixels of `viewport` (origin top-left, y down), stored exactly as
// received; those of ink on the slide are the slide's own (see
// CompositeGeometry::slideInkProjection), so the ink goes wherever the slide
// goes.
//
// Thread-safe: one lock guards all mutable state, the settable settings
// included; any thread may call any member. A published list is built under
// the lock and handed to the callback after the lock is released, on the
// thread that made the change, so the callback may call back in. Time comes
// from tick(deltaSeconds) or, with tick(), from the injected clock.

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document-format/Layer.h"
#include "platform/Clock.h"
#include "shared/Ink/InkLayers.h"

namespace lanternfly {

class DrawController final {
public:
  using PointPX = std::array<double, 2>;
  using LayerCallback = std::function<void(const InkLayers&)>;

  static constexpr std::string_view cameraLockedLayerIDSuffix = "#cameralocked";
  static constexpr std::string_view liveLayerIDSuffix = "#live";
  static constexpr std::string_view slideLayerIDSuffix = "#slide";

  DrawController(zeph::DrawingViewport viewport, std::string layerID, std::string strokeColor, double strokeWidthPX,
                 const platform::Clock& clock = platform::Clock::system());
  DrawController(const DrawController&) = delete;
  DrawController& operator=(const DrawController&) = delete;

  const zeph::DrawingViewport& viewport() const { return viewport_; }
  const std::string& layerID() const { return layerID_; }

  // Settings read when a stroke begins, is finished, ticks or is published.
  // They take the lock too, so a change from the user interface never races
  // a stroke being finished or published.
  std::string strokeColor() const { return locked(strokeColor_); } // hex "#RRGGBBAA"
  void setStrokeColor(std::string color) { store(strokeColor_, std::move(color)); }
  double strokeWidthPX() const { return locked(strokeWidthPX_); } // authoring pixels
  void setStrokeWidthPX(double width) { store(strokeWidthPX_, width); }
  double dwellSeconds() const { return locked(dwellSeconds_); } // default 4
  void setDwellSeconds(double seconds) { store(dwellSeconds_, seconds); }
  // Length at which the unwrite is slowest; default 600 px.
  double unwriteReferenceLengthPX() const { return locked(unwriteReferenceLengthPX_); }
  void setUnwriteReferenceLengthPX(double length) { store(unwriteReferenceLengthPX_, length); }
  double unwriteMinSeconds() const { return locked(unwriteMinSeconds_); } // default 0.3
  void setUnwriteMinSeconds(double seconds) { store(unwriteMinSeconds_, seconds); }
  double unwriteMaxSeconds() const { return locked(unwriteMaxSeconds_); } // default 0.4
  void setUnwriteMaxSeconds(double seconds) { store(unwriteMaxSeconds_, seconds); }

  bool autoUnwriteEnabled() const { return locked(autoUnwriteEnabled_); }
  // Also starts or stops the dwell of finished strokes not yet unwriting.
  void setAutoUnwriteEnabled(bool enabled);
  // Only strokes finished from now on.
  void setDefaultAutoUnwriteForNewStrokes(bool enabled);
  // Strokes begun from now on.
  void setCameraLockedForNewStrokes(bool cameraLocked);
  // Strokes begun from now on lie on the slide (unless camera-locked), drawn
  // `widthFactor` times the stroke width: as many slide pixels as make the
  // stroke's width in the frame where it was drawn. None: over the frame.
  void setOnSlideForNewStrokes(std::optional<double> widthFactor);
  // Replaces the callback; a new callback receives the present layers at once.
  void setOnLayerUpdate(LayerCallback callback);

  bool isModeActive() const;
  void enterDrawMode();
  // Finishes the stroke in progress first.
  void exitDrawMode();
  void pointerBegan(PointPX point);
  void pointerMoved(PointPX point);
  void pointerEnded();

  // Advances dwell (while draw mode is off) and unwrite timers by
  // `deltaSeconds`; nothing for zero or negative values.
  void tick(double deltaSeconds);
  // The same by the clock's time since the previous tick, or since finished
  // strokes appeared when there were none (time with nothing to time is not
  // counted).
  void tick();
  void clearAll();

  bool hasLifecycleWork() const;
  int committedStrokeCount() const;
  // Every visible stroke as one layer with id layerID(); none when nothing shows.
  std::optional<zeph::Layer> currentLayer() const;

private:
  struct CommittedStroke {
    InkLayers::StrokeRef stroke; // never null
    double totalLengthPX = 0;
    double dwellRemaining = 0;
    std::optional<double> unwriteDuration;
    std::optional<double> unwriteRemaining;
    bool autoUnwrite = true;
    bool cameraLocked = false;
    bool onSlide = false;
  };
  struct VisibleStroke {
    InkLayers::StrokeRef stroke;
    bool cameraLocked = false;
    bool live = false;
    bool onSlide = false;
  };

  template <class T> T locked(const T& member) const {
    std::lock_guard lock(mutex_);
    return member;
  }
  template <class T> void store(T& member, T value) {
    std::lock_guard lock(mutex_);
    member = std::move(value);
  }
  // Runs `change` under the lock; when it returns true, publishes the layers
  // built under the lock to the callback after releasing it.
  template <class Change> void changeAndPublish(Change change);
  void finishInProgressLocked();
  // The stroke width of the stroke in progress, in its own pixels.
  double inProgressWidthLocked() const;
  bool tickLocked(double deltaSeconds);
  // The timers' part of tickLocked: whether any stroke's state changed.
  bool advanceLocked(double deltaSeconds);
  // A finished stroke as it shows now (its unwritten part gone); null when
  // nothing of it shows.
  static InkLayers::StrokeRef shownPart(const CommittedStroke& stroke);
  // The stroke in progress, made once per change of its points.
  InkLayers::StrokeRef liveStrokeLocked() const;
  std::vector<VisibleStroke> visibleStrokesLocked() const;
  InkLayers buildLayersLocked() const;

  const zeph::DrawingViewport viewport_;
  const std::string layerID_;
  const platform::Clock& clock_;

  mutable std::mutex mutex_;
  std::string strokeColor_;
  double strokeWidthPX_;
  double dwellSeconds_ = 4.0;
  double unwriteReferenceLengthPX_ = 600;
  double unwriteMinSeconds_ = 0.3;
  double unwriteMaxSeconds_ = 0.4;
  bool autoUnwriteEnabled_ = true;
  bool cameraLockedDefault_ = false;
  bool isModeActive_ = false;
  std::vector<CommittedStroke> committedStrokes_; // oldest first
  // The finished strokes as they show, by layer (plain, on the slide,
  // camera-locked), kept from one publication to the next until one of
  // them changes (settledStale_).
  mutable std::array<InkLayers::StrokeList, 3> settled_;
  mutable bool settledStale_ = true;
  std::optional<std::vector<std::vector<double>>> inProgressPoints_;
  mutable InkLayers::StrokeRef liveStroke_; // of inProgressPoints_, null when stale
  bool inProgressCameraLocked_ = false;
  std::optional<double> slideWidthFactorDefault_;
  std::optional<double> inProgressSlideWidthFactor_; // on the slide: its width factor
  LayerCallback onLayerUpdate_;
  int64_t lastTickNs_;
};

} // namespace lanternfly
