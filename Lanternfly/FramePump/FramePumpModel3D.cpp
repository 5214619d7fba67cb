/*
 * Runs one 3D model on the compositor's spatial layer, from install through a repeating
 * main-thread tick to teardown. Each tick advances the source, eases opacity toward its target,
 * sends layer values to the output and asks for a render. Lighting takes a longer path: a due tick
 * posts to the pump queue, which shrinks the latest camera frame, and the result returns to the
 * main thread to update the model's lights and the smoothed tonal envelope. Installing always
 * tears down first, so both paths begin from reset state.
 */
#include "Lanternfly/FramePump/FramePumpModel3D.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <stdexcept>

#include "platform/Log.h"
#include "platform/files/FileURL.h"
#include "platform/process/AllocatorTuning.h"
#include "shared/Compositor/TonalEnvelopeAnalyzer.h"
#include "shared/Perf/PerfSignposts.h"

namespace lanternfly {

namespace {

const platform::Logger& log() {
  static const platform::Logger& logger = platform::Log::get("studio.quillmere.Lanternfly", "FramePump");
  return logger;
}

// A string that does not parse as a file URL is treated as a plain path, so the log still gets a
// short name.
std::string lastPathComponent(const std::string& url) {
  const auto path = platform::pathFromFileURL(url);
  return (path ? *path : std::filesystem::path(url)).filename().string();
}

} // namespace

// The constructor is private, which rules out make_shared here. Shared ownership is required
// because the timer and lighting callbacks rely on weak_from_this().
std::shared_ptr<FramePumpModel3D> FramePumpModel3D::create(Dependencies dependencies) {
  return std::shared_ptr<FramePumpModel3D>(new FramePumpModel3D(std::move(dependencies)));
}

FramePumpModel3D::FramePumpModel3D(Dependencies dependencies)
    : deps_(std::move(dependencies)), model3DLightingConfig_(deps_.lightingConfig),
      spatialCompositingConfig_(deps_.spatialConfig) {
  // Only these four are mandatory; the callback dependencies may be empty and are tested before
  // each call.
  if (!deps_.main || !deps_.clock || !deps_.output || !deps_.pumpQueue) {
    throw std::invalid_argument("FramePumpModel3D needs a main executor, a clock, an output and the pump queue");
  }
}

FramePumpModel3D::~FramePumpModel3D() { model3DTimer_.cancel(); }

void FramePumpModel3D::installModel3D(std::shared_ptr<Model3DSource> source) {
  if (!deps_.output->hasCompositor()) {
    log().error("installModel3D before compositor is up; ignoring");
    return;
  }
  // Must precede the assignments below: teardown leaves both alphas and the layer opacity at 1,
  // which would cancel the fade-in if it ran later.
  tearDownModel3D();
  model3DSource_ = std::move(source);
  hasModel3DBound_.store(true, std::memory_order_release);
  // Finished renders reach the compositor straight from the renderer's queue.
  std::weak_ptr<Model3DLayerOutput> output = deps_.output;
  // The handler captures the output weakly and not this object, so the renderer's thread never
  // touches main-thread state.
  model3DSource_->renderer().setImageHandler([output](platform::ImageRef image) {
    if (auto out = output.lock()) out->setSpatialTexture(std::move(image));
  });
  model3DLastTickTime_ = deps_.clock->nowSeconds();
  model3DCurrentAlpha_ = 0;
  model3DTargetAlpha_ = 1;
  deps_.output->setSpatialOpacity(0);
  // With no refresh time recorded, the first tick counts as due and lights the model straight
  // away.
  model3DLastLightingRefresh_.reset();
  model3DPinchAdapter_ = std::make_unique<Model3DPinchAdapter>(std::weak_ptr<Model3DPinchTarget>(model3DSource_));
  model3DPinchAdapter_->setLocked(deps_.pinchControllerLocked ? deps_.pinchControllerLocked() : false);
  // Needs the source, the adapter and the target alpha already in place, since all three decide
  // the result.
  updateModel3DPinchEligibility();
  // This object holds the timer's token, so a strong capture could keep it alive through its own
  // timer.
  std::weak_ptr<FramePumpModel3D> weak = weak_from_this();
  model3DTimer_ = deps_.main->postRepeating(
      std::chrono::nanoseconds(static_cast<int64_t>(tickIntervalSeconds * 1e9)), [weak] {
        if (auto self = weak.lock()) self->model3DTick();
      });
  log().info("model3d installed: asset={}", platform::Log::pub(lastPathComponent(model3DSource_->assetURL())));
  // Reading, decoding and uploading the model and compiling its shaders
  // freed a good deal more than the model keeps (some 5 to 10 MB): hand it
  // back now rather than at the next periodic release.
  platform::releaseFreeMemory();
}

void FramePumpModel3D::removeModel3D() {
  tearDownModel3D();
  log().info("model3d removed");
}

void FramePumpModel3D::tearDownModel3D() {
  model3DTimer_.cancel();
  model3DTimer_ = {};
  if (model3DSource_) {
    // No image of the old model may reach the compositor after this.
    model3DSource_->renderer().setImageHandler({});
    model3DSource_->renderer().flush();
  }
  model3DSource_.reset();
  hasModel3DBound_.store(false, std::memory_order_release);
  model3DLastTickTime_.reset();
  if (model3DPinchAdapter_) model3DPinchAdapter_->reset();
  if (deps_.resetTwoHandRecognizer) deps_.resetTwoHandRecognizer();
  model3DPinchAdapter_.reset();
  pinchSessionRoutedToModel3D = false;
  // Source and adapter are both null by now, so this publishes false to readers on other threads.
  updateModel3DPinchEligibility();
  if (deps_.output->hasCompositor()) {
    Model3DLayerOutput& out = *deps_.output;
    // The texture goes first, so raising the opacity to 1 afterwards has no old model to show.
    out.setSpatialTexture(nullptr);
    out.setSpatialOpacity(1);
    out.setSpatialBackgroundBlurSigma(0);
    out.setSpatialLevelMatch(0, 1, 0);
    out.setSpatialLightWrap(0, 0);
    out.setSpatialUnderlayBlurSigma(0);
    out.setSpatialEdgeSoftness(0);
  }
  spatialTonalEnvelope_.reset();
  model3DCurrentAlpha_ = 1;
  model3DTargetAlpha_ = 1;
}

void FramePumpModel3D::updateModel3DPinchEligibility() {
  // Tests the target alpha rather than the current one: a model that starts fading out stops
  // taking pinches at once, while still partly visible.
  const bool eligible =
      model3DPinchAdapter_ && model3DSource_ && !model3DSource_->isHidden() && model3DTargetAlpha_ > 0;
  pinchEligibleForModel3D_.store(eligible, std::memory_order_release);
}

void FramePumpModel3D::setModel3DTargetAlpha(float alpha) {
  model3DTargetAlpha_ = alpha;
  // Only showing changes the flag here. Hiding waits for the tick to finish the fade, otherwise
  // the model would vanish abruptly.
  if (alpha > 0 && model3DSource_) model3DSource_->setHidden(false);
  updateModel3DPinchEligibility();
}

float FramePumpModel3D::backgroundBlurSigma(double scale, float opacity) {
  // Scales up to 1.3 give no blur and 2.5 or more give the full 4. At scale 1.9, t is 0.5, the
  // smoothstep is 0.5 and the sigma is 2 at full opacity.
  const float t = std::clamp((static_cast<float>(scale) - 1.3f) / 1.2f, 0.0f, 1.0f);
  return 4 * (t * t * (3 - 2 * t)) * opacity;
}

void FramePumpModel3D::model3DTick() {
  if (!model3DSource_ || !deps_.output->hasCompositor()) return;
  PerfSignposts::interval(PerfSignposts::Category::model3DTick, "tick", [&] {
    const double now = deps_.clock->nowSeconds();
    // A clock that went backwards gives a negative step, as it stands.
    const double step = std::min(model3DLastTickTime_ ? now - *model3DLastTickTime_ : 0.0, largestTickStep);
    model3DLastTickTime_ = now;
    model3DSource_->tick(step);

    // A tick of 1/30 s moves alpha by about 0.15, so a full fade takes seven ticks; the min and
    // max below make it land exactly on the target.
    const float d = static_cast<float>(step) * fadeSpeed;
    if (model3DTargetAlpha_ > model3DCurrentAlpha_) {
      model3DCurrentAlpha_ = std::min(model3DTargetAlpha_, model3DCurrentAlpha_ + d);
    } else if (model3DTargetAlpha_ < model3DCurrentAlpha_) {
      model3DCurrentAlpha_ = std::max(model3DTargetAlpha_, model3DCurrentAlpha_ - d);
    }
    deps_.output->setSpatialOpacity(model3DCurrentAlpha_);
    if (model3DTargetAlpha_ == 0 && model3DCurrentAlpha_ <= hiddenThreshold) {
      model3DSource_->setHidden(true);
    }
    deps_.output->setSpatialBackgroundBlurSigma(backgroundBlurSigma(model3DSource_->scale(), model3DCurrentAlpha_));

    // The layer is cleared only when nothing was rendered and the source is hidden; a visible
    // source without a new frame keeps its last image.
    if (model3DSource_->renderFrame()) {
      // An unchanged pose draws nothing new: the last image stays the layer.
      if (platform::ImageRef image = model3DSource_->renderer().latestImage()) {
        deps_.output->setSpatialTexture(std::move(image));
      }
    } else if (model3DSource_->isHidden()) {
      deps_.output->setSpatialTexture(nullptr);
    }

    const float interval = model3DLightingConfig_.refreshIntervalSeconds;
    bool due = !model3DLastLightingRefresh_;
    if (!due) {
      // An interval of zero or less means retrying every tick until the source has received one
      // sample, then stopping. Otherwise, with 0.5 s and a last refresh at 10.0, the next is due
      // at 10.5.
      due = interval <= 0 ? !model3DSource_->hasReceivedLightingSample() : now - *model3DLastLightingRefresh_ >= interval;
    }
    if (due) {
      // Stamped when the request is made, not when it succeeds, so with a positive interval a
      // missing camera frame is retried only after that interval.
      model3DLastLightingRefresh_ = now;
      refreshModel3DLighting();
    }
    return 0;
  });
}

platform::PixelBufferRef FramePumpModel3D::lightingSnapshot(const platform::PixelBuffer& camera) {
  // A 1920x1080 frame becomes 128x72, and a 64x32 one is enlarged to 128x64. The lower bound of 1
  // keeps very thin frames from rounding to a zero side.
  const double factor = double(lightingSnapshotSide) / std::max(1, std::max(camera.width(), camera.height()));
  const int width = std::max(1, static_cast<int>(std::lround(camera.width() * factor)));
  const int height = std::max(1, static_cast<int>(std::lround(camera.height() * factor)));
  auto snapshot = std::make_shared<platform::PixelBuffer>(width, height);
  // libyuv's "ARGB" is BGRA in memory.
  if (libyuv::ARGBScale(camera.data(), static_cast<int>(camera.stride()), camera.width(), camera.height(),
                        snapshot->data(), static_cast<int>(snapshot->stride()), width, height, libyuv::kFilterBox) != 0) {
    return nullptr;
  }
  return snapshot;
}

void FramePumpModel3D::refreshModel3DLighting() {
  std::weak_ptr<FramePumpModel3D> weak = weak_from_this();
  platform::MainExecutor* main = deps_.main;
  auto lastCameraBuffer = deps_.lastCameraBuffer;
  // The task uses copies and locks the weak pointer only back on the main thread. Locking it on
  // the pump queue could drop the last reference there and run the destructor on the wrong thread.
  deps_.pumpQueue->post([weak, main, lastCameraBuffer] {
    platform::PixelBufferRef camera = lastCameraBuffer ? lastCameraBuffer() : nullptr;
    if (!camera || camera->width() < 1 || camera->height() < 1) return;
    platform::PixelBufferRef snapshot = lightingSnapshot(*camera);
    if (!snapshot) return;
    main->post([weak, snapshot] {
      if (auto self = weak.lock()) self->applyLighting(snapshot);
    });
  });
}

void FramePumpModel3D::applyLighting(const platform::PixelBufferRef& snapshot) {
  if (model3DSource_) {
    model3DSource_->updateLighting({snapshot->data(), snapshot->width(), snapshot->height(), snapshot->stride()},
                                   model3DLightingConfig_);
  }
  const std::optional<TonalEnvelope> sample = TonalEnvelopeAnalyzer::sample(
      *snapshot, spatialCompositingConfig_.useConservativePercentiles, spatialCompositingConfig_.sampleSensitivity);
  // Without a tonal sample the previous envelope and layer values stay, though the lights have
  // already been updated.
  if (!sample) return;
  // The first sample after a reset is taken whole, so the level does not drift in from neutral.
  spatialTonalEnvelope_ = spatialTonalEnvelope_
                              ? smoothEnvelope(*spatialTonalEnvelope_, *sample, model3DLightingConfig_.refreshIntervalSeconds)
                              : *sample;
  applyFinishing();
}

TonalEnvelope FramePumpModel3D::smoothEnvelope(const TonalEnvelope& previous, const TonalEnvelope& sample,
                                               float refreshIntervalSeconds) {
  // Uses the configured interval, not measured time. At 0.5 s the weights are about 0.16 for
  // half-life 2 and 0.07 for 5, so black going from 0.10 toward 0.20 reaches about 0.116.
  const double step = std::max(static_cast<double>(refreshIntervalSeconds), 0.05);
  const auto weight = [step](double halfLife) { return static_cast<float>(1 - std::exp2(-step / halfLife)); };
  const float black = weight(sample.black > previous.black ? 2 : 5);
  const float white = weight(sample.white < previous.white ? 2 : 5);
  return {previous.black + (sample.black - previous.black) * black, previous.white + (sample.white - previous.white) * white};
}

void FramePumpModel3D::applyFinishing() {
  if (!deps_.output->hasCompositor()) return;
  // Before any sample the identity envelope stands in, so the other finishing settings can still
  // be applied.
  const TonalEnvelope envelope = spatialTonalEnvelope_.value_or(TonalEnvelope::identity());
  const SpatialCompositingConfig& c = spatialCompositingConfig_;
  deps_.output->setSpatialLevelMatch(envelope.black, envelope.white, c.levelMatchStrength);
  deps_.output->setSpatialLightWrap(c.lightWrapWidth, c.lightWrapStrength);
  deps_.output->setSpatialUnderlayBlurSigma(c.underlayBlurSigma);
  deps_.output->setSpatialEdgeSoftness(c.modelEdgeSoftness);
}

void FramePumpModel3D::applySpatialCompositingConfig(const SpatialCompositingConfig& config) {
  // Layer settings take effect immediately; the percentile and sensitivity settings matter only
  // from the next camera sample.
  spatialCompositingConfig_ = config;
  applyFinishing();
}

void FramePumpModel3D::setModel3DLightingConfig(const Model3DLightingConfig& config) {
  model3DLightingConfig_ = config;
  if (model3DSource_) {
    // Clearing the time also makes the next tick due, so the interval is counted afresh from that
    // tick.
    model3DLastLightingRefresh_.reset();
    refreshModel3DLighting();
  }
}

} // namespace lanternfly
