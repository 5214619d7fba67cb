#pragma once
// One 3D model file (USDA, USDC or USDZ) shown as the 3D layer: loads and
// normalises the model, keeps its pose (position, yaw, pitch, scale, idle
// turning), lights it with the four-light rig and the neutral image-based
// light (or the model's own distant lights), follows the room's light from
// camera pictures, and has its renderer draw the current state on request.
//
// Thread contract: created, used and destroyed on the main thread. load()
// reads and decodes on a worker of its own, uploads on the renderer's queue
// and answers on the MainExecutor. Rendered images arrive on the renderer's
// queue (see Model3DRenderer). Destroying a source while it loads abandons
// the read (the reader stops at its next check) and waits only for that.

#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "document-format/Content.h"
#include "document-format/Placement.h"
#include "platform/SerialQueue.h"
#include "platform/usd/UsdScene.h"
#include "shared/Model3D/Model3DFraming.h"
#include "shared/Model3D/Model3DFrameState.h"
#include "shared/Model3D/Model3DLighting.h"
#include "shared/Model3D/Model3DRenderer.h"
#include "shared/Tracking/Model3DPinchTarget.h"
#include "shared/Tunings/Model3DLightingConfig.h"

namespace lanternfly {

class Model3DSource final : public Model3DPinchTarget, public std::enable_shared_from_this<Model3DSource> {
public:
  // Turn of the idle rotation: 10 degrees a second.
  static constexpr double idleRotateRadiansPerSecond = 0.17453292519943295;
  static constexpr float normalizedBoundingSphereRadius = Model3DFraming::normalizedBoundingSphereRadius;

  struct Dependencies {
    platform::MainExecutor* main = nullptr; // required; outlives the source
    // Makes the renderer; Model3DRenderer::create() when empty.
    std::function<std::unique_ptr<Model3DRenderer>()> makeRenderer;
    // The lighting configuration read at load; Model3DLightingConfig::savedOrDefaults() when empty.
    std::function<Model3DLightingConfig()> lightingConfig;
    int width = 1920; // the rendered image
    int height = 1080;
  };

  // `assetURL` is a file URL or a path. Throws what making the renderer
  // throws (platform::GpuContextError).
  static std::shared_ptr<Model3DSource> create(std::string assetURL, const zeph::Model3DContent& content,
                                               Dependencies dependencies);
  ~Model3DSource() override;

  // Called on the main thread when load() ends: null on success, otherwise
  // the reader's platform::UsdError unchanged, Model3DLoadError for a scene
  // without geometry, or a std::runtime_error when the GPU refused the model.
  using LoadCompletion = std::function<void(std::exception_ptr error)>;
  void load(LoadCompletion done);

  // Pose (Model3DPinchTarget and the main window).
  zeph::Position position() const override { return position_; }
  double scale() const override { return scale_; }
  double rotationYRadians() const override { return rotationYRadians_; }
  double rotationXRadians() const override { return rotationXRadians_; }
  void setPosition(const zeph::Position& position) override { position_ = position; }
  void scaleBy(double factor) override;
  void rotateYBy(double radians) override;
  void rotateXBy(double radians) override;
  void setAuthoredPosition(const zeph::Position& position);
  // Rotations as the main window's orbit computes them (it wraps and clamps).
  void setRotationYRadians(double radians) { rotationYRadians_ = radians; }
  void setRotationXRadians(double radians) { rotationXRadians_ = radians; }
  void setHidden(bool hidden) { isHidden_ = hidden; }
  void setIdleRotate(bool on) { idleRotate_ = on; }
  // Position, rotations and scale back to their authored values; idle rotation off.
  void resetTransform();
  // Advances the idle rotation by `deltaSeconds`.
  void tick(double deltaSeconds);

  // Has the renderer draw the current state (nothing when it equals the
  // last one drawn). False, drawing nothing, when not loaded or hidden.
  bool renderFrame();

  // Adapts the rig to a camera picture; nothing when the model brings its
  // own lights or the camera is not placed yet.
  void updateLighting(const Model3DPicture& picture, const Model3DLightingConfig& config);

  // Readable state.
  const std::string& assetURL() const { return assetURL_; }
  bool idleRotate() const { return idleRotate_; }
  bool isLoaded() const { return isLoaded_; }
  bool isHidden() const { return isHidden_; }
  zeph::Position authoredPosition() const { return authoredPosition_; }
  double authoredRotationYRadians() const { return authoredRotationYRadians_; }
  double authoredRotationXRadians() const { return authoredRotationXRadians_; }
  double authoredScale() const { return authoredScale_; }
  const Model3DFraming& framing() const { return framing_; }
  bool hasUSDZLighting() const { return hasUSDZLighting_; }
  // The default rig, or nothing once removed (the model brings its own lights).
  const std::optional<Model3DLightRig>& lightRig() const { return rig_; }
  bool hasImageBasedLight() const { return iblApplied_; }
  float imageBasedLightIntensityExponent() const { return iblExponent_; }
  model3d::Vec3 cameraPosition() const { return cameraPosition_; }
  const Model3DLightingState& lightingState() const { return lightingState_; }
  bool hasReceivedLightingSample() const { return hasReceivedLightingSample_; }
  // What the next renderFrame() asks the renderer to draw.
  Model3DFrameState frameState() const;

  Model3DRenderer& renderer() { return *renderer_; }

private:
  Model3DSource(std::string assetURL, const zeph::Model3DContent& content, Dependencies dependencies);
  void finishLoad(const Model3DFraming& framing, std::vector<platform::UsdSceneLight> lights, double metersPerUnit);
  void failEmpty();
  void applyImageBasedLight(const Model3DLightingConfig& config);

  const std::string assetURL_;
  const Dependencies dependencies_;
  std::unique_ptr<Model3DRenderer> renderer_;
  std::unique_ptr<platform::SerialQueue> loader_;
  // Set when the source goes away; the loader's read polls it.
  const std::shared_ptr<std::atomic<bool>> abandon_ = std::make_shared<std::atomic<bool>>(false);

  zeph::Position position_{0, 0, 0.5};
  double rotationYRadians_ = 0;
  double rotationXRadians_ = 0;
  double scale_ = 1;
  bool idleRotate_ = false;
  bool isLoaded_ = false;
  bool isHidden_ = false;
  zeph::Position authoredPosition_{0, 0, 0.5};
  double authoredRotationYRadians_ = 0;
  double authoredRotationXRadians_ = 0;
  double authoredScale_ = 1;

  // Known once load() has read the model.
  Model3DFraming framing_;
  double metersPerUnit_ = 1;
  bool hasUSDZLighting_ = false;
  bool emptied_ = false; // an empty scene left the renderer with nothing
  std::vector<platform::UsdSceneLight> modelLights_;
  std::optional<Model3DLightRig> rig_ = Model3DLightRig::defaults();
  bool iblApplied_ = false;
  float iblExponent_ = 1;
  model3d::Vec3 cameraPosition_{0, 0, 0};

  Model3DLightingState lightingState_;
  bool hasReceivedLightingSample_ = false;
};

// Tells which of several loads is the newest, so that a slow earlier load
// never replaces a later one: each load takes a generation when it starts
// and may install only while it is still the latest. Main thread only.
class Model3DLoadSequence final {
public:
  uint64_t begin() { return ++latest_; }
  bool isCurrent(uint64_t generation) const { return generation == latest_; }

private:
  uint64_t latest_ = 0;
};

} // namespace lanternfly
