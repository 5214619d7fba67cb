#pragma once
// Fakes of the engines the main view drives, and a fixture that builds the
// controller over them with the real appearance driver, real tuning holders
// over memory settings, and a ManualExecutor on a FakeClock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly::mainwindow::testing {

struct FakePump final : MainViewPump {
  std::vector<bool> hiddenCalls;
  bool hidden = false;
  std::vector<bool> mirrorCalls;
  std::vector<VisionOSTuning> tunings;
  bool model = false;
  std::vector<std::pair<float, bool>> alphaCalls;

  void setWindowLayerHidden(bool value) override {
    hiddenCalls.push_back(value);
    hidden = value;
  }
  bool isWindowLayerHidden() const override { return hidden; }
  void setMirrorPreview(bool mirrored) override { mirrorCalls.push_back(mirrored); }
  void setTuning(const VisionOSTuning& tuning) override { tunings.push_back(tuning); }
  bool hasModel3D() const override { return model; }
  void setModel3DTargetAlpha(float alpha, bool unhide) override { alphaCalls.emplace_back(alpha, unhide); }
};

struct FakeDeck final : MainViewDeck {
  bool source = false;
  platform::ImageRef texture;
  int previous = 0;
  int next = 0;
  int welcomeLoads = 0;
  std::vector<TakenSource> commits;

  bool hasSource() const override { return source; }
  platform::ImageRef currentTexture() const override { return texture; }
  void previousSlide() override { ++previous; }
  void nextSlide() override { ++next; }
  bool loadWelcomeDeck() override {
    ++welcomeLoads;
    return true;
  }
  void commitTake(TakenSource taken) override { commits.push_back(std::move(taken)); }

  void setTexture(int width, int height) {
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = height;
    texture = image;
  }
};

struct FakeOnDeck final : MainViewOnDeck {
  std::optional<TakenSource> queued;
  std::optional<TakenSource> takeSource() override { return std::exchange(queued, std::nullopt); }
};

class MainViewFixture {
protected:
  platform::FakeClock clock;
  platform::ManualExecutor main{clock};
  platform::Settings settings{std::make_unique<platform::MemorySettingsStorage>()};
  std::shared_ptr<AppearanceDriver> driver =
      std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock);
  DevTuning devTuning{VisionOSTuning::defaults, settings};
  OpacityTuning opacityTuning{OpacityConfig::defaults, settings};
  FakePump pump;
  FakeDeck deck;
  FakeOnDeck onDeck;
  std::unique_ptr<SwapSession> swap;
  std::unique_ptr<MainViewController> view;

  void makeView(bool withSwap = true) {
    if (withSwap) {
      swap = std::make_unique<SwapSession>([](bool) {}, [](SwapFillMode) {});
    }
    view = std::make_unique<MainViewController>(MainViewController::Collaborators{
        pump, deck, onDeck, *driver, devTuning, opacityTuning, swap.get(), settings, main, clock});
  }
};

} // namespace lanternfly::mainwindow::testing
