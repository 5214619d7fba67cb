#pragma once
// Stand-ins for engines that have no class of their own yet, so the
// application runs end to end: a screen-recording tracker that does nothing, no update
// offers and no presenter sessions; and a frame pump that shows the camera
// alone in the preview, without composite or virtual-camera output. Each is
// replaced by its engine as that lands.
//
// Main thread only, except CameraOnlyPump, whose frames arrive on the camera
// feed's delivery queue.

#include <memory>
#include <mutex>

#include "Lanternfly/App/Model/AppPorts.h"
#include "Lanternfly/App/Model/PreviewMailbox.h"
#include "platform/SerialQueue.h"

namespace lanternfly::platform {
class CameraBackend;
}

namespace lanternfly::app {

// Where the real installer cannot run: the gate is open at once and the
// status says why the virtual camera is off.
class OpenGateInstaller final : public ExtensionInstallerPort {
public:
  explicit OpenGateInstaller(std::string reason) : reason_(std::move(reason)) {}
  void checkForUpgrade() override {}
  bool bootstrapComplete() const override { return true; }
  void observedLiveSinkBinding() override { bound_ = true; }
  void lostSinkBinding() override { bound_ = false; }
  std::string statusText() const override;
  std::string statusKey() const override { return bound_ ? "installed" : "idle"; }
  bool hasDeferredUpgrade() const override { return false; }
  bool isApprovedAwaitingRestart() const override { return false; }

private:
  const std::string reason_;
  bool bound_ = false;
};

class IdleScreenRecording final : public ScreenRecordingPort {
public:
  void startMonitoring() override {}
};

class NoUpdates final : public UpdateCheckerPort {
public:
  void checkIfDue() override {}
  void checkInteractively() override {}
  std::optional<AvailableUpdate> availableUpdate() const override { return offer_; }
  void setAvailableUpdate(std::optional<AvailableUpdate> update) override { offer_ = std::move(update); }

private:
  std::optional<AvailableUpdate> offer_;
};

class NoSessions final : public PresenterSessionsPort {
public:
  void handleFingerpaintSample(const std::optional<FingerpaintSample>&) override {}
  void setOnPoseDemandChanged(std::function<void(bool)>) override {}
};

// Streams the camera into the preview mailbox as it comes, nothing else.
class CameraOnlyPump final : public FramePumpPort {
public:
  // `mailbox` and `main` must outlive the pump. Makes the camera feed over
  // `backend`; start() starts it.
  CameraOnlyPump(PreviewMailbox& mailbox, platform::MainExecutor& main,
                 std::shared_ptr<platform::CameraBackend> backend);
  ~CameraOnlyPump() override;

  std::shared_ptr<CameraFeed> cameraFeed() const override { return feed_; }
  void start() override;
  void stop() override;
  void setSlideTexture(const platform::ImageRef&, bool) override {}
  void setDeckIdentity(const std::optional<std::string>&, std::function<void(const RestoredDeck&)> answer) override;
  bool isWindowLayerHidden() const override { return false; }
  void setWindowPage(int, int) override {}
  void setGesturesEnabled(bool) override {}
  void setOnDeckTexture(const platform::ImageRef&, bool) override {}
  void setOnDeck(const std::optional<std::string>&, zeph::WindowSource) override {}
  void clearOnDeck() override {}
  void setFingerpaintPoseDemand(bool) override {}
  void setOnSinkBound(std::function<void()>) override {}
  void setOnSinkLost(std::function<void()>) override {}
  void setOnFingerpaintSample(std::function<void(const std::optional<FingerpaintSample>&)>) override {}
  void setPinchSessionHandlers(std::function<void()>, std::function<void()>) override {}

private:
  PreviewMailbox& mailbox_;
  platform::MainExecutor& main_;
  std::shared_ptr<CameraFeed> feed_; // null once stopped
  bool started_ = false;
};

} // namespace lanternfly::app
