#pragma once
// Keeps the engine in step with the tuning holders and a few values of the
// main view: twelve watched values, compared with what was last seen, each
// running its reaction once per change with the latest value, never for the
// first value; and the appear-time set-up that pushes every current value
// when the view is shown.
//
// Any change signal (a holder's field, the view's lock or setup flag, the
// pinch flag, the live deck) schedules one deferred pass on the main
// executor. A pass looks at the values in their fixed order and repeats until
// nothing changes (the setup flag's reaction writes the lock, whose reaction
// then runs in the same cycle), bounded to a few rounds. Edits in between
// two passes therefore give one reaction with the latest value; the end of a
// pinch is the exception: it is an event, handled once per pass in which at
// least one pinch ended, even when the flag is back where the last pass saw it.
//
// Records are compared field by field with NaN equal to NaN, so a NaN does
// not fire on every pass; a record with a NaN or infinite number is never
// forwarded (the engine keeps the last good one, and the fact is logged).
//
// Main thread only, except that change signals may come from any thread
// (they only post the pass). Posted passes hold the reactor weakly.

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "Lanternfly/MainWindow/Model/MainViewController.h"
#include "Lanternfly/MainWindow/Model/PreviewHints.h"
#include "shared/Tracking/PinchActivity.h"
#include "shared/Tunings/BiasTuning.h"
#include "shared/Tunings/Model3DLightingTuning.h"
#include "shared/Tunings/SpatialCompositingTuning.h"
#include "shared/Tunings/TiltTuning.h"
#include "shared/Tunings/TrackingTuning.h"

namespace lanternfly::mainwindow {

class ChangeReactor final {
public:
  // Everything must outlive the reactor.
  struct Sources {
    MainViewController& view;
    PreviewHints& hints;
    MainViewPump& pump;
    MainViewDeck& deck;
    MainViewSessions& sessions;
    DevTuning& devTuning;
    BiasTuning& biasTuning;
    TiltTuning& tiltTuning;
    OpacityTuning& opacityTuning;
    TrackingTuning& trackingTuning;
    Model3DLightingTuning& model3DLightingTuning;
    SpatialCompositingTuning& spatialCompositingTuning;
    PinchActivity& pinchActivity;
    platform::Settings& settings;
    platform::MainExecutor& main;
  };

  static constexpr int maxRounds = 4;

  explicit ChangeReactor(Sources sources);
  ~ChangeReactor();
  ChangeReactor(const ChangeReactor&) = delete;
  ChangeReactor& operator=(const ChangeReactor&) = delete;

  // Records every watched value as it stands (no reaction runs) and starts
  // listening. Idempotent.
  void install();
  // Pushes every current value into the engine and installs the gesture and
  // pointing callbacks; runs on every appearance of the view.
  void performAppearSetup();

  // A change signal; any thread.
  void changed();
  // One deferred pass (also callable directly).
  void runPass();

  class Watcher;

private:
  template <class Record, class Holder>
  void watchRecord(Holder& holder, std::function<void(const Record&)> react);
  template <class T> void watchValue(std::function<T()> read, std::function<void(const T&)> react);
  void applyInk();

  Sources s_;
  std::vector<std::unique_ptr<Watcher>> watchers_;
  std::vector<platform::Subscription> subscriptions_;
  std::atomic<bool> scheduled_{false};
  // Set by the pinch flag's fall (on the setting thread), taken by a pass.
  std::atomic<bool> pinchEnded_{false};
  bool installed_ = false;
  const std::shared_ptr<ChangeReactor*> self_;
};

} // namespace lanternfly::mainwindow
