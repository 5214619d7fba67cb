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
    friend bool operator==(const Slide&, const Slide&) = default;
  };
  struct LevelMatch {
    float blackFloor = 0;
    float whiteCeiling = 1;
    float strength = 0;
    friend bool operator==(const LevelMatch&, const LevelMatch&) = default;
  };
  struct LightWrap {
    float width = 0;
    float strength = 0;
    friend bool operator==(const LightWrap&, const LightWrap&) = default;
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
    friend bool operator==(const Spatial&, const Spatial&) = default;
  };
  struct Annotation {
    platform::ImageRef texture;
    bool originTopLeft = false;
    float opacity = 1;
    friend bool operator==(const Annotation&, const Annotation&) = default;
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
  // The same list another compositor holds, shared rather than copied, so
  // that a layer kept from it stays valid while the list does not change.
  void setStrokeBatches(StrokeBatches batches);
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
  void setDrawingEnabled(bool enabled) {
    if (drawingEnabled_.exchange(enabled, std::memory_order_relaxed) != enabled) {
      revision_.fetch_add(1, std::memory_order_release);
    }
  }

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
  // Moves on whenever a setter stores a value that differs from the one it
  // replaces (a stroke list always counts as new), so that a frame made
  // from unchanged inputs can be sent again instead of being made again.
  uint64_t revision() const { return revision_.load(std::memory_order_acquire); }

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
    // Applies `change` and moves `revision` on when the value differs after it.
    template <class F> void update(std::atomic<uint64_t>& revision, F&& change) {
      std::lock_guard hold(lock);
      T before = value;
      change(value);
      if (!(before == value)) {
        revision.fetch_add(1, std::memory_order_release);
      }
    }
  };
  template <class T, class F> void update(Guarded<T>& group, F&& change) { group.update(revision_, change); }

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
  std::atomic<uint64_t> revision_{0};
};

} // namespace lanternfly
