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
  // The pump has no 3D model yet.
  bool hasModel3D() const override { return false; }
  void setModel3DTargetAlpha(float, bool) override {}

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

} // namespace lanternfly::mainwindow
