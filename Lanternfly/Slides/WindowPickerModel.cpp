/*
 * Loads the shareable screens and windows, keeps the picker's selection, hover and pictures, and
 * tells observers after a change. load() raises the generation, clears the old list and asks the
 * provider; apply() takes the answer, picks a first row and then starts thumbnails and icons,
 * which arrive one by one. Each answer is checked against the generation and closed_, since
 * cancelling does not recall what is already on its way. The provider fetches icons on its own
 * queue and posts them to the main thread, where the model runs.
 */
#include "Lanternfly/Slides/WindowPickerModel.h"

#include <algorithm>
#include <cctype>

namespace lanternfly {

using Kind = WindowPickerModel::LoadState::Kind;
using ContentKind = WindowCaptureAvailability::ContentResult::Kind;

// --- The provider over the backend ---------------------------------------------------

CaptureWindowPickerProvider::CaptureWindowPickerProvider(std::shared_ptr<platform::ScreenCaptureBackend> backend,
                                                         platform::MainExecutor& main)
    : backend_(std::move(backend)), main_(main), loader_(backend_, main) {}

void CaptureWindowPickerProvider::currentContent(std::chrono::nanoseconds timeout,
                                                 std::function<void(ContentResult)> done) {
  WindowCaptureAvailability::currentContent(backend_, main_, timeout, std::move(done));
}

CaptureWindowPickerProvider::~CaptureWindowPickerProvider() {
  // Raised before the shutdown, so that a running icon job stops at its next window and the
  // shutdown does not wait for the whole list.
  ++*iconLoad_;
  iconQueue_.shutdown();
}

void CaptureWindowPickerProvider::cancelThumbnails() {
  loader_.cancel();
  // A queued or running icon job compares its own number with this counter, so one increment ends
  // it without a lock.
  ++*iconLoad_;
}

void CaptureWindowPickerProvider::loadIcons(const std::vector<WindowPickerView::WindowEntry>& windows,
                                            std::function<void(uint32_t, platform::ImageRef)> store) {
  const uint64_t load = ++*iconLoad_;
  std::vector<uint32_t> ids;
  for (const auto& w : windows) {
    ids.push_back(w.id());
  }
  // The job holds the backend and the counter by shared pointer and has its own list of ids, so it
  // touches no member of the provider from the queue's thread; main is held by reference and must
  // outlive the job.
  iconQueue_.async([backend = backend_, &main = main_, ids = std::move(ids), store = std::move(store), load,
                    current = iconLoad_] {
    for (uint32_t id : ids) {
      // Checked before each request, not during it: an icon already being fetched when the load
      // changes is still posted, and the model drops it by generation.
      if (current->load() != load) {
        return;
      }
      auto icon = backend->windowIcon(id, iconSize);
      // A window whose icon cannot be had is skipped; store is not called for it.
      if (icon.ok()) {
        main.post([store, id, image = icon.value()] { store(id, image); });
      }
    }
  });
}

void CaptureWindowPickerProvider::loadThumbnails(const std::vector<WindowPickerView::DisplayEntry>& displays,
                                                 const std::vector<WindowPickerView::WindowEntry>& windows,
                                                 WindowThumbnailLoader::Store store) {
  loader_.load(displays, windows, std::move(store), [] {});
}

// --- The model -----------------------------------------------------------------------

WindowPickerModel::WindowPickerModel(WindowPickerProvider& provider, BundleFlipOverrides& flipOverrides,
                                     std::function<void(const Selection&)> onSelect, std::function<void()> onCancel)
    : provider_(provider), flipOverrides_(flipOverrides), onSelect_(std::move(onSelect)),
      onCancel_(std::move(onCancel)), self_(std::make_shared<WindowPickerModel*>(this)) {
  flipSubscription_ = flipOverrides_.observe([this](const auto&) { changed(); });
}

WindowPickerModel::~WindowPickerModel() {
  // Cancelled first, so that a flip change can no longer call changed() on a model that is going
  // away.
  flipSubscription_.cancel();
  close();
}

platform::Subscription WindowPickerModel::observe(std::function<void()> changed) {
  return observers_.add([changed = std::move(changed)] { changed(); });
}

void WindowPickerModel::changed() { observers_.notify(); }

void WindowPickerModel::appeared() { load(); }

void WindowPickerModel::refresh() {
  // While a load waits for its content the state is loading and a refresh is ignored, so requests
  // do not pile up.
  if (isRefreshEnabled()) {
    load();
  }
}

void WindowPickerModel::load() {
  if (closed_) {
    return;
  }
  const uint64_t generation = ++generation_;
  // The thumbnails of an earlier load stop coming; any still on their way
  // carry that load's generation and are dropped.
  provider_.cancelThumbnails();
  // A default LoadState means loading. The selection and pictures go with the old list, because
  // their ids may not be in the next one; the hovered row is kept.
  state_ = LoadState{};
  ++stateVersion_;
  selected_.reset();
  thumbnails_.clear();
  icons_.clear();
  changed();
  // self_ is owned by the model alone, so lock() fails once the model is gone and a late answer
  // touches nothing.
  std::weak_ptr<WindowPickerModel*> weak = self_;
  provider_.currentContent(contentTimeout, [weak, generation](WindowPickerProvider::ContentResult result) {
    if (auto self = weak.lock()) {
      (*self)->apply(generation, std::move(result));
    }
  });
}

void WindowPickerModel::apply(uint64_t generation, WindowPickerProvider::ContentResult result) {
  // With two loads started, generation_ is 2 and the answer that carries 1 ends here, leaving the
  // newer load's state as it is.
  if (closed_ || generation != generation_) {
    return;
  }
  ++stateVersion_;
  switch (result.kind) {
  case ContentKind::Success: {
    std::vector<DisplayEntry> displays;
    for (size_t i = 0; i < result.displays.size(); ++i) {
      displays.push_back({result.displays[i], result.excludingApplications, static_cast<int>(i)});
    }
    state_ = LoadState{Kind::loaded, std::move(displays), WindowPickerView::makeWindowEntries(result.windows), {}};
    // Screens come before windows, so the first screen is preselected if there is one; with both
    // lists empty nothing is selected and sharing stays off.
    if (!state_.displays.empty()) {
      selected_ = RowID::display(state_.displays.front().id());
    } else if (!state_.windows.empty()) {
      selected_ = RowID::window(state_.windows.front().id());
    }
    changed();
    std::weak_ptr<WindowPickerModel*> weak = self_;
    provider_.loadThumbnails(state_.displays, state_.windows, [weak, generation](RowID row, platform::ImageRef image) {
      auto self = weak.lock();
      if (!self || (*self)->closed_ || (*self)->generation_ != generation) {
        return; // an earlier load's picture, or nobody left to show it
      }
      (*self)->thumbnails_[row] = std::move(image);
      (*self)->changed();
    });
    provider_.loadIcons(state_.windows, [weak, generation](uint32_t windowID, platform::ImageRef icon) {
      auto self = weak.lock();
      if (!self || (*self)->closed_ || (*self)->generation_ != generation) {
        return;
      }
      (*self)->icons_[windowID] = std::move(icon);
      (*self)->changed();
    });
    return;
  }
  // The failures leave both lists empty and set no selection, as load() has already cleared it.
  case ContentKind::PermissionDenied:
    state_ = LoadState{Kind::captureUnavailable, {}, {}, result.error ? result.error->message : std::string()};
    break;
  case ContentKind::TimedOut:
    state_ = LoadState{Kind::error, {}, {}, std::string(timeoutMessage)};
    break;
  case ContentKind::OtherError:
    state_ = LoadState{Kind::error, {}, {}, result.error ? result.error->message : std::string()};
    break;
  }
  changed();
}

// Runs again from the destructor, hence the early return. closed_ is never reset, so a closed
// picker cannot load again.
void WindowPickerModel::close() {
  if (closed_) {
    return;
  }
  closed_ = true;
  provider_.cancelThumbnails();
}

// Looks the row up in the current list: a row that is no longer listed, or any row while no list
// is loaded, gives nothing.
std::optional<WindowPickerModel::Selection> WindowPickerModel::selectionFor(RowID row) const {
  if (state_.kind != Kind::loaded) {
    return std::nullopt;
  }
  if (row.kind == RowID::Kind::Window) {
    auto it = std::find_if(state_.windows.begin(), state_.windows.end(),
                           [&](const WindowEntry& e) { return e.id() == row.number; });
    if (it == state_.windows.end()) {
      return std::nullopt;
    }
    return Selection{Selection::Kind::window, it->window, {}, {}};
  }
  auto it = std::find_if(state_.displays.begin(), state_.displays.end(),
                         [&](const DisplayEntry& e) { return e.id() == row.number; });
  if (it == state_.displays.end()) {
    return std::nullopt;
  }
  return Selection{Selection::Kind::display, {}, it->display, it->excludingApplications};
}

void WindowPickerModel::shareSelection() {
  if (!selected_) {
    return;
  }
  if (auto selection = selectionFor(*selected_); selection && onSelect_) {
    onSelect_(*selection);
  }
}

void WindowPickerModel::cancel() {
  if (onCancel_) {
    onCancel_();
  }
}

void WindowPickerModel::clickRow(RowID row) {
  if (selected_ != row) {
    selected_ = row;
    changed();
  }
}

void WindowPickerModel::doubleClickRow(RowID row) {
  if (auto selection = selectionFor(row); selection && onSelect_) {
    onSelect_(*selection);
  }
}

void WindowPickerModel::pointerEntered(RowID row) {
  if (hovered_ != row) {
    hovered_ = row;
    changed();
  }
}

void WindowPickerModel::pointerLeft(RowID row) {
  // An enter of the next row may come before this row's leave.
  if (hovered_ == row) {
    hovered_.reset();
    changed();
  }
}

void WindowPickerModel::toggleFlip(const WindowEntry& entry) {
  const std::string bundleID = WindowRow::flipBundleID(entry.window);
  // Windows without an owner have no key to store a choice under.
  if (bundleID.empty()) {
    return;
  }
  // Hands over the orientation shown now; the subscription made in the constructor passes the
  // change on to the observers.
  flipOverrides_.toggle(bundleID, isFlipped(entry));
}

platform::ImageRef WindowPickerModel::thumbnail(RowID row) const {
  auto it = thumbnails_.find(row);
  return it == thumbnails_.end() ? nullptr : it->second;
}

platform::ImageRef WindowPickerModel::icon(uint32_t windowID) const {
  auto it = icons_.find(windowID);
  return it == icons_.end() ? nullptr : it->second;
}

std::string_view WindowPickerModel::shareLabel() const {
  return selected_ && selected_->kind == RowID::Kind::Display ? shareScreenLabel : shareWindowLabel;
}

bool WindowPickerModel::showsScreensHeader() const {
  return state_.kind == Kind::loaded && !state_.displays.empty();
}

// A list of windows alone has no header, while screens have theirs even without windows.
bool WindowPickerModel::showsWindowsHeader() const {
  return state_.kind == Kind::loaded && !state_.displays.empty() && !state_.windows.empty();
}

bool WindowPickerModel::isFlipped(const WindowEntry& entry) const {
  return WindowRow::shouldFlipThumbnail(entry.window, flipOverrides_);
}

// --- Row texts -----------------------------------------------------------------------

std::string WindowPickerModel::applicationName(const platform::CaptureWindow& window) {
  return window.owningApplication ? window.owningApplication->applicationName : "Unknown";
}

bool WindowPickerModel::canFlip(const platform::CaptureWindow& window) {
  return !WindowRow::flipBundleID(window).empty();
}

std::string WindowPickerModel::windowTooltip(const WindowEntry& entry) {
  return applicationName(entry.window) + ". " + entry.displayLabel;
}

std::string WindowPickerModel::flipTooltip(const platform::CaptureWindow& window) {
  return "Flip thumbnail vertically (remembered for " + applicationName(window) + ")";
}

std::string WindowPickerModel::flipAccessibilityLabel(const platform::CaptureWindow& window) {
  return "Flip thumbnail orientation for " + applicationName(window);
}

std::string WindowPickerModel::displayTitle(const DisplayEntry& entry) {
  return "Screen " + std::to_string(entry.index + 1);
}

std::string WindowPickerModel::displayTooltip(const DisplayEntry& entry) {
  std::string title = displayTitle(entry);
  // Index 0 on a 1920 by 1080 screen gives "Share screen 1 (1920 × 1080)". The unsigned char
  // parameter keeps tolower's argument in its valid range.
  std::transform(title.begin(), title.end(), title.begin(), [](unsigned char c) { return std::tolower(c); });
  return "Share " + title + " (" + displaySizeText(entry.display) + ")";
}

} // namespace lanternfly
