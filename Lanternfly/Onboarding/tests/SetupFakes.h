/*
 * Gives the setup tests collaborators they drive by hand: plain public fields answer the model's
 * queries, counters record what its buttons asked for, and set() changes a value and then notifies
 * the observers. SheetFixture joins these fakes to a real CameraPermission and a real
 * MountedSiblingProbe over a temporary directory and builds the SetupSheetModel on top. Writing a
 * field directly changes what the model reads next but tells no observer, so a test that counts
 * redraws goes through set().
 */
#pragma once
// Stand-ins for the installer and the screen-recording tracker, and a fixture
// that builds the sheet model over real trackers and a real probe.

#include <memory>

#include "Lanternfly/Onboarding/SetupSheetModel.h"
#include "Lanternfly/Onboarding/tests/OnboardingTestSupport.h"
#include "platform/observation/ObserverList.h"

namespace lanternfly::testing {

// Routes as the route monitor reports them: `device` and `pipeWire` on or
// off (with a reason), over the kernel state `kernel`.
inline CameraRouteState routesOf(bool device, bool pipeWire,
                                 KernelSetup::State kernel = KernelSetup::State::ready) {
  CameraRouteState s;
  // Marks the routes as asked for. A default CameraRouteState stands for "not asked yet", which
  // the route test uses as a case of its own.
  s.known = true;
  s.routes.daemonAnswered = true;
  // An off route carries its reason in the second field. The model shows these reasons to the user
  // and the route test matches both texts, so rewording one here changes what that test must
  // expect.
  s.routes.device = device ? CameraRoute{true, "", "/dev/video3"} : CameraRoute{false, "no device labelled Lanternfly", ""};
  s.routes.pipeWire = pipeWire ? CameraRoute{true, "", "node lanternfly"} : CameraRoute{false, "PipeWire is not running", ""};
  s.kernel.state = kernel;
  return s;
}

class FakeInstaller final : public SetupInstaller {
public:
  ExtensionStatus state = ExtensionStatus::of(ExtensionStatus::Kind::idle);
  // Both routes start on, so a test about something else is not held back by step 3.
  CameraRouteState routes = routesOf(true, true);
  bool autoUpgrading = false, approvedRestart = false, deferred = false;
  std::string failedApproval;
  int activations = 0, settingsOpened = 0;
  std::function<void()> onActivate;

  ExtensionStatus status() const override { return state; }
  bool isAutoUpgrading() const override { return autoUpgrading; }
  bool isApprovedAwaitingRestart() const override { return approvedRestart; }
  bool hasDeferredUpgrade() const override { return deferred; }
  void activate() override {
    ++activations;
    if (onActivate) onActivate();
  }
  void openExtensionSettings() override { ++settingsOpened; }
  std::string approvalFailure() const override { return failedApproval; }
  CameraRouteState cameraRoutes() const override { return routes; }
  platform::Subscription observeSetupState(std::function<void()> changed) override {
    return observers.add([changed] { changed(); });
  }
  // Stores before notifying, so an observer that asks for status() at once gets the new one.
  // Passing the present state back announces a change made to another field.
  void set(ExtensionStatus s) {
    state = std::move(s);
    observers.notify();
  }

private:
  platform::ObserverList<> observers;
};

class FakeScreenRecording final : public SetupScreenRecording {
public:
  bool authorized = false, prompted = false, deferred = false, opened = false;
  int requests = 0, defers = 0, settingsOpened = 0;

  bool isAuthorized() const override { return authorized; }
  bool hasBeenPrompted() const override { return prompted; }
  bool didDeferOnboarding() const override { return deferred; }
  bool didOpenPrivacySettings() const override { return opened; }
  // The three requests only count. They leave the answers above as they are, so a test sets the
  // outcome of a prompt or a skip itself.
  void requestAccess() override { ++requests; }
  void deferOnboarding() override { ++defers; }
  void openPrivacySettings() override { ++settingsOpened; }
  platform::Subscription observeSetupState(std::function<void()> changed) override {
    return observers.add([changed] { changed(); });
  }
  // Runs the change first and notifies once, however many fields the change touches.
  void set(const std::function<void()>& change) {
    change();
    observers.notify();
  }

private:
  platform::ObserverList<> observers;
};

struct NullOpener final : CameraAccessSettingsOpener {
  void openCameraAccessSettings() override {}
};

struct SheetFixture {
  TempDir dir;
  FakeCameraBackend backend;
  platform::ManualExecutor main;
  NullOpener opener;
  platform::ApplicationLifecycle lifecycle;
  FakeInstaller installer;
  FakeScreenRecording screen;
  FakeMountWatcher watcher;
  FakeEjector ejector;
  std::string mountTable;
  std::unique_ptr<CameraPermission> camera;
  std::unique_ptr<MountedSiblingProbe> probe;
  std::unique_ptr<SetupSheetModel> model;
  int relaunched = 0, dismissed = 0;

  explicit SheetFixture(platform::CameraAuthorization access) {
    backend.status = access;
    // The probe gets an empty mount table that exists, so a fixture starts with no copies mounted.
    writeFile(dir.path / "mountinfo", "");
    camera = std::make_unique<CameraPermission>(backend, main, opener, lifecycle);
    probe = std::make_unique<MountedSiblingProbe>(
        MountedSiblingProbe::Places{dir.path / "self", {dir.path / "media"}, dir.path / "mountinfo"}, main, watcher,
        ejector);
    model = std::make_unique<SetupSheetModel>(installer, *camera, screen, *probe, [this] { ++relaunched; },
                                              [this] { ++dismissed; });
  }
  // The model was handed the probe by reference, so it goes first, and both go while the fakes
  // they use still exist.
  ~SheetFixture() {
    model.reset();
    probe.reset();
  }
  // Mounts a volume holding a copy and lets the probe rescan.
  void addSibling(const std::string& name) {
    fs::path volume = dir.path / "media" / name;
    writeFile(volume / "Lanternfly/bin/lanternfly", "copy");
    // The mount table separates its fields with spaces, so a space inside a name is written as
    // \040: "Lanternfly 2" becomes "Lanternfly\0402". No other character is escaped.
    auto escaped = [](const std::string& text) {
      std::string out;
      for (char c : text) out += c == ' ' ? std::string("\\040") : std::string(1, c);
      return out;
    };
    // Rows pile up in mountTable, so volumes added earlier stay mounted. The device is "/dev/"
    // plus the volume's name, which the eject test expects back.
    mountTable += "1 1 8:1 / " + escaped(volume.string()) + " rw - vfat " + escaped("/dev/" + name) + " rw\n";
    writeFile(dir.path / "mountinfo", mountTable);
    probe->rescan();
  }
};

} // namespace lanternfly::testing
