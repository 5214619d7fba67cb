#pragma once
// The 3D-model slide in the frame pump: installs a loaded Model3DSource,
// ticks it 30 times a second (idle turn, fade in and out, background blur
// behind an enlarged model, a render request), refreshes the model's lights
// and the layer's tonal level from a 128-pixel snapshot of the camera, and
// owns the pinch adapter bound to the model.
//
// Thread contract: created, used and destroyed on the main thread; the
// snapshot is taken on the pump's queue and handed back to the main thread.
// hasModel3DBound() and pinchEligibleForModel3D() may be read from any
// thread.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

#include "Lanternfly/FramePump/Model3DLayerOutput.h"
#include "platform/Clock.h"
#include "platform/PixelBuffer.h"
#include "platform/SerialQueue.h"
#include "shared/Compositor/TonalEnvelope.h"
#include "shared/Model3D/Model3DSource.h"
#include "shared/Tracking/Model3DPinchAdapter.h"
#include "shared/Tunings/Model3DLightingConfig.h"
#include "shared/Tunings/SpatialCompositingConfig.h"

namespace lanternfly {

class FramePumpModel3D final : public std::enable_shared_from_this<FramePumpModel3D> {
public:
  static constexpr double tickIntervalSeconds = 1.0 / 30.0;
  static constexpr double largestTickStep = 0.05;
  static constexpr float fadeSpeed = 4.5454545f; // opacity units a second: 0.22 s from 0 to 1
  static constexpr float hiddenThreshold = 0.001f;
  static constexpr int lightingSnapshotSide = 128;

  struct Dependencies {
    platform::MainExecutor* main = nullptr;   // required; outlives this
    const platform::Clock* clock = nullptr;   // required
    std::shared_ptr<Model3DLayerOutput> output;
    std::shared_ptr<platform::MainExecutor> pumpQueue; // where the camera snapshot is taken
    // The latest camera frame; called on pumpQueue.
    std::function<platform::PixelBufferRef()> lastCameraBuffer;
    // Whether the pane's pinch controller is locked (copied to each new adapter).
    std::function<bool()> pinchControllerLocked;
    // Resets the pump's two-hand pinch recogniser.
    std::function<void()> resetTwoHandRecognizer;
    Model3DLightingConfig lightingConfig = Model3DLightingConfig::defaults;
    SpatialCompositingConfig spatialConfig = SpatialCompositingConfig::defaults;
  };

  static std::shared_ptr<FramePumpModel3D> create(Dependencies dependencies);
  ~FramePumpModel3D();

  void installModel3D(std::shared_ptr<Model3DSource> source);
  void removeModel3D();
  void updateModel3DPinchEligibility();
  void model3DTick();
  // Posts the snapshot step to the pump's queue.
  void refreshModel3DLighting();
  void applySpatialCompositingConfig(const SpatialCompositingConfig& config);
  // The main window's lighting tuning; refreshes at once while a model is installed.
  void setModel3DLightingConfig(const Model3DLightingConfig& config);
  // Hide (0) or show (1): the layer fades toward it. Showing clears the
  // source's hidden flag. Updates the pinch eligibility.
  void setModel3DTargetAlpha(float alpha);

  const std::shared_ptr<Model3DSource>& model3DSource() const { return model3DSource_; }
  Model3DPinchAdapter* model3DPinchAdapter() const { return model3DPinchAdapter_.get(); }
  float model3DCurrentAlpha() const { return model3DCurrentAlpha_; }
  float model3DTargetAlpha() const { return model3DTargetAlpha_; }
  const std::optional<TonalEnvelope>& spatialTonalEnvelope() const { return spatialTonalEnvelope_; }
  const Model3DLightingConfig& model3DLightingConfig() const { return model3DLightingConfig_; }
  bool hasModel3DBound() const { return hasModel3DBound_.load(std::memory_order_acquire); }
  bool pinchEligibleForModel3D() const { return pinchEligibleForModel3D_.load(std::memory_order_acquire); }
  bool pinchSessionRoutedToModel3D = false;

  // Blur sigma behind the model: 4 x smoothstep((scale - 1.3) / 1.2) x opacity.
  static float backgroundBlurSigma(double scale, float opacity);
  // One step of the room's tonal level toward `sample`: half-life 2 for a
  // rising black or falling white level, 5 otherwise, steps of
  // max(refreshInterval, 0.05).
  static TonalEnvelope smoothEnvelope(const TonalEnvelope& previous, const TonalEnvelope& sample,
                                      float refreshIntervalSeconds);
  // The camera picture scaled (aspect kept) so its longer side is 128 pixels.
  static platform::PixelBufferRef lightingSnapshot(const platform::PixelBuffer& camera);

private:
  explicit FramePumpModel3D(Dependencies dependencies);
  void tearDownModel3D();
  void applyLighting(const platform::PixelBufferRef& snapshot);
  void applyFinishing();

  const Dependencies deps_;
  std::shared_ptr<Model3DSource> model3DSource_;
  platform::CancelToken model3DTimer_;
  std::optional<double> model3DLastTickTime_;
  std::unique_ptr<Model3DPinchAdapter> model3DPinchAdapter_;
  Model3DLightingConfig model3DLightingConfig_;
  std::optional<double> model3DLastLightingRefresh_;
  SpatialCompositingConfig spatialCompositingConfig_;
  std::optional<TonalEnvelope> spatialTonalEnvelope_;
  float model3DCurrentAlpha_ = 1;
  float model3DTargetAlpha_ = 1;
  std::atomic<bool> hasModel3DBound_{false};
  std::atomic<bool> pinchEligibleForModel3D_{false};
};

} // namespace lanternfly
