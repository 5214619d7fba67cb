/*
 * Fake ports that record what they are called with in public members and answer from other members
 * a test sets beforehand. Handlers registered on them are stored, not run, so a test plays the
 * engine by calling the stored function itself. FakeWorld holds one set of fakes, and its
 * factories hand out those same shared objects, which lets a test inspect what the application is
 * using. FakePump and FakeDeck can also write to one CallLog, which shows the order of events
 * between them, destruction included.
 */
#pragma once

#include <atomic>
// Recording fakes of the engines the shell wires, for the model tests.

#include <deque>
#include <string>
#include <vector>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/App/Model/AppServices.h"
#include "platform/SerialQueue.h"

namespace lanternfly::app::testing {

// Shared by every fake: what was called, in order.
using CallLog = std::vector<std::string>;

// The log is borrowed and written to even in the destructor, so a CallLog passed in must outlive
// the pump. With a null log only the pump's own lists are filled.
struct FakePump final : FramePumpPort {
  explicit FakePump(CallLog* log = nullptr) : log_(log) {}
  ~FakePump() override {
    if (log_) {
      log_->push_back("~pump");
    }
  }
  // One call leaves two forms: start() adds "start" to `calls` and "pump.start" to the shared log.
  void note(const std::string& s) {
    calls.push_back(s);
    if (log_) {
      log_->push_back("pump." + s);
    }
  }
  std::shared_ptr<CameraFeed> cameraFeed() const override { return nullptr; }
  void start() override { ++starts, note("start"); }
  void stop() override { note("stop"); }
  void setSlideTexture(const platform::ImageRef& t, bool topLeft) override {
    slideTextures.push_back({t, topLeft});
    note("setSlideTexture");
  }
  // The identity is recorded at each call, but only a non-empty callback is queued. Clearing the
  // identity without a callback therefore adds to `identities` and leaves `answers` as it was.
  void setDeckIdentity(const std::optional<std::string>& id, std::function<void(const RestoredDeck&)> answer) override {
    identities.push_back(id);
    if (answer) {
      answers.push_back(std::move(answer));
    }
    note("setDeckIdentity");
  }
  // Answers the oldest setDeckIdentity on the main executor, as the pump does.
  void answerNext(platform::MainExecutor& main, RestoredDeck restored) {
    // Needs a queued answer, as front() on an empty deque is undefined. The callback is only
    // posted here; it runs when the test runs the executor, which leaves room for other events to
    // come in between.
    auto answer = std::move(answers.front());
    answers.pop_front();
    main.post([answer, restored] { answer(restored); });
  }
  bool isWindowLayerHidden() const override { return hidden; }
  // Pages and gesture switches go to their own lists and not through note(), so their order
  // against other calls cannot be read from `calls` or the log.
  void setWindowPage(int page, int count) override { pages.push_back({page, count}); }
  void setGesturesEnabled(bool e) override { gestures.push_back(e); }
  void setOnDeckTexture(const platform::ImageRef&, bool) override { note("setOnDeckTexture"); }
  // A missing id and an empty one both read "setOnDeck:", and the window source is not kept.
  void setOnDeck(const std::optional<std::string>& id, zeph::WindowSource) override { note("setOnDeck:" + id.value_or("")); }
  void clearOnDeck() override { note("clearOnDeck"); }
  void setFingerpaintPoseDemand(bool d) override { note(d ? "poseDemand:on" : "poseDemand:off"); }
  // The setters below replace the handler held before, so a test reaches only the one registered
  // last.
  void setOnSinkBound(std::function<void()> c) override { onSinkBound = std::move(c), note("setOnSinkBound"); }
  void setOnSinkLost(std::function<void()> c) override { onSinkLost = std::move(c), note("setOnSinkLost"); }
  void setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)> c) override {
    onSample = std::move(c), note("setOnFingerpaintSample");
  }
  void setPinchSessionHandlers(std::function<void()> s, std::function<void()> e) override {
    pinchStarted = std::move(s), pinchEnded = std::move(e), note("setPinchSessionHandlers");
  }
  void setAnnotationTexture(const platform::ImageRef& texture, bool) override { captions.push_back(texture); }
  // Converted at the time of the call and overwritten by the next one, unlike the captions, which
  // pile up.
  void setDrawingLayers(const InkLayers& layers) override { drawingLayers = layers.zephLayers(); }
  bool isBareCameraBackground() const override { return bareCamera; }
  std::optional<CompositeGeometry::InkPlacement> shownInkPlacement() const override { return shownInk; }
  bool isPreviewMirrored() const override { return mirrored; }
  bool isTrackingPrewarming() const override { return prewarming.load(); }
  bool isWithoutCamera() const override { return withoutCamera.load(); }

  CallLog* log_;
  std::vector<std::string> calls;
  int starts = 0;
  // These two flags may be flipped on one thread while another reads them. The other members are
  // plain and have no such protection.
  std::atomic<bool> prewarming{false};
  std::atomic<bool> withoutCamera{false};
  bool hidden = false;
  std::vector<std::pair<platform::ImageRef, bool>> slideTextures;
  std::vector<std::optional<std::string>> identities;
  std::deque<std::function<void(const RestoredDeck&)>> answers;
  std::vector<std::pair<int, int>> pages;
  std::vector<bool> gestures;
  std::function<void()> onSinkBound, onSinkLost, pinchStarted, pinchEnded;
  std::function<void(const std::optional<FingerpaintSample>&)> onSample;
  std::vector<platform::ImageRef> captions;
  std::vector<zeph::Layer> drawingLayers; // the latest
  bool bareCamera = false;
  std::optional<CompositeGeometry::InkPlacement> shownInk; // none: no preview yet
  bool mirrored = true;
};

// The three event methods only count. They change none of the answers, so a test sets `gateOpen`,
// `deferred` or `status` itself to move the installer on.
struct FakeInstaller final : ExtensionInstallerPort {
  void checkForUpgrade() override { ++upgradeChecks; }
  bool bootstrapComplete() const override { return gateOpen; }
  void observedLiveSinkBinding() override { ++bound; }
  void lostSinkBinding() override { ++lost; }
  // Text and key both come from `status`, so one assignment changes the two together.
  std::string statusText() const override { return status; }
  std::string statusKey() const override { return status; }
  bool hasDeferredUpgrade() const override { return deferred; }
  bool isApprovedAwaitingRestart() const override { return awaitingRestart; }
  bool gateOpen = false;
  int upgradeChecks = 0, bound = 0, lost = 0;
  std::string status = "idle";
  bool deferred = false, awaitingRestart = false;
};

// Only the destruction goes to the shared log; method calls stay in the deck's own `calls` and
// `moves`. The log is borrowed and must outlive the deck.
struct FakeDeck final : SlideDeckPort {
  FakeDeck() = default;
  explicit FakeDeck(CallLog* log) : log_(log) {}
  ~FakeDeck() override {
    if (log_) {
      log_->push_back("~deck");
    }
  }
  CallLog* log_ = nullptr;
  platform::ImageRef currentTexture() const override { return texture; }
  std::optional<DeckSourceInfo> source() const override { return sourceInfo; }
  int currentIndex() const override { return index; }
  bool currentSourceIsWelcome() const override { return welcome; }
  std::optional<std::string> deckIdentity() const override { return identity; }
  bool pendingTakeCut() const override { return takeCut; }
  // Writes the same flag the test sets, so a test can see that the code under test has consumed
  // the take cut.
  void setPendingTakeCut(bool v) override { takeCut = v; }
  bool lastLoadWasSourceSwap() const override { return sourceSwap; }
  // Records the request without changing `index` or calling `onPage`. A test that needs the page
  // change to follow has to set and call these itself.
  void goToSlide(int i, SlideAdvanceTrigger t) override { moves.push_back({i, t}); }
  // Each of these three notes its name before answering. Only restoreLastDeck() has an answer the
  // test can choose, through `restores`; the other two are fixed and load nothing into the
  // members.
  bool restoreLastDeck() override { return calls.push_back("restoreLastDeck"), restores; }
  bool showWelcomeDeckIfNeeded() override { return calls.push_back("showWelcomeDeckIfNeeded"), false; }
  bool loadWelcomeDeck() override { return calls.push_back("loadWelcomeDeck"), true; }
  void setOnTextureChanged(std::function<void(const platform::ImageRef&)> c) override { onTexture = std::move(c); }
  void setOnFirstTextureForSource(std::function<void(const platform::ImageRef&)> c) override { onFirst = std::move(c); }
  void setOnPageChanged(std::function<void(int)> c) override { onPage = std::move(c); }
  void setOnSourceCleared(std::function<void()> c) override { onCleared = std::move(c); }

  platform::ImageRef texture;
  std::optional<DeckSourceInfo> sourceInfo;
  int index = 0;
  bool welcome = false, takeCut = false, sourceSwap = false, restores = false;
  std::optional<std::string> identity;
  std::vector<std::pair<int, SlideAdvanceTrigger>> moves;
  std::vector<std::string> calls;
  std::function<void(const platform::ImageRef&)> onTexture, onFirst;
  std::function<void(int)> onPage;
  std::function<void()> onCleared;
};

// Holds the two handlers and nothing else. Each is empty until registered, and calling an empty
// std::function throws std::bad_function_call.
struct FakeOnDeck final : OnDeckSourcePort {
  void setOnTextureChanged(std::function<void(const platform::ImageRef&, bool)> c) override { onTexture = std::move(c); }
  void setOnSourceChanged(std::function<void(std::optional<zeph::WindowSource>, std::optional<std::string>)> c) override {
    onSource = std::move(c);
  }
  std::function<void(const platform::ImageRef&, bool)> onTexture;
  std::function<void(std::optional<zeph::WindowSource>, std::optional<std::string>)> onSource;
};

// Changing `value` does not run `onGranted`. A test that simulates the user granting access does
// both, the value first if the handler is to read the new one.
struct FakePermission final : CameraPermissionPort {
  CameraAuthorization current() const override { return value; }
  void startMonitoring() override { ++monitoring; }
  void setOnAuthorizationGranted(std::function<void()> a) override { onGranted = std::move(a); }
  CameraAuthorization value = CameraAuthorization::notDetermined;
  int monitoring = 0;
  std::function<void()> onGranted;
};

struct FakeScreenRecording final : ScreenRecordingPort {
  void startMonitoring() override { ++monitoring; }
  int monitoring = 0;
};

struct FakeSiblings final : MountedSiblingsPort {
  // Counts the scan but leaves `count` alone, so siblings appear or vanish only when the test says
  // so.
  void rescan() override { ++rescans; }
  size_t siblingCount() const override { return count; }
  int rescans = 0;
  size_t count = 0;
};

struct FakeLocation final : InstallLocationPort {
  InstallKind location() const override { return value; }
  // The path stays the same whatever `value` is set to.
  std::string locationPath() const override { return "/tmp/elsewhere"; }
  InstallKind value = InstallKind::userApplications;
};

// A check only raises its counter and never produces an offer. One appears when
// setAvailableUpdate() is called or the test fills `offer`.
struct FakeUpdates final : UpdateCheckerPort {
  void checkIfDue() override { ++dueChecks; }
  void checkInteractively() override { ++interactiveChecks; }
  std::optional<AvailableUpdate> availableUpdate() const override { return offer; }
  void setAvailableUpdate(std::optional<AvailableUpdate> u) override { offer = std::move(u); }
  int dueChecks = 0, interactiveChecks = 0;
  std::optional<AvailableUpdate> offer;
};

struct FakeSessions final : PresenterSessionsPort {
  // An empty sample is stored as an entry too, so the size of `samples` equals the number of
  // calls.
  void handleFingerpaintSample(const std::optional<FingerpaintSample>& s) override { samples.push_back(s); }
  void setOnPoseDemandChanged(std::function<void(bool)> c) override { onDemand = std::move(c); }
  std::vector<std::optional<FingerpaintSample>> samples;
  std::function<void(bool)> onDemand;
};

// Events are flattened to strings in order of arrival: releasing "a" after 1500 ms reads
// "released:a:1500".
struct FakeAnalytics final : AppAnalyticsPort {
  void virtualCameraSelected(const std::string& id) override { events.push_back("selected:" + id); }
  void virtualCameraReleased(const std::string& id, int64_t ms) override {
    events.push_back("released:" + id + ":" + std::to_string(ms));
  }
  void gestureFired() override { events.push_back("gesture_fired"); }
  std::vector<std::string> events;
};

// One set of fakes and the factories that hand them out (kept alive here so
// the tests can look at them after the services made them).
struct FakeWorld {
  std::shared_ptr<FakeLocation> location = std::make_shared<FakeLocation>();
  std::shared_ptr<FakeInstaller> installer = std::make_shared<FakeInstaller>();
  std::shared_ptr<FakeDeck> deck = std::make_shared<FakeDeck>();
  std::shared_ptr<FakeOnDeck> onDeck = std::make_shared<FakeOnDeck>();
  std::shared_ptr<FakePump> pump = std::make_shared<FakePump>();
  std::shared_ptr<FakeSessions> sessions = std::make_shared<FakeSessions>();
  std::shared_ptr<FakePermission> permission = std::make_shared<FakePermission>();
  std::shared_ptr<FakeScreenRecording> screenRecording = std::make_shared<FakeScreenRecording>();
  std::shared_ptr<FakeSiblings> siblings = std::make_shared<FakeSiblings>();
  std::shared_ptr<FakeUpdates> updates = std::make_shared<FakeUpdates>();
  bool gpuAvailable = true;

  // The lambdas capture `this`, so the FakeWorld must stay alive and in place for as long as the
  // factories may be called. Calling one twice returns the same fake with its earlier records
  // still in it.
  AppFactories factories() {
    AppFactories f;
    f.installLocation = [this] { return location; };
    f.installer = [this] { return installer; };
    f.gpuDevice = [this] {
      // Read when the factory runs, so a test may clear `gpuAvailable` after factories() has
      // returned.
      if (!gpuAvailable) {
        throw GpuUnavailableError("OpenGL ES 3.2 is required and unavailable on this system.");
      }
      // Unlike the fakes, a new device is made at each call.
      return std::make_shared<GpuDevice>(GpuDevice{"fake"});
    };
    f.slideDeck = [this](GpuDevice&) { return deck; };
    f.onDeckSource = [this](GpuDevice&) { return onDeck; };
    f.framePump = [this](GpuDevice&, const std::shared_ptr<AppearanceDriver>&,
                         const std::shared_ptr<CompositePreview>&) { return pump; };
    // There is no fake store: the services are handed a null pointer here.
    f.cameraSelection = [](FramePumpPort&) { return std::shared_ptr<CameraSelectionStore>(); };
    f.sessions = [this](FramePumpPort&) { return sessions; };
    f.cameraPermission = [this] { return permission; };
    f.screenRecording = [this] { return screenRecording; };
    f.mountedSiblings = [this] { return siblings; };
    f.updateChecker = [this] { return updates; };
    return f;
  }
};

// Inline because several test sources can include this header, and a plain function would then be
// defined more than once.
inline platform::ImageRef image(int width, int height) { return platform::makeImage(width, height); }

} // namespace lanternfly::app::testing
