/*
 * Carries changes in the tuning records, view state, pinch activity and deck over to the view, the
 * pump, the appearance driver and the hints. A signal only asks for a pass on the main queue; the
 * pass lets each watcher compare the present value with the one it remembers and react to a
 * difference. install() takes the present values as the baseline without reacting, then
 * subscribes. performAppearSetup() applies the current values directly, without going through the
 * watchers.
 */
#include "Lanternfly/MainWindow/Model/ChangeReactor.h"

#include "Lanternfly/MainWindow/Model/TuningRecords.h"
#include "platform/Log.h"
#include "shared/Ink/InkColor.h"

namespace lanternfly::mainwindow {

namespace {
const platform::Logger& changeReactorLog() {
  return platform::Log::get("studio.quillmere.Lanternfly", "ContentView");
}

template <class T> bool same(const T& a, const T& b) { return a == b; }
} // namespace

// One watched value: remembers what was last seen and reacts to a change.
class ChangeReactor::Watcher {
public:
  virtual ~Watcher() = default;
  // Remembers the present value without reacting.
  virtual void record() = 0;
  // Reacts when the value differs from the remembered one; returns whether
  // it did differ.
  virtual bool check() = 0;
};

namespace {

// Watches a tuning record through its holder's snapshot and passes on only records whose numbers
// are finite. The holder is kept by reference and must outlive the watcher.
template <class Record, class Holder> class RecordWatcher final : public ChangeReactor::Watcher {
public:
  RecordWatcher(Holder& holder, std::function<void(const Record&)> react)
      : holder_(holder), react_(std::move(react)) {}
  void record() override { last_ = holder_.snapshot(); }
  bool check() override {
    const Record now = holder_.snapshot();
    if (sameRecord(now, last_)) {
      return false;
    }
    // Remembered even if it is rejected below. Otherwise it would differ from the last good record
    // in every round, be logged each time and use up the round limit.
    last_ = now;
    if (!isFiniteRecord(now)) {
      // The engine keeps the last good record.
      changeReactorLog().error("tuning {} holds a number that is not finite; not applied",
                               Record::userDefaultsKey);
      return true;
    }
    react_(now);
    return true;
  }

private:
  Holder& holder_;
  const std::function<void(const Record&)> react_;
  Record last_{};
};

// An event counted where it happens and handled by the next pass: a value
// that goes and comes back between two passes would look unchanged to a
// ValueWatcher, but every such event still gets its reaction.
class EventWatcher final : public ChangeReactor::Watcher {
public:
  EventWatcher(std::atomic<bool>& pending, std::function<void()> react)
      : pending_(pending), react_(std::move(react)) {}
  // Drops an event from before the baseline, so it causes no reaction later.
  void record() override { pending_.store(false); }
  bool check() override {
    // Reads and clears in one step before reacting, so an event that arrives during the reaction
    // stays pending for the next round. Several events before one check leave a single flag and
    // get one reaction together.
    if (!pending_.exchange(false)) {
      return false;
    }
    react_();
    return true;
  }

private:
  std::atomic<bool>& pending_;
  const std::function<void()> react_;
};

// Watches a value computed by a read function, for sources without a record holder. T needs a
// default value and ==; until record() runs, the comparison is against that default.
template <class T> class ValueWatcher final : public ChangeReactor::Watcher {
public:
  ValueWatcher(std::function<T()> read, std::function<void(const T&)> react)
      : read_(std::move(read)), react_(std::move(react)) {}
  void record() override { last_ = read_(); }
  bool check() override {
    T now = read_();
    if (now == last_) {
      return false;
    }
    // Stored before the reaction, so if the reaction changes this same value again, the next round
    // notices it.
    last_ = now;
    react_(now);
    return true;
  }

private:
  const std::function<T()> read_;
  const std::function<void(const T&)> react_;
  T last_{};
};

} // namespace

// Only registers watchers; nothing is observed before install(). The order of registration is the
// order of checks within a round. The reactions hold references to the sources, which must
// therefore outlive the reactor. self_ lets a posted pass find out whether the reactor still
// exists.
ChangeReactor::ChangeReactor(Sources sources) : s_(sources), self_(std::make_shared<ChangeReactor*>(this)) {
  MainViewController& view = s_.view;
  MainViewPump& pump = s_.pump;
  AppearanceDriver& driver = view.appearanceDriver();
  watchRecord<VisionOSTuning>(s_.devTuning, [&view](const VisionOSTuning& v) { view.pushGlassTuning(v); });
  watchRecord<BiasConfig>(s_.biasTuning, [&driver](const BiasConfig& v) { driver.setBiasConfig(v); });
  watchRecord<TiltConfig>(s_.tiltTuning, [&driver](const TiltConfig& v) { driver.setTiltConfig(v); });
  watchRecord<OpacityConfig>(s_.opacityTuning, [&driver](const OpacityConfig& v) { driver.setOpacityConfig(v); });
  watchRecord<TrackingConfig>(s_.trackingTuning, [&pump](const TrackingConfig& v) { pump.setTrackingConfig(v); });
  watchRecord<Model3DLightingConfig>(s_.model3DLightingTuning,
                                     [&view](const Model3DLightingConfig& v) { view.applyModel3DLighting(v); });
  watchRecord<SpatialCompositingConfig>(
      s_.spatialCompositingTuning, [&pump](const SpatialCompositingConfig& v) { pump.applySpatialCompositingConfig(v); });
  watchValue<bool>([&view] { return view.inputLocked.get(); }, [&view](const bool& v) { view.applyInputLock(v); });
  watchValue<bool>([&view] { return view.isSetupModeActive.get(); },
                   [&view](const bool& v) { view.handleSetupModeChange(v); });
  // Every end of a pinch, also one whose start came in the same pass (the
  // main thread was busy while a short pinch moved the slide).
  watchers_.push_back(std::make_unique<EventWatcher>(pinchEnded_, [&view] { view.handlePinchEnded(); }));
  MainViewDeck& deck = s_.deck;
  // Only the loss of the source leads to a reaction; its arrival is just remembered, so that a
  // later loss counts as a change.
  watchValue<bool>([&deck] { return deck.hasSource(); }, [&view](const bool& v) {
    if (!v) {
      view.handleDeckSourceCleared();
    }
  });
  PreviewHints& hints = s_.hints;
  // Catches one deck replaced by another, where hasSource() stays true throughout. The new key
  // itself is not used, only the fact that it changed.
  watchValue<std::string>([&deck] { return deck.sourceKey(); }, [&view, &hints](const std::string&) {
    hints.scheduleSelfViewNoticeIfNeeded();
    view.resetFillStateForNewDeck();
  });
}

// The observers capture this, so they are cancelled before the members go away.
ChangeReactor::~ChangeReactor() {
  for (auto& subscription : subscriptions_) {
    subscription.cancel();
  }
}

// Record appears only in the reaction's type and cannot be deduced from a lambda, so callers name
// it; Holder is deduced.
template <class Record, class Holder>
void ChangeReactor::watchRecord(Holder& holder, std::function<void(const Record&)> react) {
  watchers_.push_back(std::make_unique<RecordWatcher<Record, Holder>>(holder, std::move(react)));
}

template <class T> void ChangeReactor::watchValue(std::function<T()> read, std::function<void(const T&)> react) {
  watchers_.push_back(std::make_unique<ValueWatcher<T>>(std::move(read), std::move(react)));
}

// A second call does nothing, which prevents double subscriptions.
void ChangeReactor::install() {
  if (installed_) {
    return;
  }
  installed_ = true;
  // The baseline is taken before subscribing, so the first pass does not mistake each value for a
  // change from its default.
  for (auto& watcher : watchers_) {
    watcher->record();
  }
  // Takes arguments of whatever kind and ignores them: the pass reads the values anew, so one
  // callback serves sources of different types.
  auto signal = [this](const auto&...) { changed(); };
  subscriptions_.push_back(s_.devTuning.observe(signal));
  subscriptions_.push_back(s_.biasTuning.observe(signal));
  subscriptions_.push_back(s_.tiltTuning.observe(signal));
  subscriptions_.push_back(s_.opacityTuning.observe(signal));
  subscriptions_.push_back(s_.trackingTuning.observe(signal));
  subscriptions_.push_back(s_.model3DLightingTuning.observe(signal));
  subscriptions_.push_back(s_.spatialCompositingTuning.observe(signal));
  subscriptions_.push_back(s_.view.inputLocked.observe(signal));
  subscriptions_.push_back(s_.view.isSetupModeActive.observe(signal));
  // The flag is set before the pass is requested, so that pass is sure to find it. The start of a
  // pinch requests a pass too but leaves the flag alone.
  subscriptions_.push_back(s_.pinchActivity.isPinching.observe([this](const bool& pinching) {
    if (!pinching) {
      pinchEnded_.store(true);
    }
    changed();
  }));
  // One subscription serves both deck watchers, hasSource() and sourceKey().
  subscriptions_.push_back(s_.deck.observe([this] { changed(); }));
}

// Merges signals: the first one posts a pass, and further ones return early until that pass
// starts. Ten slider steps before the main queue gets its turn thus lead to one pass that sees the
// last value.
void ChangeReactor::changed() {
  if (scheduled_.exchange(true)) {
    return;
  }
  // The task holds only a weak reference, so a pass still queued when the reactor is destroyed
  // does nothing.
  std::weak_ptr<ChangeReactor*> weak = self_;
  s_.main.post([weak] {
    if (auto self = weak.lock()) {
      (*self)->runPass();
    }
  });
}

void ChangeReactor::runPass() {
  // Cleared before the checks, so a change signalled while the pass runs posts a new pass and is
  // not lost.
  scheduled_.store(false);
  // A reaction may change a value whose watcher was already checked, so rounds repeat until one
  // finds no change. If the last watcher alters what the first one reads, round 0 reacts, round 1
  // picks that up and a quiet round 2 ends the pass. The limit stops reactions that keep
  // triggering each other from holding the main thread.
  for (int round = 0; round < maxRounds; ++round) {
    bool any = false;
    for (auto& watcher : watchers_) {
      // check() stands on the left of the || so that it runs for every watcher; the other way
      // round, the first change would skip the rest of the round.
      any = watcher->check() || any;
    }
    if (!any) {
      return;
    }
  }
  changeReactorLog().error("change reactions did not settle within {} rounds", maxRounds);
}

// Brings the view, pump, driver and sessions in line with the current settings. The watchers'
// remembered values are not touched here.
void ChangeReactor::performAppearSetup() {
  MainViewController& view = s_.view;
  AppearanceDriver& driver = view.appearanceDriver();
  // A rejected record is logged and skipped on its own; the other records are still applied.
  auto finite = [](const auto& record) {
    if (isFiniteRecord(record)) {
      return true;
    }
    changeReactorLog().error("tuning {} holds a number that is not finite; not applied",
                             std::decay_t<decltype(record)>::userDefaultsKey);
    return false;
  };
  // One snapshot is both tested and applied, so a change in between cannot slip in an untested
  // record.
  if (const auto glass = s_.devTuning.snapshot(); finite(glass)) {
    view.pushGlassTuning(glass);
  }
  if (const auto bias = s_.biasTuning.snapshot(); finite(bias)) {
    driver.setBiasConfig(bias);
  }
  if (const auto tilt = s_.tiltTuning.snapshot(); finite(tilt)) {
    driver.setTiltConfig(tilt);
  }
  if (const auto opacity = s_.opacityTuning.snapshot(); finite(opacity)) {
    driver.setOpacityConfig(opacity);
  }
  if (const auto tracking = s_.trackingTuning.snapshot(); finite(tracking)) {
    s_.pump.setTrackingConfig(tracking);
  }
  if (const auto lighting = s_.model3DLightingTuning.snapshot(); finite(lighting)) {
    view.applyModel3DLighting(lighting);
  }
  if (const auto spatial = s_.spatialCompositingTuning.snapshot(); finite(spatial)) {
    s_.pump.applySpatialCompositingConfig(spatial);
  }
  view.applyInputLock(view.inputLocked.get());
  s_.pump.setMirrorPreview(view.mirrorPreview());
  applyInk();
  // The callback is handed to the pump, so it holds the view weakly: a gesture after the view is
  // gone is ignored. The pointing hint below does the same with the hints.
  std::weak_ptr<MainViewController*> weakView = view.weakSelf();
  s_.pump.setOnHandGesture([weakView] {
    if (auto alive = weakView.lock()) {
      (*alive)->toggleSlideVisibility();
    }
  });
  std::weak_ptr<PreviewHints*> weakHints = s_.hints.weakSelf();
  s_.sessions.setOnPointingHint([weakHints] {
    if (auto alive = weakHints.lock()) {
      (*alive)->showFingerpaintHintIfNeeded();
    }
  });
}

// The stored ink, or white when it names no palette colour; the stored text
// stays as it is.
void ChangeReactor::applyInk() {
  // Two separate fallbacks: with nothing stored the default hex is looked up, and text that
  // matches no palette colour gives white.
  const std::string stored = s_.settings.string(MainViewKeys::inkColorHex).value_or(std::string(InkColor::defaultHex));
  const InkColor color = InkColor::match(stored).value_or(InkColor(InkColor::white));
  s_.sessions.setInkColor(color);
}

} // namespace lanternfly::mainwindow
