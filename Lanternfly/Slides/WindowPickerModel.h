#pragma once
// The window and display picker without its widgets: what the content area
// shows (loading, the list, an empty list, capture unavailable, an error),
// which row is selected and which hovered, the thumbnails that have
// arrived, the section rules, the footer's labels and whether its buttons
// work, and what every row says. The widgets draw it and feed clicks,
// pointer moves and keys in; observe() tells them when to read again.
//
// Every load carries a generation: an answer or a thumbnail of an earlier
// load, or one arriving after the picker closed, is dropped and freed.
//
// Main thread only; the provider answers there.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Lanternfly/Slides/BundleFlipOverrides.h"
#include "Lanternfly/Slides/WindowPickerEntries.h"
#include "Lanternfly/Slides/WindowThumbnailLoader.h"
#include "platform/ImageRef.h"
#include "platform/observation/ObserverList.h"
#include "shared/Slides/WindowCaptureAvailability.h"

namespace lanternfly {

// Where the picker's content and thumbnails come from.
class WindowPickerProvider {
public:
  using ContentResult = WindowCaptureAvailability::ContentResult;

  virtual ~WindowPickerProvider() = default;
  // Asks what can be shared; `done` runs once on the main thread, with
  // TimedOut when the system has not answered within `timeout`.
  virtual void currentContent(std::chrono::nanoseconds timeout, std::function<void(ContentResult)> done) = 0;
  // Starts taking the thumbnails (an earlier run stops taking more); `store`
  // gets each one on the main thread as it arrives.
  virtual void loadThumbnails(const std::vector<WindowPickerView::DisplayEntry>& displays,
                              const std::vector<WindowPickerView::WindowEntry>& windows,
                              WindowThumbnailLoader::Store store) = 0;
  // No further thumbnail capture (or icon request) starts.
  virtual void cancelThumbnails() = 0;
  // Fetches the windows' own icons for the rows' headers; `store` gets each
  // one on the main thread. None by default.
  virtual void loadIcons(const std::vector<WindowPickerView::WindowEntry>& windows,
                         std::function<void(uint32_t windowID, platform::ImageRef icon)> store) {
    (void)windows;
    (void)store;
  }
};

// The provider over a screen-capture backend.
class CaptureWindowPickerProvider final : public WindowPickerProvider {
public:
  // `main` must outlive the provider.
  static constexpr int iconSize = 32;

  CaptureWindowPickerProvider(std::shared_ptr<platform::ScreenCaptureBackend> backend, platform::MainExecutor& main);
  // Waits for an icon request under way (each bounded by the backend).
  ~CaptureWindowPickerProvider() override;
  void currentContent(std::chrono::nanoseconds timeout, std::function<void(ContentResult)> done) override;
  void loadThumbnails(const std::vector<WindowPickerView::DisplayEntry>& displays,
                      const std::vector<WindowPickerView::WindowEntry>& windows,
                      WindowThumbnailLoader::Store store) override;
  void cancelThumbnails() override;
  // One request after another on a queue of their own.
  void loadIcons(const std::vector<WindowPickerView::WindowEntry>& windows,
                 std::function<void(uint32_t windowID, platform::ImageRef icon)> store) override;

private:
  const std::shared_ptr<platform::ScreenCaptureBackend> backend_;
  platform::MainExecutor& main_;
  WindowThumbnailLoader loader_;
  // The current icon load; an earlier one stops at its next window.
  const std::shared_ptr<std::atomic<uint64_t>> iconLoad_ = std::make_shared<std::atomic<uint64_t>>(0);
  platform::SerialQueue iconQueue_{"studio.quillmere.Lanternfly.WindowPicker.icons"};
};

class WindowPickerModel final {
public:
  using RowID = WindowPickerView::RowID;
  using DisplayEntry = WindowPickerView::DisplayEntry;
  using WindowEntry = WindowPickerView::WindowEntry;

  static constexpr std::chrono::seconds contentTimeout{8};

  struct LoadState {
    enum class Kind { loaded, error, loading, captureUnavailable };
    Kind kind = Kind::loading;
    // loaded
    std::vector<DisplayEntry> displays;
    std::vector<WindowEntry> windows;
    // error: the message shown; captureUnavailable: the backend's reason
    std::string message;
  };

  // What the picker hands back: a window, or a display with the applications
  // to leave out of its picture.
  struct Selection {
    enum class Kind { window, display };
    Kind kind = Kind::window;
    platform::CaptureWindow window;
    platform::CaptureDisplay display;
    std::vector<platform::CaptureApplication> excluding;
  };

  // Fixed texts.
  static constexpr std::string_view title = "Choose a screen or window to share";
  static constexpr std::string_view subtitle =
      "Pick a whole screen or any on-screen window. Lanternfly will mirror it live in the floating overlay.";
  static constexpr std::string_view loadingText = "Looking for shareable windows\u2026";
  static constexpr std::string_view emptyTitle = "No shareable windows.";
  static constexpr std::string_view emptyDetail = "Open the window you want to share, then tap Refresh.";
  static constexpr std::string_view errorTitle = "Couldn't list windows.";
  static constexpr std::string_view timeoutMessage =
      "Timed out waiting for the list of shareable windows. This is usually a temporary screen-sharing hiccup. "
      "Quit any other screen-recording or screen-sharing apps and tap Refresh. If it keeps happening, restarting "
      "your computer clears it.";
  static constexpr std::string_view unavailableTitle = "Lanternfly can't capture windows in this session.";
  static constexpr std::string_view unavailableHowTo =
      "Window capture works in an X11 session, and in a Wayland session through the desktop's screen-sharing "
      "portal (xdg-desktop-portal with the backend for your desktop). Install the portal, or log out and choose an "
      "X11 (Xorg) session at the login screen, then tap Refresh.";
  static constexpr std::string_view screensHeader = "Screens";
  static constexpr std::string_view windowsHeader = "Windows";
  static constexpr std::string_view shareScreenLabel = "Share Screen";
  static constexpr std::string_view shareWindowLabel = "Share Window";

  // Everything must outlive the model.
  WindowPickerModel(WindowPickerProvider& provider, BundleFlipOverrides& flipOverrides,
                    std::function<void(const Selection&)> onSelect, std::function<void()> onCancel);
  ~WindowPickerModel();
  WindowPickerModel(const WindowPickerModel&) = delete;
  WindowPickerModel& operator=(const WindowPickerModel&) = delete;

  // The picker came on screen: the first load.
  void appeared();
  // Refresh: a new load, unless one waits for its content.
  void refresh();
  // Share (and Return): hands the selected entry over, if it is still listed.
  void shareSelection();
  // Cancel (and Escape), in every state.
  void cancel();
  // The picker went away: answers still to come are dropped, no further
  // thumbnail is taken.
  void close();

  void clickRow(RowID row);
  // Hands the row's entry over at once, whatever is selected.
  void doubleClickRow(RowID row);
  void pointerEntered(RowID row);
  void pointerLeft(RowID row);
  // The flip control of a window row: turns that application's thumbnails.
  void toggleFlip(const WindowEntry& entry);

  const LoadState& state() const { return state_; }
  // Changes whenever the state is replaced (a load starts or answers): the
  // content area is laid out anew; other changes only redraw it.
  uint64_t stateVersion() const { return stateVersion_; }
  std::optional<RowID> selectedRowID() const { return selected_; }
  std::optional<RowID> hoveredRowID() const { return hovered_; }
  platform::ImageRef thumbnail(RowID row) const;
  // The window's own icon, once it has arrived.
  platform::ImageRef icon(uint32_t windowID) const;
  size_t thumbnailCount() const { return thumbnails_.size(); }

  bool isRefreshEnabled() const { return state_.kind != LoadState::Kind::loading; }
  bool isShareEnabled() const { return selected_.has_value(); }
  std::string_view shareLabel() const;
  bool showsScreensHeader() const;
  bool showsWindowsHeader() const;
  bool isFlipped(const WindowEntry& entry) const;

  // What the rows say.
  static std::string applicationName(const platform::CaptureWindow& window);
  static bool canFlip(const platform::CaptureWindow& window);
  static std::string windowTooltip(const WindowEntry& entry);
  static std::string flipTooltip(const platform::CaptureWindow& window);
  static std::string flipAccessibilityLabel(const platform::CaptureWindow& window);
  static std::string displayTitle(const DisplayEntry& entry);
  static std::string displayTooltip(const DisplayEntry& entry);

  // Calls `changed` after anything above changed (the flip choices included).
  [[nodiscard]] platform::Subscription observe(std::function<void()> changed);

private:
  void load();
  void changed();
  void apply(uint64_t generation, WindowPickerProvider::ContentResult result);
  std::optional<Selection> selectionFor(RowID row) const;

  WindowPickerProvider& provider_;
  BundleFlipOverrides& flipOverrides_;
  const std::function<void(const Selection&)> onSelect_;
  const std::function<void()> onCancel_;

  LoadState state_;
  uint64_t stateVersion_ = 0;
  std::optional<RowID> selected_;
  std::optional<RowID> hovered_;
  std::unordered_map<RowID, platform::ImageRef, WindowPickerView::RowIDHash> thumbnails_;
  std::unordered_map<uint32_t, platform::ImageRef> icons_;
  uint64_t generation_ = 0;
  bool closed_ = false;
  platform::ObserverList<> observers_;
  platform::Subscription flipSubscription_;
  // Answers posted to the main thread hold this weakly.
  const std::shared_ptr<WindowPickerModel*> self_;
};

} // namespace lanternfly
