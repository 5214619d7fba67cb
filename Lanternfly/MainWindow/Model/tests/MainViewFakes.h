/*
 * Stands in for the pump, deck, sessions and on-deck queue behind the main view, so a test can
 * drive the controller without any engine. Values the controller pushes land in vectors and
 * counters, while values it reads back come from plain fields that the test sets. The fixture owns
 * the fakes by value and makeView hands references to them to a new controller, so they have to
 * outlive it. Model loads take a separate path through modelFlow, modelLoader and modelPump.
 */
#pragma once
// Fakes of the engines the main view drives, and a fixture that builds the
// controller over them with the real appearance driver, real tuning holders
// over memory settings, a real 3D-model load flow (its loads completed by
// hand), and a ManualExecutor on a FakeClock.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/tests/Model3DFlowFakes.h"
#include "platform/observation/ObserverList.h"
#include "platform/settings/MemorySettingsStorage.h"

namespace lanternfly::mainwindow::testing {

// The reaction setters write twice: a tag into the shared calls list and the value into their own
// vector. A test can thus check the order across kinds, such as glass before lighting, as well as
// what was sent.
struct FakePump final : MainViewPump {
  std::vector<std::string> calls; // the engine calls of the reactions, in order
  std::vector<bool> hiddenCalls;
  bool hidden = false;
  std::vector<bool> mirrorCalls;
  std::vector<VisionOSTuning> tunings;
  // Set by the test. installModel puts its model into modelPump and leaves this flag alone, so
  // hasModel3D() stays false unless the test raises it.
  bool model = false;

  // Repeated values are kept in hiddenCalls, so a redundant call shows up there although hidden
  // looks unchanged. Nothing goes into calls.
  void setWindowLayerHidden(bool value) override {
    hiddenCalls.push_back(value);
    hidden = value;
  }
  bool isWindowLayerHidden() const override { return hidden; }
  void setTuning(const VisionOSTuning& tuning) override {
    calls.push_back("glass");
    tunings.push_back(tuning);
  }
  bool hasModel3D() const override { return model; }

  std::vector<TrackingConfig> trackingConfigs;
  std::vector<Model3DLightingConfig> lightingConfigs;
  int relights = 0;
  std::vector<SpatialCompositingConfig> spatialConfigs;
  std::vector<bool> pinchLocks;
  std::function<void()> onHandGesture;
  void setTrackingConfig(const TrackingConfig& config) override {
    calls.push_back("tracking");
    trackingConfigs.push_back(config);
  }
  void setModel3DLightingConfig(const Model3DLightingConfig& config) override {
    calls.push_back("lighting");
    lightingConfigs.push_back(config);
  }
  // Counted apart from calls, so a relight does not disturb a comparison of the reaction order.
  void refreshModel3DLighting() override { ++relights; }
  void applySpatialCompositingConfig(const SpatialCompositingConfig& config) override {
    calls.push_back("spatial");
    spatialConfigs.push_back(config);
  }
  void setPinchLocked(bool locked) override {
    calls.push_back(locked ? "lock" : "unlock");
    pinchLocks.push_back(locked);
  }
  void setMirrorPreview(bool mirrored) override {
    calls.push_back("mirror");
    mirrorCalls.push_back(mirrored);
  }
  void setOnHandGesture(std::function<void()> callback) override { onHandGesture = std::move(callback); }
};

// Observers hear of a change through load() and clear(). Writing the fields or calling
// setTexture() is silent, and a test that needs a reaction then calls observers.notify() itself.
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
  // Reports success but leaves source as it was; a test that wants the deck to appear calls load()
  // too.
  bool loadWelcomeDeck() override {
    ++welcomeLoads;
    return true;
  }
  void commitTake(TakenSource taken) override { commits.push_back(std::move(taken)); }

  std::string key;
  bool welcome = false;
  int slides = 0;
  platform::ObserverList<> observers;
  // key and slides keep their values after clear(), so source gates both getters: after
  // load("deck", 3) and clear(), slides is still 3 but slideCount() gives 0 and the key is empty.
  std::string sourceKey() const override { return source ? key : std::string(); }
  bool currentSourceIsWelcome() const override { return welcome; }
  int slideCount() const override { return source ? slides : 0; }
  platform::Subscription observe(std::function<void()> changed) override {
    return observers.add([changed = std::move(changed)] { changed(); });
  }
  // A new live source: its key and slide count; tells the observers.
  void load(std::string newKey, int count = 3, bool isWelcome = false) {
    source = true;
    key = std::move(newKey);
    slides = count;
    welcome = isWelcome;
    setTexture(1920, 1080);
    // Comes last because observers read the deck back from inside the callback and must find the
    // new key, count and texture together.
    observers.notify();
  }
  void clear() {
    source = false;
    texture.reset();
    observers.notify();
  }

  void setTexture(int width, int height) {
    // A fresh image each time, so the texture's identity changes even when its size does not.
    // Width and height are what the slide aspect is worked out from.
    auto image = std::make_shared<platform::Image>();
    image->width = width;
    image->height = height;
    texture = image;
  }
};

struct FakeSessions final : MainViewSessions {
  std::vector<std::string> inks;
  std::function<void()> onPointingHint;
  void setInkColor(const InkColor& color) override { inks.emplace_back(color.hex()); }
  void setOnPointingHint(std::function<void()> callback) override { onPointingHint = std::move(callback); }
};

struct FakeOnDeck final : MainViewOnDeck {
  std::optional<TakenSource> queued;
  // Hands the queued source over once: the exchange leaves the queue empty, so a second take gets
  // nullopt until the test queues another.
  std::optional<TakenSource> takeSource() override { return std::exchange(queued, std::nullopt); }
};

class MainViewFixture {
protected:
  // Declaration order matters from here on. The executor and the driver take the clock, and the
  // tunings take the settings, so those come first; view is last and so is destroyed before
  // everything it refers to.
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
  lanternfly::testing::HandLoader modelLoader;
  lanternfly::testing::RecordingPump modelPump;
  std::shared_ptr<Model3DLoadFlow> modelFlow;
  std::unique_ptr<SwapSession> swap;
  std::unique_ptr<MainViewController> view;

  // A new controller over a new load flow (the old controller goes first).
  void makeView(bool withSwap = true) {
    if (withSwap) {
      swap = std::make_unique<SwapSession>([](bool) {}, [](SwapFillMode) {});
    }
    // Held in a local first, because assigning modelFlow here would drop the old flow while the
    // old controller still has its raw pointer. The assignment to view destroys that controller,
    // and then the old flow can go.
    auto flow = Model3DLoadFlow::create({&main, &modelLoader, &modelPump, {}, {}});
    view = std::make_unique<MainViewController>(MainViewController::Collaborators{
        pump, deck, onDeck, *driver, devTuning, opacityTuning, swap.get(), settings, main, clock, flow.get()});
    modelFlow = std::move(flow);
  }

  // A model loaded through the flow, as a dropped file would be.
  void installModel(const std::string& name = "teapot.usdz") {
    // Starts the load directly instead of requesting it, which skips the size question, so the
    // load is pending at once.
    modelFlow->startModel3DLoad("/models/" + name);
    // The loader keeps finished loads in its list, so the newest one is at size() - 1, not at 0.
    modelLoader.succeed(modelLoader.pending.size() - 1);
  }
};

} // namespace lanternfly::mainwindow::testing
