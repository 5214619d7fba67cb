#pragma once
// The application's one owner of its relation with the camera extension: it
// activates the extension (installs or replaces the daemon), follows the
// service's answers, and publishes one observable `status`. The camera counts
// as running (`installed`) only once the frame pump has bound the sink; while
// waiting for that it polls the service's properties every 3 s and, after a
// 5 s grace, tells the interface when the service says the extension is
// enabled but the sink is still not bound. It also runs the launch-time
// upgrade check with the bootstrap gate that holds back the frame pump, and
// removes the camera on request.
//
// Created, used and destroyed on the main thread; timers run on the main
// executor and hold the installer weakly. Answers of the service are routed
// by their request: an answer to a request the installer no longer waits for
// (a removal that already ended, a properties request already answered) is
// dropped.

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "Lanternfly/Installer/ExtensionService.h"
#include "Lanternfly/Installer/KernelSetupProbe.h"
#include "analytics/AnalyticsEvents.h"
#include "platform/Log.h"
#include "platform/SerialQueue.h"
#include "platform/observation/ObservationRegistrar.h"

namespace lanternfly {

namespace platform {
class Settings;
}
class LanternflyAnalytics;

struct ExtensionInstallerStatus {
  // restarting: the running camera's sink was lost and the installer brings
  // the daemon back by itself (a few tries, then `failed`).
  enum class Case { failed, idle, requesting, needsApproval, awaitingActivation, installed, restarting };
  Case value = Case::idle;
  std::string failureText; // only for `failed`

  static ExtensionInstallerStatus failed(std::string text) { return {Case::failed, std::move(text)}; }
  static ExtensionInstallerStatus idle() { return {Case::idle, {}}; }
  static ExtensionInstallerStatus requesting() { return {Case::requesting, {}}; }
  static ExtensionInstallerStatus needsApproval() { return {Case::needsApproval, {}}; }
  static ExtensionInstallerStatus awaitingActivation() { return {Case::awaitingActivation, {}}; }
  static ExtensionInstallerStatus installed() { return {Case::installed, {}}; }
  static ExtensionInstallerStatus restarting() { return {Case::restarting, {}}; }
  bool is(Case c) const { return value == c; }
  bool operator==(const ExtensionInstallerStatus&) const = default;
};

struct ExtensionDeactivationResult {
  enum class Case { failed, removed, removedAfterReboot };
  Case value = Case::removed;
  std::string failureText; // only for `failed`

  static ExtensionDeactivationResult failed(std::string text) { return {Case::failed, std::move(text)}; }
  static ExtensionDeactivationResult removed() { return {Case::removed, {}}; }
  static ExtensionDeactivationResult removedAfterReboot() { return {Case::removedAfterReboot, {}}; }
  bool operator==(const ExtensionDeactivationResult&) const = default;
};

class ExtensionInstaller final : public ExtensionServiceDelegate,
                                 public std::enable_shared_from_this<ExtensionInstaller> {
public:
  using Status = ExtensionInstallerStatus;
  using DeactivationResult = ExtensionDeactivationResult;
  using Duration = platform::MainExecutor::Duration;

  static constexpr std::string_view extensionIdentifier = "studio.quillmere.Lanternfly.CameraExtension";
  static constexpr std::string_view authorizedOnceKey = "studio.quillmere.Lanternfly.analytics.extensionAuthorizedOnce";
  static constexpr Duration deactivationTimeout = std::chrono::seconds(14);
  static constexpr Duration awaitingActivationGrace = std::chrono::seconds(5);
  static constexpr double propertiesPollInterval = 3.0;
  static constexpr Duration upgradeSafetyTimeout = std::chrono::seconds(10);
  static constexpr Duration deactivationSubmitDelay = std::chrono::milliseconds(600);
  // The supervision of a lost daemon: how many starts, how long after the
  // loss each begins, and how long each waits for the sink to be bound again.
  static constexpr int maxRestartAttempts = 3;
  static constexpr std::array<Duration, maxRestartAttempts> restartDelays{
      std::chrono::milliseconds(0), std::chrono::seconds(1), std::chrono::seconds(3)};
  static constexpr Duration restartBindWait = std::chrono::seconds(8);

  // How the installer reports the first sink binding of a run.
  struct Analytics {
    std::function<bool()> isConfigured;
    std::function<void(const AnalyticsEvent&)> track;
    // The application's wrapper (which must outlive the installer).
    static Analytics of(LanternflyAnalytics& analytics);
  };

  struct Dependencies {
    ExtensionService& service;
    platform::MainExecutor& executor;
    platform::Settings& settings;
    Analytics analytics;
    // The application's copy of the extension's version ("camd-version").
    std::filesystem::path bundledVersionFile;
    // Opened when the administrator step cannot be started.
    std::function<void()> openSetupHelp;
  };

  // Submits nothing.
  static std::shared_ptr<ExtensionInstaller> create(Dependencies dependencies);
  ExtensionInstaller(const ExtensionInstaller&) = delete;
  ExtensionInstaller& operator=(const ExtensionInstaller&) = delete;
  ~ExtensionInstaller() override;

  // Activation and approval.
  void activate();
  void openExtensionSettings();
  // The kernel side as the route monitor saw it last. While approval is
  // needed, one that needs no administrator any more (the module loaded by
  // modprobe, at boot, by its package) has the service settle the waiting
  // activation, as a successful approval step would.
  void observedKernelSide(const KernelSetup& kernel);
  // A binding while an activation runs (`requesting`, `needsApproval`) leaves
  // the status alone, but is remembered: when that activation finishes with
  // the sink still bound, the camera counts as running at once.
  void observedLiveSinkBinding();
  // The running camera's sink went away: `restarting`, and the daemon is
  // started again (ExtensionInstallerRestart.cpp).
  void lostSinkBinding();

  // Launch-time upgrade check and the bootstrap gate.
  void checkForUpgrade();

  // Removal. `releaseSinkHold` runs once before anything is submitted;
  // `completion` runs once with the result, at the latest 14 s later. While a
  // removal runs a further call does nothing (neither callback runs).
  void removeCamera(std::function<void()> releaseSinkHold, std::function<void(const DeactivationResult&)> completion);

  // Observable state (each read registers an access; each change of value
  // sends will-change and did-change for the field's name).
  Status status() const;
  bool isApprovedAwaitingRestart() const;
  bool osReportsEnabled() const;
  bool awaitingActivationGraceElapsed() const;
  bool isAutoUpgrading() const;
  bool hasDeferredUpgrade() const;
  void setHasDeferredUpgrade(bool value);
  bool hasObservedBinding() const;
  bool bootstrapComplete() const;
  bool installInFlightFromAutoUpgrade() const;
  bool upgradeCheckInFlight() const;
  int64_t upgradeCheckBundledVersion() const;
  bool deactivationInFlight() const;
  bool deactivationVerifying() const;
  // Why the last approval step did not make the kernel side ready, while
  // approval is still needed ("" otherwise, and while a step runs).
  std::string approvalFailure() const;
  bool isPropertiesPollRunning() const { return pollTimer_.isValid(); }
  bool isGraceTaskRunning() const { return graceTask_.isValid(); }
  [[nodiscard]] platform::Subscription observe(platform::ObservationRegistrar::Callback callback) const {
    return registrar_.observe(std::move(callback));
  }
  const platform::ObservationRegistrar& registrar() const { return registrar_; }

  // ExtensionServiceDelegate (main thread).
  ExtensionReplacementAction actionForReplacing(ExtensionRequest request, const ExtensionProperties& existing,
                                                const ExtensionProperties& replacement) override;
  void requestNeedsUserApproval(ExtensionRequest request) override;
  void requestDidFinish(ExtensionRequest request, ExtensionRequestResult result) override;
  void requestDidFail(ExtensionRequest request, const ExtensionServiceError& error) override;
  void requestFoundProperties(ExtensionRequest request, const std::vector<ExtensionProperties>& properties) override;
  void approvalStepFailed(ExtensionRequest request, const ExtensionServiceError& error) override;

private:
  explicit ExtensionInstaller(Dependencies dependencies);

  // Stores a tracked field; a change of value notifies observers.
  template <class T> void setTracked(std::string_view field, T& member, T value) {
    if (member == value) {
      return;
    }
    registrar_.willChange(field);
    member = std::move(value);
    registrar_.didChange(field);
  }
  void setTracked(std::string_view field, platform::CancelToken& member, platform::CancelToken value);
  template <class T> const T& read(std::string_view field, const T& member) const {
    registrar_.access(field);
    return member;
  }

  // Status machine and the wait for the camera to run.
  void transition(Status next);
  void enterAwaitingActivation();
  void leaveAwaitingActivation();
  void startPropertiesPoll();
  // The daemon's supervision (ExtensionInstallerRestart.cpp).
  void scheduleRestart();
  void attemptRestart();
  void restartAttemptFailed(const std::string& reason);
  void leaveRestarting();
  // True when `request` is the restart's own activation; it is answered there.
  bool routeRestartFinished(ExtensionRequest request);
  bool routeRestartFailed(ExtensionRequest request, const ExtensionServiceError& error);
  void startGraceTask();
  void submitPropertiesRequest();
  ExtensionRequest submit(ExtensionRequestKind kind);
  void activationFinished(ExtensionRequestResult result);
  // After an activation ended in `awaitingActivation`: a sink bound while it
  // ran (and still bound) means the camera runs.
  void awaitBindingUnlessBound();
  void activationFailed(const ExtensionServiceError& error);
  void propertiesFound(const std::vector<ExtensionProperties>& properties);

  // Upgrade check.
  void releaseBootstrapGate(std::string_view reason);
  void launchStep(const std::vector<ExtensionProperties>& properties);

  // Removal.
  void armDeactivationTimeout();
  void submitDeactivationRequest();
  void verifyDeactivation();
  void finishDeactivation(const DeactivationResult& result);
  void deactivationFinished(ExtensionRequestResult result);
  void deactivationFailed(const ExtensionServiceError& error);
  void verifyFound(const std::vector<ExtensionProperties>& properties);
  void verifyFailed(const ExtensionServiceError& error);
  bool isCurrentDeactivation(ExtensionRequest request) const;
  bool isCurrentVerification(ExtensionRequest request) const;

  const platform::Logger& logger_;
  ExtensionService& service_;
  platform::MainExecutor& executor_;
  platform::Settings& settings_;
  const Analytics analytics_;
  const std::filesystem::path bundledVersionFile_;
  const std::function<void()> openSetupHelp_;

  Status status_;
  bool deactivationInFlight_ = false;
  std::function<void(const DeactivationResult&)> deactivationCompletion_;
  bool deactivationVerifying_ = false;
  platform::CancelToken deactivationTimeoutTask_;
  bool osReportsEnabled_ = false;
  bool awaitingActivationGraceElapsed_ = false;
  platform::CancelToken pollTimer_;
  platform::CancelToken graceTask_;
  bool hasObservedBinding_ = false;
  // A binding came while an activation ran and has not been lost since.
  bool boundDuringActivation_ = false;
  std::string approvalFailure_;
  bool hasDeferredUpgrade_ = false;
  bool bootstrapComplete_ = false;
  bool installInFlightFromAutoUpgrade_ = false;
  bool upgradeCheckInFlight_ = false;
  int64_t upgradeCheckBundledVersion_ = 0;
  bool isAutoUpgrading_ = false;

  // Requests whose answers are still wanted.
  std::set<uint64_t> pendingActivations_;
  std::set<uint64_t> pendingProperties_;
  std::optional<uint64_t> upgradeCheckRequest_;
  std::optional<uint64_t> deactivationRequest_;
  std::optional<uint64_t> verificationRequest_;
  uint64_t removalGeneration_ = 0;

  // The supervision of a lost daemon (while `restarting`).
  int restartAttempts_ = 0;
  std::optional<uint64_t> restartRequest_;
  platform::CancelToken restartTask_;
  platform::CancelToken restartWatch_;

  platform::ObservationRegistrar registrar_;
};

} // namespace lanternfly
