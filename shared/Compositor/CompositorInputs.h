#pragma once
// Everything the rest of the system hands the compositor between frames, in
// groups that are each stored and read whole under their own lock: the
// slide, the overlay's appearance and placement, the glass tuning, the
// gesture indicators, the ink, the 3D layer and the caption. Textures are
// ImageRefs (immutable images), uploaded by the compositor when it draws.
//
// Thread-safe: setters and getters may be called from any thread at any
// time, also while a composite pass reads. Each takes exactly one lock, held
// only for a copy or a store, and never two at once, so there is no lock
// order. Readers see each group consistent in itself; different groups may
// come from different moments.

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/ImageRef.h"
#include "shared/Compositor/StrokeBatch.h"
#include "shared/Motion/OverlayAppearance.h"
#include "shared/Motion/OverlayTransform.h"
#include "shared/Tracking/PinchIndicatorState.h"
#include "shared/Tracking/TwoHandDiscoverabilityState.h"
#include "shared/Tunings/VisionOSTuning.h"

namespace lanternfly {

class CompositorInputs final {
public:
  struct Slide {
    platform::ImageRef texture;
    bool originTopLeft = false; // the texture's first row is the picture's top
  };
  struct LevelMatch {
    float blackFloor = 0;
    float whiteCeiling = 1;
    float strength = 0;
  };
  struct LightWrap {
    float width = 0;
    float strength = 0;
  };
  // The 3D layer and its finishing parameters, read together.
  struct Spatial {
    platform::ImageRef texture;
    float opacity = 1;
    float backgroundBlurSigma = 0;
    LevelMatch levelMatch;
    LightWrap lightWrap;
    float underlayBlurSigma = 0;
    float edgeSoftnessAmount = 0;
  };
  struct Annotation {
    platform::ImageRef texture;
    bool originTopLeft = false;
    float opacity = 1;
  };
  using StrokeBatches = std::shared_ptr<const std::vector<StrokeBatch>>;

  CompositorInputs() = default;
  CompositorInputs(const CompositorInputs&) = delete;
  CompositorInputs& operator=(const CompositorInputs&) = delete;

  // Setters store unchanged except where a range is named: those clamp (a
  // value at or above the top stores the top, NaN included; then anything
  // below 0 stores 0). A null texture removes that layer.
  void setSlideTexture(platform::ImageRef texture, bool originTopLeft);
  void setAppearance(const OverlayAppearance& appearance);
  void setTransform(const OverlayTransform& transform);
  void setTuning(const VisionOSTuning& tuning);
  void setPinchIndicator(const PinchIndicatorState& state);
  void setTwoHandDiscoverability(const TwoHandDiscoverabilityState& state);
  void setStrokeBatches(std::vector<StrokeBatch> batches); // replaces the whole list
  void setDrawingOpacity(float opacity);                    // 0...1
  void setDrawingWidthScale(float scale);                   // 0...4
  void setAnnotationTexture(platform::ImageRef texture, bool originTopLeft);
  void setAnnotationOpacity(float opacity); // 0...1
  void setSpatialTexture(platform::ImageRef texture);
  void setSpatialOpacity(float opacity);            // 0...1
  void setSpatialBackgroundBlurSigma(float sigma);  // 0 and up, no top
  void setSpatialLevelMatch(float blackFloor, float whiteCeiling, float strength); // each 0...1
  void setSpatialLightWrap(float width, float strength);                          // 0...0.1, 0...1
  void setSpatialUnderlayBlurSigma(float sigma);    // 0...80
  void setSpatialEdgeSoftness(float amount);        // 0...1
  // Gates the ink pass; nothing in the system turns it off.
  void setDrawingEnabled(bool enabled) { drawingEnabled_.store(enabled, std::memory_order_relaxed); }

  Slide slide() const;
  OverlayAppearance appearance() const;
  OverlayTransform transform() const;
  VisionOSTuning tuning() const;
  PinchIndicatorState pinchIndicator() const;
  TwoHandDiscoverabilityState twoHandDiscoverability() const;
  StrokeBatches strokeBatches() const; // never null
  float drawingOpacity() const;
  float drawingWidthScale() const;
  Annotation annotation() const;
  Spatial spatial() const;
  float spatialBackgroundBlurSigma() const;
  bool isDrawingEnabled() const { return drawingEnabled_.load(std::memory_order_relaxed); }

  // The clamp rule: v < hi ? v : hi, then that value if at least 0, else 0.
  static float clamp(float value, float hi);
  static float clampBelow(float value); // lower bound 0 only (NaN stores 0)

private:
  template <class T> struct Guarded {
    mutable std::mutex lock;
    T value;
    T get() const {
      std::lock_guard hold(lock);
      return value;
    }
    template <class F> void update(F&& change) {
      std::lock_guard hold(lock);
      change(value);
    }
  };

  Guarded<Slide> slide_;
  Guarded<OverlayAppearance> appearance_{{}, OverlayAppearance::visible};
  Guarded<OverlayTransform> transform_{{}, OverlayTransform::day4Default};
  Guarded<VisionOSTuning> tuning_{{}, VisionOSTuning::defaults};
  Guarded<PinchIndicatorState> pinchIndicator_{{}, PinchIndicatorState::inactive()};
  Guarded<TwoHandDiscoverabilityState> twoHand_{{}, TwoHandDiscoverabilityState::inactive()};
  Guarded<StrokeBatches> strokeBatches_{{}, std::make_shared<const std::vector<StrokeBatch>>()};
  Guarded<float> drawingOpacity_{{}, 1};
  Guarded<float> drawingWidthScale_{{}, 1};
  Guarded<Spatial> spatial_;
  Guarded<Annotation> annotation_;
  std::atomic<bool> drawingEnabled_{true};
};

} // namespace lanternfly
