#pragma once
// The main view's ports over the real engines: the frame pump, the live deck
// and the on-deck queue. Each takes a pointer that may be null (a shell
// running on fakes); then reads answer "nothing" and commands do nothing.
//
// Main thread only, as the objects they adapt.

#include "Lanternfly/MainWindow/Model/MainViewPorts.h"

namespace lanternfly {
class FramePump;
class OnDeckSource;
class SlideDeck;
} // namespace lanternfly

namespace lanternfly::mainwindow {

class FramePumpForMainView final : public MainViewPump {
public:
  explicit FramePumpForMainView(FramePump* pump) : pump_(pump) {}
  void setWindowLayerHidden(bool hidden) override;
  bool isWindowLayerHidden() const override;
  void setMirrorPreview(bool mirrored) override;
  void setTuning(const VisionOSTuning& tuning) override;
  bool hasModel3D() const override;
  // Applied on the hand-pose feed's queue, where the pinch recogniser runs.
  void setTrackingConfig(const TrackingConfig& config) override;
  void setModel3DLightingConfig(const Model3DLightingConfig& config) override;
  void refreshModel3DLighting() override;
  void applySpatialCompositingConfig(const SpatialCompositingConfig& config) override;
  void setPinchLocked(bool locked) override;
  void setOnHandGesture(std::function<void()> callback) override;

private:
  FramePump* const pump_;
};

class SlideDeckForMainView final : public MainViewDeck {
public:
  explicit SlideDeckForMainView(SlideDeck* deck) : deck_(deck) {}
  bool hasSource() const override;
  platform::ImageRef currentTexture() const override;
  void previousSlide() override;
  void nextSlide() override;
  bool loadWelcomeDeck() override;
  void commitTake(TakenSource taken) override;
  std::string sourceKey() const override;
  bool currentSourceIsWelcome() const override;
  int slideCount() const override;
  platform::Subscription observe(std::function<void()> changed) override;

private:
  SlideDeck* const deck_;
};

class OnDeckForMainView final : public MainViewOnDeck {
public:
  explicit OnDeckForMainView(OnDeckSource* onDeck) : onDeck_(onDeck) {}
  std::optional<TakenSource> takeSource() override;

private:
  OnDeckSource* const onDeck_;
};

// Until the presenter sessions reach the main view: nothing to set up.
class NoSessionsForMainView final : public MainViewSessions {
public:
  void setInkColor(const InkColor&) override {}
  void setOnPointingHint(std::function<void()>) override {}
};

} // namespace lanternfly::mainwindow
