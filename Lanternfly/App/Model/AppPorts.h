#pragma once
// What the application shell uses of the engines that other areas build:
// the frame pump, the extension installer, the live deck and the on-deck
// source, the permission trackers and probes, the presenter sessions and the
// update checker. Each is a small interface here so the shell's wiring is
// tested with fakes and the real classes are adapted to it in one place
// (Lanternfly/App/Qt/EngineAdapters, StandIns.h for what has no real class yet).
//
// Unless an interface says otherwise, its members are called on the main
// thread and every callback it is given runs on the main thread.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Lanternfly/Onboarding/InstallLocation.h"
#include "Lanternfly/Sessions/SessionKey.h"
#include "Lanternfly/Slides/SlideAdvanceTrigger.h"
#include "document-format/Content.h"
#include "document-format/Layer.h"
#include "platform/ImageRef.h"
#include "platform/camera/CameraBackend.h"
#include "shared/Compositor/CompositeGeometry.h"
#include "shared/Ink/InkColor.h"
#include "shared/Ink/InkLayers.h"
#include "shared/Motion/OverlayTransform.h"
#include "shared/Tracking/FingerpaintSample.h"

namespace lanternfly {
class CameraFeed;
class CameraPermission;
class CameraRouteMonitor;
class ExtensionInstaller;
class FramePump;
class MountedSiblingProbe;
class OnDeckSource;
class SetupInstaller;
class SetupScreenRecording;
class SlideDeck;
} // namespace lanternfly

namespace lanternfly::sessions {
class DrawSession;
class FingerpaintSession;
class TypeSession;
} // namespace lanternfly::sessions

namespace lanternfly::app {

// What the pump restored for a deck identity, answered on the main executor
// once the pump's queue has finished the restore (no synchronous hop from the
// main thread to the pump's queue).
struct RestoredDeck {
  std::optional<int> currentPage;
  std::optional<OverlayTransform> windowTransform;
};

// The frame pump: camera in, composite, virtual camera out. Its preview
// frames go to the CompositePreview it is made with.
class FramePumpPort {
public:
  virtual ~FramePumpPort() = default;

  // The pump's camera feed, made with the pump (null in fakes).
  virtual std::shared_ptr<CameraFeed> cameraFeed() const = 0;

  // Starts the camera, the composite and the sink; a second start does nothing.
  virtual void start() = 0;
  // Stops everything and waits for the pump's queue to finish; called once,
  // at quit, before the shared objects are torn down.
  virtual void stop() = 0;

  virtual void setSlideTexture(const platform::ImageRef& texture, bool originTopLeft) = 0;
  // Saves the previous deck's session and restores `identity`'s; `answer`
  // (may be empty) then receives what was restored, on the main executor.
  virtual void setDeckIdentity(const std::optional<std::string>& identity,
                               std::function<void(const RestoredDeck&)> answer) = 0;
  // The hidden flag of the pump's window layer; any thread (an atomic).
  virtual bool isWindowLayerHidden() const = 0;
  // Whether the preview is composited mirrored (main thread; a copy under a lock).
  virtual bool isPreviewMirrored() const { return true; }
  // Whether hand tracking is still warming up; any thread (an atomic read).
  virtual bool isTrackingPrewarming() const { return false; }
  // Whether the frames go out over the plain background for want of a
  // camera picture; any thread (an atomic read).
  virtual bool isWithoutCamera() const { return false; }
  virtual void setWindowPage(int page, int pageCount) = 0;
  virtual void setGesturesEnabled(bool enabled) = 0;

  virtual void setOnDeckTexture(const platform::ImageRef& texture, bool originTopLeft) = 0;
  virtual void setOnDeck(const std::optional<std::string>& identity, zeph::WindowSource source) = 0;
  virtual void clearOnDeck() = 0;
  virtual void setFingerpaintPoseDemand(bool demand) = 0;

  // Called on the main executor after the sink stream was bound or lost.
  virtual void setOnSinkBound(std::function<void()> callback) = 0;
  virtual void setOnSinkLost(std::function<void()> callback) = 0;
  // Called on the pump's hand-pose path, off the main thread.
  virtual void
  setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)> callback) = 0;
  // The pinch transform controller's session callbacks; any thread.
  virtual void setPinchSessionHandlers(std::function<void()> started, std::function<void()> ended) = 0;

  // What the presenter sessions draw: the caption and its opacity, the ink
  // layers (any thread), their opacity and width scale.
  virtual void setAnnotationTexture(const platform::ImageRef& /*texture*/, bool /*originTopLeft*/) {}
  virtual void setAnnotationOpacity(float /*opacity*/) {}
  virtual void setDrawingLayers(const InkLayers& /*layers*/) {}
  virtual void setDrawingOpacity(float /*opacity*/) {}
  virtual void setDrawingWidthScale(float /*scale*/) {}
  // The output shows the bare camera: no slide (or a faded-out one) and no 3D model.
  virtual bool isBareCameraBackground() const { return false; }
  // How the latest preview lays ink (FramePump::shownInkPlacement); none
  // before the first.
  virtual std::optional<CompositeGeometry::InkPlacement> shownInkPlacement() const { return std::nullopt; }
  // The pump itself where a real one runs (the main view drives it); null
  // in fakes.
  virtual FramePump* realPump() { return nullptr; }
};

// The extension installer (main thread).
class ExtensionInstallerPort {
public:
  virtual ~ExtensionInstallerPort() = default;
  virtual void checkForUpgrade() = 0;
  virtual bool bootstrapComplete() const = 0;
  virtual void observedLiveSinkBinding() = 0;
  virtual void lostSinkBinding() = 0;
  // The status in words, with the reason when the camera is not available;
  // what the status pill shows.
  virtual std::string statusText() const = 0;
  // A text that changes whenever the status does (case and message), for
  // the setup-sheet watchers.
  virtual std::string statusKey() const = 0;
  virtual bool hasDeferredUpgrade() const = 0;
  virtual bool isApprovedAwaitingRestart() const = 0;
  // The installer itself where a real one runs (camera removal, the
  // diagnostics report); null for a stand-in.
  virtual ExtensionInstaller* realInstaller() { return nullptr; }
  // The installer as the setup sheet reads it; null where there is none.
  virtual SetupInstaller* setupInstaller() { return nullptr; }
  // The camera's routes as the daemon reports them; null where none is watched.
  virtual CameraRouteMonitor* routes() { return nullptr; }
};

// A source of the live deck, as the shell sees it.
struct DeckSourceInfo {
  int slideCount = 0;
  // Only a window capture can deliver rows top-first.
  bool isWindowCapture = false;
  bool originTopLeft = false;
};

using lanternfly::SlideAdvanceTrigger;

// The live deck (main thread).
class SlideDeckPort {
public:
  virtual ~SlideDeckPort() = default;
  virtual platform::ImageRef currentTexture() const = 0;
  virtual std::optional<DeckSourceInfo> source() const = 0;
  virtual int currentIndex() const = 0;
  virtual bool currentSourceIsWelcome() const = 0;
  virtual std::optional<std::string> deckIdentity() const = 0;
  virtual bool pendingTakeCut() const = 0;
  virtual void setPendingTakeCut(bool value) = 0;
  virtual bool lastLoadWasSourceSwap() const = 0;
  virtual void goToSlide(int index, SlideAdvanceTrigger trigger) = 0;
  virtual bool restoreLastDeck() = 0;
  virtual bool showWelcomeDeckIfNeeded() = 0;
  virtual bool loadWelcomeDeck() = 0;

  virtual void setOnTextureChanged(std::function<void(const platform::ImageRef&)> callback) = 0;
  virtual void setOnFirstTextureForSource(std::function<void(const platform::ImageRef&)> callback) = 0;
  virtual void setOnPageChanged(std::function<void(int)> callback) = 0;
  virtual void setOnSourceCleared(std::function<void()> callback) = 0;
  // The deck itself where a real one runs (the main view drives it); null in fakes.
  virtual SlideDeck* realDeck() { return nullptr; }
};

// The on-deck source (main thread).
class OnDeckSourcePort {
public:
  virtual ~OnDeckSourcePort() = default;
  virtual void
  setOnTextureChanged(std::function<void(const platform::ImageRef&, bool originTopLeft)> callback) = 0;
  virtual void setOnSourceChanged(
      std::function<void(std::optional<zeph::WindowSource>, std::optional<std::string> name)> callback) = 0;
  // The queue itself where a real one runs (the main view takes from it); null in fakes.
  virtual OnDeckSource* realOnDeck() { return nullptr; }
};

using platform::CameraAuthorization;

class CameraPermissionPort {
public:
  virtual ~CameraPermissionPort() = default;
  virtual CameraAuthorization current() const = 0;
  virtual void startMonitoring() = 0;
  virtual void setOnAuthorizationGranted(std::function<void()> action) = 0;
  // The tracker itself, for the setup sheet; null for a stand-in.
  virtual CameraPermission* tracker() { return nullptr; }
};

class ScreenRecordingPort {
public:
  virtual ~ScreenRecordingPort() = default;
  virtual void startMonitoring() = 0;
  // The tracker as the setup sheet reads it; null for a stand-in.
  virtual SetupScreenRecording* setupScreenRecording() { return nullptr; }
};

class MountedSiblingsPort {
public:
  virtual ~MountedSiblingsPort() = default;
  virtual void rescan() = 0;
  virtual size_t siblingCount() const = 0;
  // The probe itself, for the setup sheet; null for a stand-in.
  virtual MountedSiblingProbe* probe() { return nullptr; }
};

using InstallKind = lanternfly::InstallLocation::Kind;

class InstallLocationPort {
public:
  virtual ~InstallLocationPort() = default;
  virtual InstallKind location() const = 0;
  // Where the running copy sits, for the relocation view.
  virtual std::string locationPath() const = 0;
};

struct AvailableUpdate {
  std::string latestVersion;
  std::string downloadURL;
  // What the update sheet shows besides the version on offer.
  std::string currentVersion;
  std::optional<std::string> releaseNotesURL;
  friend bool operator==(const AvailableUpdate&, const AvailableUpdate&) = default;
};

class UpdateCheckerPort {
public:
  virtual ~UpdateCheckerPort() = default;
  virtual void checkIfDue() = 0;
  virtual void checkInteractively() = 0;
  virtual std::optional<AvailableUpdate> availableUpdate() const = 0;
  virtual void setAvailableUpdate(std::optional<AvailableUpdate> update) = 0;
};

// The four presenter sessions, as far as the shell wires them.
class PresenterSessionsPort {
public:
  virtual ~PresenterSessionsPort() = default;
  // Thread-safe: called on the pump's hand-pose path.
  virtual void handleFingerpaintSample(const std::optional<FingerpaintSample>& sample) = 0;
  virtual void setOnPoseDemandChanged(std::function<void(bool)> callback) = 0;
  // A key press or release outside text fields; whether a session took it.
  virtual bool handleKey(const sessions::SessionKey& /*key*/, bool /*pressed*/) { return false; }
  // The draw session for the live preview, which lays mouse ink into it
  // and holds it weakly; empty in fakes (no mouse ink).
  virtual std::weak_ptr<sessions::DrawSession> drawSessionForPreview() { return {}; }
  // The ink of mouse and fingertip strokes and of the typed caption; main thread.
  virtual void setInkColor(const InkColor& /*color*/) {}
  // Fingerpaint's first sign of a pointing finger, called on the main thread.
  virtual void setOnPointingHint(std::function<void()> /*callback*/) {}
  // The sessions themselves, for the window's views (strip, palette); none in fakes.
  virtual sessions::DrawSession* drawSessionForViews() { return nullptr; }
  virtual sessions::TypeSession* typeSessionForViews() { return nullptr; }
  virtual sessions::FingerpaintSession* fingerpaintSessionForViews() { return nullptr; }
};

// The usage events the shell sends; each sends nothing while analytics is
// not configured.
class AppAnalyticsPort {
public:
  virtual ~AppAnalyticsPort() = default;
  virtual void virtualCameraSelected(const std::string& sessionID) = 0;
  virtual void virtualCameraReleased(const std::string& sessionID, int64_t durationMS) = 0;
  virtual void gestureFired() = 0;
};

} // namespace lanternfly::app
