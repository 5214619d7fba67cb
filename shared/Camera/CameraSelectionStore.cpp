/*
 * Keeps the settings, the camera feed and observers in step with one chosen camera. A choice
 * enters through setSelectedUID(), whose handler pins the camera's name, saves the choice and
 * tells the feed. Device events come in the other way: they are posted to the main executor, where
 * refresh() lists the cameras again and picks up a new name for the chosen one. Writes to the
 * tracked fields pass through assignTracked(), so an equal value notifies nobody.
 */
#include "shared/Camera/CameraSelectionStore.h"

namespace lanternfly {

namespace {

// Stores `value` into `field` between the registrar's will- and did-change,
// unless it equals what is there (then nobody is told).
template <class T>
void assignTracked(const platform::ObservationRegistrar& registrar, std::string_view name, T& field, T value) {
  if (field == value) {
    return;
  }
  registrar.willChange(name);
  field = std::move(value);
  registrar.didChange(name);
}

} // namespace

CameraSelectionStore::CameraSelectionStore(std::weak_ptr<CameraFeed> feed,
                                           std::shared_ptr<platform::CameraBackend> backend,
                                           platform::Settings& settings, platform::MainExecutor& main)
    : feed_(std::move(feed)), backend_(std::move(backend)), settings_(settings), main_(main) {}

std::shared_ptr<CameraSelectionStore> CameraSelectionStore::create(const std::shared_ptr<CameraFeed>& feed,
                                                                   std::shared_ptr<platform::CameraBackend> backend,
                                                                   platform::Settings& settings,
                                                                   platform::MainExecutor& main) {
  // The constructor is private, so std::make_shared cannot reach it.
  std::shared_ptr<CameraSelectionStore> store(new CameraSelectionStore(feed, std::move(backend), settings, main));
  // A separate step, because weak_from_this() yields an empty pointer until a shared_ptr owns the
  // store.
  store->initialise();
  return store;
}

void CameraSelectionStore::initialise() {
  std::optional<std::string> savedName = saved(displayNameKey);
  // `available_` is still empty here, so the handler finds no camera and leaves the name alone.
  // The saved name set next stands until refresh() finds the camera under another one.
  setSelectedUID(saved(uidKey));
  setPinnedDisplayName(std::move(savedName));
  std::weak_ptr<CameraSelectionStore> weak = weak_from_this();
  if (auto feed = feed_.lock()) {
    // Needed even after setSelectedUID(): with no saved UID nothing changed there, and the handler
    // returned before it told the feed.
    feed->setPreferredUID(selectedUID_);
    feed->setOnDeviceChanged([weak](const std::optional<std::string>& uid) {
      if (auto self = weak.lock()) {
        self->setActiveUID(uid);
      }
    });
  }
  // The observer only posts. The store is locked inside the posted task, so its fields are touched
  // on the main executor, and an event that arrives after the store is gone does nothing. `main`
  // is captured by itself so that posting does not need the store.
  deviceSubscription_ = backend_->observeDevices([weak, &main = main_](const platform::CameraDeviceEvent&) {
    main.post([weak] {
      if (auto self = weak.lock()) {
        self->refresh();
      }
    });
  });
  // Comes after the subscription, so a camera plugged in between the two is caught by this listing
  // or by its event.
  refresh();
}

const std::vector<CameraDeviceInfo>& CameraSelectionStore::available() const {
  registrar_.access("available");
  return available_;
}

const std::optional<std::string>& CameraSelectionStore::selectedUID() const {
  registrar_.access("selectedUID");
  return selectedUID_;
}

const std::optional<std::string>& CameraSelectionStore::pinnedDisplayName() const {
  registrar_.access("pinnedDisplayName");
  return pinnedDisplayName_;
}

const std::optional<std::string>& CameraSelectionStore::activeUID() const {
  registrar_.access("activeUID");
  return activeUID_;
}

bool CameraSelectionStore::isSelectedCameraOffline() const {
  const std::optional<std::string>& uid = selectedUID();
  available(); // a read of the list too, for observers
  return uid && !listed(*uid);
}

void CameraSelectionStore::setSelectedUID(std::optional<std::string> uniqueID) {
  // Copied before the assignment, since the handler tells a real change from a repeated value by
  // comparing the two.
  std::optional<std::string> previous = selectedUID_;
  assignTracked(registrar_, "selectedUID", selectedUID_, std::move(uniqueID));
  selectedUIDChanged(previous);
}

void CameraSelectionStore::selectedUIDChanged(const std::optional<std::string>& previous) {
  if (selectedUID_ == previous) {
    return;
  }
  if (selectedUID_) {
    if (const CameraDeviceInfo* camera = listed(*selectedUID_)) {
      setPinnedDisplayName(camera->name);
      save(displayNameKey, pinnedDisplayName_);
    }
  } else {
    setPinnedDisplayName(std::nullopt);
    settings_.remove(displayNameKey);
  }
  save(uidKey, selectedUID_);
  if (auto feed = feed_.lock()) {
    feed->setPreferredUID(selectedUID_);
  }
}

void CameraSelectionStore::refresh() {
  // The list is replaced first, because listed() searches it.
  setAvailable(CameraFeed::discover(*backend_));
  if (!selectedUID_) {
    return;
  }
  const CameraDeviceInfo* camera = listed(*selectedUID_);
  // A chosen camera that is not listed keeps its last known name, so it can still be named while
  // offline.
  if (camera && pinnedDisplayName_ != camera->name) {
    setPinnedDisplayName(camera->name);
    save(displayNameKey, pinnedDisplayName_);
  }
}

void CameraSelectionStore::setPinnedDisplayName(std::optional<std::string> name) {
  assignTracked(registrar_, "pinnedDisplayName", pinnedDisplayName_, std::move(name));
}

void CameraSelectionStore::setActiveUID(std::optional<std::string> uniqueID) {
  assignTracked(registrar_, "activeUID", activeUID_, std::move(uniqueID));
}

void CameraSelectionStore::setAvailable(std::vector<CameraDeviceInfo> cameras) {
  assignTracked(registrar_, "available", available_, std::move(cameras));
}

void CameraSelectionStore::save(std::string_view key, const std::optional<std::string>& value) {
  // An empty string is kept as a missing key, which matches saved(), where an empty value reads as
  // none.
  if (value && !value->empty()) {
    settings_.set(key, platform::SettingsValue(*value));
  } else {
    settings_.remove(key);
  }
}

std::optional<std::string> CameraSelectionStore::saved(std::string_view key) const {
  std::optional<std::string> value = settings_.string(key);
  return value && !value->empty() ? value : std::nullopt;
}

// The pointer leads into `available_` and is good only until setAvailable() replaces the list;
// null when no camera has this ID.
const CameraDeviceInfo* CameraSelectionStore::listed(const std::string& uniqueID) const {
  for (const CameraDeviceInfo& camera : available_) {
    if (camera.id == uniqueID) {
      return &camera;
    }
  }
  return nullptr;
}

} // namespace lanternfly
