#pragma once
// The frame pump behind the shell's port.
//
// Created and destroyed on the main thread; the pump's own threading holds
// (its setters post to the pump queue and return at once).

#include <chrono>
#include <memory>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/FramePump/FramePump.h"

namespace lanternfly::app {

class FramePumpAdapter final : public FramePumpPort {
public:
  explicit FramePumpAdapter(FramePump::Environment environment);
  // Stops the pump, waits (at most drainLimit) for the work its queue holds
  // and releases it, which joins its queue and its camera.
  ~FramePumpAdapter() override;

  FramePump& pump() { return *pump_; }
  FramePump* realPump() override { return pump_.get(); }

  std::shared_ptr<CameraFeed> cameraFeed() const override { return pump_->cameraFeed(); }
  // A start after a stop (a camera removal that failed) runs the pump again,
  // and the next stop stops it again.
  void start() override {
    stopped_ = false;
    pump_->start();
  }
  // Asks the pump to stop and returns at once; the pump stops on its queue.
  void stop() override;
  void setSlideTexture(const platform::ImageRef& texture, bool originTopLeft) override {
    pump_->setSlideTexture(texture, originTopLeft);
  }
  void setDeckIdentity(const std::optional<std::string>& identity,
                       std::function<void(const RestoredDeck&)> answer) override;
  bool isWindowLayerHidden() const override { return pump_->isWindowLayerHidden(); }
  bool isPreviewMirrored() const override { return pump_->mirrorPreview(); }
  bool isTrackingPrewarming() const override { return pump_->isTrackingPrewarming(); }
  bool isWithoutCamera() const override { return pump_->isWithoutCamera(); }
  void setWindowPage(int page, int pageCount) override { pump_->setWindowPage(page, pageCount); }
  void setGesturesEnabled(bool enabled) override { pump_->setGesturesEnabled(enabled); }
  void setOnDeckTexture(const platform::ImageRef& texture, bool originTopLeft) override {
    pump_->setOnDeckTexture(texture, originTopLeft);
  }
  void setOnDeck(const std::optional<std::string>& identity, zeph::WindowSource source) override {
    pump_->setOnDeck(identity, source);
  }
  void clearOnDeck() override { pump_->clearOnDeck(); }
  void setFingerpaintPoseDemand(bool demand) override { pump_->setFingerpaintPoseDemand(demand); }
  void setOnSinkBound(std::function<void()> callback) override { pump_->onSinkBound = std::move(callback); }
  void setOnSinkLost(std::function<void()> callback) override { pump_->onSinkLost = std::move(callback); }
  void setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)> callback) override {
    pump_->setOnFingerpaintSample(std::move(callback));
  }
  void setPinchSessionHandlers(std::function<void()> started, std::function<void()> ended) override;
  void setAnnotationTexture(const platform::ImageRef& texture, bool originTopLeft) override {
    pump_->setAnnotationTexture(texture, originTopLeft);
  }
  void setAnnotationOpacity(float opacity) override { pump_->setAnnotationOpacity(opacity); }
  void setDrawingLayers(const InkLayers& layers) override { pump_->setDrawingLayers(layers); }
  void setDrawingOpacity(float opacity) override { pump_->setDrawingOpacity(opacity); }
  void setDrawingWidthScale(float scale) override { pump_->setDrawingWidthScale(scale); }
  bool isBareCameraBackground() const override { return pump_->isBareCameraBackground(); }
  std::optional<CompositeGeometry::InkPlacement> shownInkPlacement() const override {
    return pump_->shownInkPlacement();
  }

private:
  // How long the destructor waits for the pump queue.
  static constexpr std::chrono::seconds drainLimit{10};

  std::shared_ptr<FramePump> pump_;
  bool stopped_ = false;
};

} // namespace lanternfly::app
