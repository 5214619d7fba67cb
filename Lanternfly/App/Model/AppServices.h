#pragma once
// The application's long-lived objects, each made on the first read of its
// cell by the factory handed in, and kept until tearDown() (or destruction),
// which destroys them in the reverse of the order in which they were made.
//
// Main thread only.

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/FramePump/CompositePreview.h"
#include "shared/Motion/AppearanceDriver.h"
#include "shared/Tracking/PinchActivity.h"
#include "shared/Tunings/BiasTuning.h"
#include "shared/Tunings/DevTuning.h"
#include "shared/Tunings/Model3DLightingTuning.h"
#include "shared/Tunings/OpacityTuning.h"
#include "shared/Tunings/SpatialCompositingTuning.h"
#include "shared/Tunings/TiltTuning.h"
#include "shared/Tunings/TrackingTuning.h"

namespace lanternfly {
class CameraSelectionStore;
namespace platform {
class Clock;
class Settings;
} // namespace platform
} // namespace lanternfly

namespace lanternfly::app {

// The GPU the slide decks and the frame pump render with. Made once; its
// factory throws GpuUnavailableError when the system has no OpenGL ES 3.2.
struct GpuDevice {
  std::string renderer;
};

class GpuUnavailableError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// How each object is made; tests hand in fakes. Every factory must be set.
struct AppFactories {
  std::function<std::shared_ptr<InstallLocationPort>()> installLocation;
  std::function<std::shared_ptr<ExtensionInstallerPort>()> installer;
  std::function<std::shared_ptr<GpuDevice>()> gpuDevice;
  std::function<std::shared_ptr<SlideDeckPort>(GpuDevice&)> slideDeck;
  std::function<std::shared_ptr<OnDeckSourcePort>(GpuDevice&)> onDeckSource;
  std::function<std::shared_ptr<FramePumpPort>(GpuDevice&, const std::shared_ptr<AppearanceDriver>&,
                                               const std::shared_ptr<CompositePreview>&)>
      framePump;
  // May return null where no camera selection exists.
  std::function<std::shared_ptr<CameraSelectionStore>(FramePumpPort&)> cameraSelection;
  std::function<std::shared_ptr<PresenterSessionsPort>(FramePumpPort&)> sessions;
  std::function<std::shared_ptr<CameraPermissionPort>()> cameraPermission;
  std::function<std::shared_ptr<ScreenRecordingPort>()> screenRecording;
  std::function<std::shared_ptr<MountedSiblingsPort>()> mountedSiblings;
  std::function<std::shared_ptr<UpdateCheckerPort>()> updateChecker;
};

class AppServices final {
public:
  // `settings` and `clock` must outlive the services.
  AppServices(AppFactories factories, platform::Settings& settings, const platform::Clock& clock);
  ~AppServices();
  AppServices(const AppServices&) = delete;
  AppServices& operator=(const AppServices&) = delete;

  InstallLocationPort& installLocation();
  ExtensionInstallerPort& installer();
  GpuDevice& gpuDevice();
  SlideDeckPort& slideDeck();
  OnDeckSourcePort& onDeckSource();
  // The initial pane and a default move of 0.25 s.
  const std::shared_ptr<AppearanceDriver>& appearanceDriver();
  CompositePreview& compositePreview();
  DevTuning& devTuning();
  BiasTuning& biasTuning();
  TiltTuning& tiltTuning();
  OpacityTuning& opacityTuning();
  TrackingTuning& trackingTuning();
  Model3DLightingTuning& model3DLightingTuning();
  SpatialCompositingTuning& spatialCompositingTuning();
  PinchActivity& pinchActivity();
  FramePumpPort& framePump();
  CameraSelectionStore* cameraSelection();
  PresenterSessionsPort& sessions();
  CameraPermissionPort& cameraPermission();
  ScreenRecordingPort& screenRecording();
  MountedSiblingsPort& mountedSiblings();
  UpdateCheckerPort& updateChecker();

  // The names of the objects made so far, in the order they were made.
  const std::vector<std::string>& creationOrder() const { return order_; }
  bool has(std::string_view name) const;
  // Stops the frame pump when one was made, then destroys every object in
  // reverse creation order. Idempotent; no cell may be read afterwards.
  void tearDown();

private:
  template <class T, class Make> T& cell(std::shared_ptr<T>& slot, const char* name, Make&& make);

  const AppFactories factories_;
  platform::Settings& settings_;
  const platform::Clock& clock_;
  std::vector<std::string> order_;
  std::vector<std::function<void()>> destroyers_;
  bool tornDown_ = false;

  std::shared_ptr<InstallLocationPort> installLocation_;
  std::shared_ptr<ExtensionInstallerPort> installer_;
  std::shared_ptr<GpuDevice> gpuDevice_;
  std::shared_ptr<SlideDeckPort> slideDeck_;
  std::shared_ptr<OnDeckSourcePort> onDeckSource_;
  std::shared_ptr<AppearanceDriver> appearanceDriver_;
  std::shared_ptr<CompositePreview> compositePreview_;
  std::shared_ptr<DevTuning> devTuning_;
  std::shared_ptr<BiasTuning> biasTuning_;
  std::shared_ptr<TiltTuning> tiltTuning_;
  std::shared_ptr<OpacityTuning> opacityTuning_;
  std::shared_ptr<TrackingTuning> trackingTuning_;
  std::shared_ptr<Model3DLightingTuning> model3DLightingTuning_;
  std::shared_ptr<SpatialCompositingTuning> spatialCompositingTuning_;
  std::shared_ptr<PinchActivity> pinchActivity_;
  std::shared_ptr<FramePumpPort> framePump_;
  std::shared_ptr<CameraSelectionStore> cameraSelection_;
  bool cameraSelectionMade_ = false;
  std::shared_ptr<PresenterSessionsPort> sessions_;
  std::shared_ptr<CameraPermissionPort> cameraPermission_;
  std::shared_ptr<ScreenRecordingPort> screenRecording_;
  std::shared_ptr<MountedSiblingsPort> mountedSiblings_;
  std::shared_ptr<UpdateCheckerPort> updateChecker_;
};

} // namespace lanternfly::app
