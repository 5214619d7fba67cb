#pragma once
// The presenter's camera choice: the cameras that can be chosen, the chosen
// camera's unique ID (none: the feed picks by itself) and its last known
// name, kept in the settings under "selectedCameraUID" and
// "selectedCameraDisplayName", and the camera the feed captures from now.
// Every change of the choice goes to the camera feed.
//
// Main thread only: created there, assigned from the camera picker there;
// device events and the feed's device-changed reports reach it through the
// main executor. Each tracked property reports reads and changes through
// registrar() ("available", "selectedUID", "pinnedDisplayName", "activeUID").

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/observation/ObservationRegistrar.h"
#include "platform/settings/Settings.h"
#include "shared/Camera/CameraDeviceInfo.h"
#include "shared/Camera/CameraFeed.h"

namespace lanternfly {

class CameraSelectionStore final : public std::enable_shared_from_this<CameraSelectionStore> {
public:
  static constexpr std::string_view uidKey = "selectedCameraUID";
  static constexpr std::string_view displayNameKey = "selectedCameraDisplayName";

  // Binds to `feed` (held weakly), lists cameras of `backend` and follows its
  // device events; `settings` and `main` must outlive the store.
  static std::shared_ptr<CameraSelectionStore> create(const std::shared_ptr<CameraFeed>& feed,
                                                      std::shared_ptr<platform::CameraBackend> backend,
                                                      platform::Settings& settings, platform::MainExecutor& main);
  CameraSelectionStore(const CameraSelectionStore&) = delete;
  CameraSelectionStore& operator=(const CameraSelectionStore&) = delete;

  const std::vector<CameraDeviceInfo>& available() const;
  const std::optional<std::string>& selectedUID() const;
  // Stores the choice and runs the change handler (also for an equal value,
  // which then changes nothing).
  void setSelectedUID(std::optional<std::string> uniqueID);
  const std::optional<std::string>& pinnedDisplayName() const;
  const std::optional<std::string>& activeUID() const;
  // True when a camera is chosen and not among `available`.
  bool isSelectedCameraOffline() const;

  // Lists the cameras afresh and follows a renamed chosen camera.
  void refresh();

  const platform::ObservationRegistrar& registrar() const { return registrar_; }

private:
  CameraSelectionStore(std::weak_ptr<CameraFeed> feed, std::shared_ptr<platform::CameraBackend> backend,
                       platform::Settings& settings, platform::MainExecutor& main);
  void initialise();
  void selectedUIDChanged(const std::optional<std::string>& previous);
  void setPinnedDisplayName(std::optional<std::string> name);
  void setActiveUID(std::optional<std::string> uniqueID);
  void setAvailable(std::vector<CameraDeviceInfo> cameras);
  void save(std::string_view key, const std::optional<std::string>& value);
  std::optional<std::string> saved(std::string_view key) const;
  const CameraDeviceInfo* listed(const std::string& uniqueID) const;

  const std::weak_ptr<CameraFeed> feed_;
  const std::shared_ptr<platform::CameraBackend> backend_;
  platform::Settings& settings_;
  platform::MainExecutor& main_;
  platform::ObservationRegistrar registrar_;
  platform::Subscription deviceSubscription_;

  std::vector<CameraDeviceInfo> available_;
  std::optional<std::string> selectedUID_;
  std::optional<std::string> pinnedDisplayName_;
  std::optional<std::string> activeUID_;
};

} // namespace lanternfly
