/*
 * Builds the application's shared objects on demand and takes them down again. Most accessors go
 * through cell(), which fills an empty slot from its factory and records a name and a destroyer.
 * Factories that need another service read its accessor first, so dependencies are recorded before
 * their users and outlast them in tearDown(), which walks the destroyers backwards. The camera
 * selection is handled apart, because it may be null.
 */
#include "Lanternfly/App/Model/AppServices.h"

#include <algorithm>
#include <cassert>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/settings/Settings.h"
#include "shared/Camera/CameraSelectionStore.h"

namespace lanternfly::app {

namespace {
// Inclusive, and compared with whole milliseconds: a step of 99.9 ms counts as 99 and is not
// logged, one of 100 ms is.
constexpr long long slowTearDownMs = 100;
} // namespace

AppServices::AppServices(AppFactories factories, platform::Settings& settings, const platform::Clock& clock)
    : factories_(std::move(factories)), settings_(settings), clock_(clock) {}

AppServices::~AppServices() { tearDown(); }

// Returns the object in the slot, making it on the first read. Recording happens only after make()
// has returned, so services made inside it come earlier in the order. If make() throws or yields
// null, the slot stays empty and unrecorded, and the next read tries again.
template <class T, class Make> T& AppServices::cell(std::shared_ptr<T>& slot, const char* name, Make&& make) {
  assert(!tornDown_);
  if (!slot) {
    auto made = make();
    if (!made) {
      throw std::logic_error(std::string("factory made no ") + name);
    }
    slot = std::move(made);
    order_.emplace_back(name);
    // The destroyer refers to the slot itself, a member of this object, which works because
    // AppServices can be neither copied nor moved.
    destroyers_.emplace_back([&slot] { slot.reset(); });
  }
  return *slot;
}

bool AppServices::has(std::string_view name) const {
  // The names are kept after tearDown(), so this tells whether an object was ever made, not
  // whether it still exists.
  return std::find(order_.begin(), order_.end(), name) != order_.end();
}

void AppServices::tearDown() {
  if (tornDown_) {
    return;
  }
  // Set first, so a nested call returns at once and, in builds with asserts, a destructor that
  // reads a cell is caught.
  tornDown_ = true;
  // The pump's threads call into the deck, the sessions and the driver: stop
  // them before anything they reach goes away.
  if (framePump_) {
    framePump_->stop();
  }
  // The selection has no destroyer, so it is released here, ahead of the pump it was made from.
  cameraSelection_.reset();
  // Each slow step is named in the log: a quit is bounded as a whole, and
  // this says where its time went.
  for (size_t i = destroyers_.size(); i-- > 0;) {
    const auto began = std::chrono::steady_clock::now();
    destroyers_[i]();
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    if (took >= slowTearDownMs) {
      platform::Log::get("studio.quillmere.Lanternfly", "App").notice("teardown: {} took {} ms", order_[i], took);
    }
  }
  destroyers_.clear();
}

InstallLocationPort& AppServices::installLocation() {
  return cell(installLocation_, "installLocation", factories_.installLocation);
}

ExtensionInstallerPort& AppServices::installer() { return cell(installer_, "installer", factories_.installer); }

GpuDevice& AppServices::gpuDevice() { return cell(gpuDevice_, "gpuDevice", factories_.gpuDevice); }

SlideDeckPort& AppServices::slideDeck() {
  // Reading gpuDevice() inside the lambda makes the device only when the deck is really made. On a
  // fresh object the order becomes gpuDevice, slideDeck.
  return cell(slideDeck_, "slideDeck", [this] { return factories_.slideDeck(gpuDevice()); });
}

OnDeckSourcePort& AppServices::onDeckSource() {
  return cell(onDeckSource_, "onDeckSource", [this] { return factories_.onDeckSource(gpuDevice()); });
}

const std::shared_ptr<AppearanceDriver>& AppServices::appearanceDriver() {
  cell(appearanceDriver_, "appearanceDriver",
       [this] { return std::make_shared<AppearanceDriver>(OverlayTransform::day4Default, 0.25, clock_); });
  // Returns the shared pointer rather than a reference to the driver, because the pump's factory
  // takes shared ownership.
  return appearanceDriver_;
}

CompositePreview& AppServices::compositePreview() {
  return cell(compositePreview_, "compositePreview", [] { return std::make_shared<CompositePreview>(); });
}

DevTuning& AppServices::devTuning() {
  // Like the other tunings below, it starts from the values saved in the settings, or the
  // defaults, and is handed the same settings object.
  return cell(devTuning_, "devTuning",
              [this] { return std::make_shared<DevTuning>(VisionOSTuning::savedOrDefaults(settings_), settings_); });
}

BiasTuning& AppServices::biasTuning() {
  return cell(biasTuning_, "biasTuning",
              [this] { return std::make_shared<BiasTuning>(BiasConfig::savedOrDefaults(settings_), settings_); });
}

TiltTuning& AppServices::tiltTuning() {
  return cell(tiltTuning_, "tiltTuning",
              [this] { return std::make_shared<TiltTuning>(TiltConfig::savedOrDefaults(settings_), settings_); });
}

OpacityTuning& AppServices::opacityTuning() {
  return cell(opacityTuning_, "opacityTuning", [this] {
    return std::make_shared<OpacityTuning>(OpacityConfig::savedOrDefaults(settings_), settings_);
  });
}

TrackingTuning& AppServices::trackingTuning() {
  return cell(trackingTuning_, "trackingTuning", [this] {
    return std::make_shared<TrackingTuning>(TrackingConfig::savedOrDefaults(settings_), settings_);
  });
}

Model3DLightingTuning& AppServices::model3DLightingTuning() {
  return cell(model3DLightingTuning_, "model3DLightingTuning", [this] {
    return std::make_shared<Model3DLightingTuning>(Model3DLightingConfig::savedOrDefaults(settings_), settings_);
  });
}

SpatialCompositingTuning& AppServices::spatialCompositingTuning() {
  return cell(spatialCompositingTuning_, "spatialCompositingTuning", [this] {
    return std::make_shared<SpatialCompositingTuning>(SpatialCompositingConfig::savedOrDefaults(settings_), settings_);
  });
}

PinchActivity& AppServices::pinchActivity() {
  return cell(pinchActivity_, "pinchActivity", [] { return std::make_shared<PinchActivity>(); });
}

FramePumpPort& AppServices::framePump() {
  return cell(framePump_, "framePump", [this] {
    auto& gpu = gpuDevice();
    const auto& driver = appearanceDriver();
    // Called only to fill compositePreview_, which is passed on below as a shared pointer. With
    // nothing made before, the order is gpuDevice, appearanceDriver, compositePreview, framePump,
    // so teardown releases the pump first.
    compositePreview();
    return factories_.framePump(gpu, driver, compositePreview_);
  });
}

CameraSelectionStore* AppServices::cameraSelection() {
  // Null is a valid result here, so a flag rather than the pointer tells whether the factory has
  // run. A null is remembered, and has("cameraSelection") is then true as well.
  if (!cameraSelectionMade_) {
    auto& pump = framePump();
    cameraSelection_ = factories_.cameraSelection(pump);
    cameraSelectionMade_ = true;
    order_.emplace_back("cameraSelection");
  }
  return cameraSelection_.get();
}

PresenterSessionsPort& AppServices::sessions() {
  // Makes the pump first if need be, so the sessions are released before it.
  return cell(sessions_, "sessions", [this] { return factories_.sessions(framePump()); });
}

// This service and the three below depend on no other, so their factories go to cell() as they
// are.
CameraPermissionPort& AppServices::cameraPermission() {
  return cell(cameraPermission_, "cameraPermission", factories_.cameraPermission);
}

ScreenRecordingPort& AppServices::screenRecording() {
  return cell(screenRecording_, "screenRecording", factories_.screenRecording);
}

MountedSiblingsPort& AppServices::mountedSiblings() {
  return cell(mountedSiblings_, "mountedSiblings", factories_.mountedSiblings);
}

UpdateCheckerPort& AppServices::updateChecker() {
  return cell(updateChecker_, "updateChecker", factories_.updateChecker);
}

} // namespace lanternfly::app
