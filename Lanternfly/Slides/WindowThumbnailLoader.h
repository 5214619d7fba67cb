#pragma once
// Takes the picker's small screenshots: one per display entry, then one per
// window entry, in list order, at most four at a time, each 192 x 120 with
// the content scaled to fit. Each image is handed over on the main thread as
// soon as its capture finishes; a failed capture hands over nothing.
//
// Created, used and destroyed on the main thread. Captures run on the
// loader's own worker threads; their answers reach the main thread through
// the executor. Destroying the loader cancels a load and waits for the
// captures already running (each bounded by the backend).

#include <functional>
#include <memory>
#include <vector>

#include "Lanternfly/Slides/WindowPickerEntries.h"
#include "platform/SerialQueue.h"
#include "platform/capture/ScreenCaptureBackend.h"

namespace lanternfly {

class WindowThumbnailLoader final {
public:
  static constexpr int maxInFlight = 4;
  static constexpr int thumbnailWidth = 192;
  static constexpr int thumbnailHeight = 120;

  using Store = std::function<void(WindowPickerView::RowID, platform::ImageRef)>;

  WindowThumbnailLoader(std::shared_ptr<platform::ScreenCaptureBackend> backend, platform::MainExecutor& main);
  ~WindowThumbnailLoader();
  WindowThumbnailLoader(const WindowThumbnailLoader&) = delete;
  WindowThumbnailLoader& operator=(const WindowThumbnailLoader&) = delete;

  // Starts a load (cancelling an earlier one). `store` gets each image as it
  // arrives; `finished` runs once every capture has answered, or at the first
  // answer after cancel(), or at once when there is nothing to capture.
  void load(const std::vector<WindowPickerView::DisplayEntry>& displays,
            const std::vector<WindowPickerView::WindowEntry>& windows, Store store, std::function<void()> finished);
  // Takes effect at the next answer: no further capture starts.
  void cancel();

private:
  struct Job {
    WindowPickerView::RowID row;
    platform::CaptureFilter filter;
  };
  struct Load;
  void startNext(const std::shared_ptr<Load>& load, size_t worker);

  const std::shared_ptr<platform::ScreenCaptureBackend> backend_;
  platform::MainExecutor& main_;
  std::shared_ptr<Load> current_;
  std::vector<std::unique_ptr<platform::SerialQueue>> workers_;
};

} // namespace lanternfly
