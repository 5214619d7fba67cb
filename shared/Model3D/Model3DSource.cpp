/*
 * Loads a model off the main thread, holds the pose and lights it is shown with, and turns them
 * into a frame for the renderer. load() reads on a worker, uploads through the renderer and comes
 * back to the main thread, where finishLoad() or failEmpty() changes the members; the pose and
 * lighting calls belong to that same thread, so no lock is needed. Nothing is drawn until
 * finishLoad() has set isLoaded_. From then on renderFrame() builds its state afresh from the
 * current members through frameState().
 */
#include "shared/Model3D/Model3DSource.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

#include "platform/files/FileURL.h"
#include "platform/usd/UsdSceneExtractor.h"
#include "shared/Model3D/Model3DLoadError.h"

namespace lanternfly {

using model3d::Vec3;

namespace {

// Brings an angle into the range from 0 up to, but not including, 2 pi. fmod keeps the sign of its
// input, so -0.5 needs the added turn and becomes about 5.78.
double wrapRadians(double value) {
  constexpr double twoPi = 2 * std::numbers::pi;
  double wrapped = std::fmod(value, twoPi);
  if (wrapped < 0) wrapped += twoPi;
  // A tiny negative such as -1e-20 plus 2 pi rounds to 2 pi itself, which would break the upper
  // bound.
  return wrapped >= twoPi ? 0.0 : wrapped;
}

// A content scale that would hide (0), invert (negative) or poison (NaN) the
// model reads as the default.
double sanitizedScale(double scale) { return std::isfinite(scale) && scale > 0 ? scale : 1.0; }

// The rig's colours are taken as sRGB, but light adds up in linear terms: 0.5 becomes about 0.214.
float srgbChannelToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

std::string pathOf(const std::string& assetURL) {
  auto path = platform::pathFromFileURL(assetURL);
  return path ? path->string() : assetURL;
}

} // namespace

std::shared_ptr<Model3DSource> Model3DSource::create(std::string assetURL, const zeph::Model3DContent& content,
                                                     Dependencies dependencies) {
  // The private constructor is out of make_shared's reach. A shared_ptr must own the object, as
  // load() calls weak_from_this().
  return std::shared_ptr<Model3DSource>(new Model3DSource(std::move(assetURL), content, std::move(dependencies)));
}

Model3DSource::Model3DSource(std::string assetURL, const zeph::Model3DContent& content, Dependencies dependencies)
    : assetURL_(std::move(assetURL)), dependencies_(std::move(dependencies)),
      rotationYRadians_(content.rotationYRadians), rotationXRadians_(content.rotationXRadians),
      scale_(sanitizedScale(content.scale)), idleRotate_(content.idleRotate),
      authoredRotationYRadians_(content.rotationYRadians), authoredRotationXRadians_(content.rotationXRadians),
      authoredScale_(sanitizedScale(content.scale)) {
  if (!dependencies_.main) {
    throw std::invalid_argument("Model3DSource needs a main executor");
  }
  renderer_ = dependencies_.makeRenderer ? dependencies_.makeRenderer() : Model3DRenderer::create();
}

Model3DSource::~Model3DSource() {
  // A read in progress stops at its next check instead of running to its end.
  abandon_->store(true);
  // Queued work holds a raw pointer to the renderer, so the loader has to be shut down before the
  // renderer goes.
  if (loader_) loader_->shutdown();
  renderer_.reset();
}

void Model3DSource::load(LoadCompletion done) {
  if (!loader_) {
    loader_ = std::make_unique<platform::SerialQueue>("model3d.load");
  }
  platform::MainExecutor* main = dependencies_.main;
  // A strong reference on the worker could become the last one and run the destructor there, which
  // would then wait for its own queue. The weak one is locked only in work posted to the main
  // thread.
  std::weak_ptr<Model3DSource> weak = weak_from_this();
  Model3DRenderer* renderer = renderer_.get();
  auto finish = std::make_shared<LoadCompletion>(std::move(done));
  loader_->async([main, weak, renderer, finish, abandon = abandon_, path = pathOf(assetURL_)] {
    auto answer = [main, finish](std::exception_ptr error) {
      main->post([finish, error] {
        if (*finish) (*finish)(error);
      });
    };
    std::shared_ptr<const Model3DModel> model;
    try {
      model = std::make_shared<const Model3DModel>(Model3DModel::prepare(platform::UsdSceneExtractor::load(path, abandon.get())));
    } catch (...) {
      answer(std::current_exception());
      return;
    }
    // Measured in metres, the model's own unit of size.
    const platform::UsdSceneBounds bounds = model->scene.bounds();
    const float mpu = static_cast<float>(model->scene.metersPerUnit);
    // Bounds are in file units: 200 units at 0.01 metres each make 2 metres. When fromBounds gives
    // no framing, the scene counts as empty too.
    const std::optional<Model3DFraming> framing =
        bounds.empty ? std::nullopt
                     : Model3DFraming::fromBounds(Vec3{bounds.min[0], bounds.min[1], bounds.min[2]} * mpu,
                                                  Vec3{bounds.max[0], bounds.max[1], bounds.max[2]} * mpu);
    if (!framing) {
      main->post([weak, finish] {
        auto source = weak.lock();
        if (source) source->failEmpty();
        if (*finish) (*finish)(std::make_exception_ptr(Model3DLoadError::emptyScene(source ? source->assetURL_ : "")));
      });
      return;
    }
    // The renderer outlives this work: the source's destructor waits for it.
    renderer->upload(model, [main, weak, finish, framing = *framing, lights = model->scene.lights,
                             mpu = model->scene.metersPerUnit](bool ok) {
      // finishLoad() runs before the completion, so the caller already sees the loaded state. A
      // refused upload leaves the source's members as they were, and the completion is called even
      // if the source is gone.
      main->post([weak, finish, ok, framing, lights, mpu] {
        auto source = weak.lock();
        if (!ok) {
          if (*finish) (*finish)(std::make_exception_ptr(std::runtime_error("the model could not be uploaded to the GPU")));
          return;
        }
        if (source) source->finishLoad(framing, lights, mpu);
        if (*finish) (*finish)(nullptr);
      });
    });
  });
}

void Model3DSource::failEmpty() {
  // Nothing remains to draw with: no model, no camera, no lights.
  emptied_ = true;
  // With no rig, updateLighting() returns at once, just as emptied_ stops renderFrame().
  rig_.reset();
  iblApplied_ = false;
  renderer_->clear();
}

void Model3DSource::finishLoad(const Model3DFraming& framing, std::vector<platform::UsdSceneLight> lights,
                               double metersPerUnit) {
  framing_ = framing;
  metersPerUnit_ = metersPerUnit;
  modelLights_ = std::move(lights);
  // One light in the file is enough to replace both the rig and the image-based light. This has to
  // be settled before applyImageBasedLight(), which tests it.
  hasUSDZLighting_ = !modelLights_.empty();
  if (hasUSDZLighting_) {
    rig_.reset();
    iblApplied_ = false;
    iblExponent_ = 1;
  }
  cameraPosition_ = framing_.cameraPosition();
  if (!hasUSDZLighting_ && rig_) {
    rig_->aimAtCamera(cameraPosition_);
    const Model3DLightingConfig config =
        dependencies_.lightingConfig ? dependencies_.lightingConfig() : Model3DLightingConfig::savedOrDefaults();
    // The neutral environment is prefiltered by the renderer once; preparing
    // it here only applies it.
    applyImageBasedLight(config);
  }
  isLoaded_ = true;
}

void Model3DSource::applyImageBasedLight(const Model3DLightingConfig& config) {
  if (hasUSDZLighting_) return;
  iblApplied_ = config.iblEnabled;
  iblExponent_ = config.iblEnabled ? config.iblIntensityExponent : 1.0f;
}

// The limits apply to the product, not the factor: 8 scaled by 2 stops at 10. An authored scale
// outside 0.1 to 10 stands until the first call here.
void Model3DSource::scaleBy(double factor) { scale_ = std::min(std::max(scale_ * factor, 0.1), 10.0); }

void Model3DSource::rotateYBy(double radians) { rotationYRadians_ = wrapRadians(rotationYRadians_ + radians); }

void Model3DSource::rotateXBy(double radians) {
  rotationXRadians_ = std::min(std::max(rotationXRadians_ + radians, -std::numbers::pi / 2), std::numbers::pi / 2);
}

void Model3DSource::setAuthoredPosition(const zeph::Position& position) {
  position_ = position;
  authoredPosition_ = position;
}

void Model3DSource::resetTransform() {
  position_ = authoredPosition_;
  rotationYRadians_ = authoredRotationYRadians_;
  rotationXRadians_ = authoredRotationXRadians_;
  scale_ = authoredScale_;
  // Off even when the content asked for idle rotation; no authored copy of that flag is kept.
  idleRotate_ = false;
}

void Model3DSource::tick(double deltaSeconds) {
  if (idleRotate_) {
    // Wrapping keeps the angle small however long the model turns, so the cast to float in
    // frameState() loses little precision. A full turn takes 36 seconds.
    rotationYRadians_ = wrapRadians(rotationYRadians_ + deltaSeconds * idleRotateRadiansPerSecond);
  }
}

Model3DFrameState Model3DSource::frameState() const {
  Model3DFrameState state;
  state.width = dependencies_.width;
  state.height = dependencies_.height;
  const float r = framing_.boundingSphereRadius;
  const Vec3 rest = framing_.entityRestPosition;
  // Offsets are measured in bounding radii from the rest position, and a depth of 0.5 is neutral:
  // z = 1 moves the model by 2 * r * 0.5, one radius.
  const Vec3 translation{r * static_cast<float>(position_.x) + rest[0], r * static_cast<float>(position_.y) + rest[1],
                         2 * r * (static_cast<float>(position_.z) - 0.5f) + rest[2]};
  // Quaternion products do not commute: swapping pitch and yaw would give another pose whenever
  // both are non-zero.
  const model3d::Quat orientation =
      model3d::multiply(model3d::axisAngle({1, 0, 0}, static_cast<float>(rotationXRadians_)),
                        model3d::axisAngle({0, 1, 0}, static_cast<float>(rotationYRadians_)));
  const float entityScale = static_cast<float>(scale_) * framing_.loadScaleNormalization;
  // The scene is in file units; the entity's scale applies to metres.
  state.model = model3d::translationRotationScale(translation, orientation,
                                                  entityScale * static_cast<float>(metersPerUnit_));
  state.cameraPosition = cameraPosition_;
  state.cameraTarget = framing_.boundingSphereCenter;
  state.fieldOfViewDegrees = Model3DFraming::fieldOfViewDegrees;
  if (hasUSDZLighting_) {
    for (const platform::UsdSceneLight& light : modelLights_) {
      // Lights from the file turn with the model. The matrix also scales the vector, hence the
      // normalize, and the sign flips because the shader wants the direction toward the light.
      const Vec3 travel = model3d::transformDirection(state.model, {light.direction[0], light.direction[1], light.direction[2]});
      state.lights.push_back({model3d::normalize(travel * -1.0f),
                              Vec3{light.color[0], light.color[1], light.color[2]} * light.intensity});
    }
  } else if (rig_) {
    // The rig does not pass through the model matrix, so its lights stay put while the model
    // turns.
    for (const Model3DLight* light : {&rig_->key, &rig_->fill, &rig_->bounce, &rig_->monitorFill}) {
      const float k = light->intensity * Model3DRenderer::radiancePerIntensity;
      state.lights.push_back(
          {model3d::normalize(light->from),
           Vec3{srgbChannelToLinear(light->color[0]) * k, srgbChannelToLinear(light->color[1]) * k,
                srgbChannelToLinear(light->color[2]) * k}});
    }
  }
  // The exponent counts doublings: 1 gives 2, 0 gives 1 and -1 gives 0.5. Switched off has to be a
  // plain 0, since an exponent of 0 would still light the model.
  state.iblIntensity = iblApplied_ ? std::exp2(iblExponent_) : 0.0f;
  return state;
}

bool Model3DSource::renderFrame() {
  if (!isLoaded_ || isHidden_ || emptied_) {
    return false;
  }
  renderer_->render(frameState());
  return true;
}

void Model3DSource::updateLighting(const Model3DPicture& picture, const Model3DLightingConfig& config) {
  if (hasUSDZLighting_ || !rig_) return;
  // adapt() is handed the rig and the running state to work on; when it returns false, the sample
  // flag and the image-based light stay as they are.
  if (!Model3DLighting::adapt(picture, config, cameraPosition_, lightingState_, *rig_)) return;
  hasReceivedLightingSample_ = true;
  applyImageBasedLight(config);
}

} // namespace lanternfly
