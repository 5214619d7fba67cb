#pragma once
// From the window-capture button to a live capture on deck: the picker is
// up while isPickingWindow holds; a pick closes it at once, then (on a later
// turn of the main thread, so the sheet is gone first) turns the pick into a
// window-capture source and queues it on deck. A source that cannot be made
// changes nothing. Of two quick picks the later wins: a pick overtaken
// before its turn is dropped, and the on-deck source stops a capture that a
// later one overtook while starting.
//
// Main thread only.

#include <cstdint>
#include <functional>
#include <memory>

#include "Lanternfly/Slides/WindowPickerModel.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"
#include "shared/Slides/CaptureSlideSource.h"
#include "shared/Slides/WindowCaptureSlideSource.h"

namespace lanternfly {

class WindowPickerHandOff final {
public:
  using Target = WindowCaptureSlideSource::Target;
  // Makes the capture source of a target; null when it cannot be made.
  using MakeSource = std::function<std::shared_ptr<CaptureSlideSource>(const Target&)>;
  // Starts the source and queues it on deck (OnDeckSource::loadWindowCapture).
  using LoadCapture = std::function<void(std::shared_ptr<CaptureSlideSource>)>;

  // `main` must outlive the hand-off.
  WindowPickerHandOff(platform::MainExecutor& main, MakeSource makeSource, LoadCapture loadCapture);
  ~WindowPickerHandOff();
  WindowPickerHandOff(const WindowPickerHandOff&) = delete;
  WindowPickerHandOff& operator=(const WindowPickerHandOff&) = delete;

  // The window-capture button.
  void pickWindow() { isPickingWindow.set(true); }
  // The picker's two answers.
  void handleSelection(const WindowPickerModel::Selection& selection);
  void handleCancel() { isPickingWindow.set(false); }

  // The capture target of a pick: the window, or the display with the
  // applications to leave out, unchanged.
  static Target targetFor(const WindowPickerModel::Selection& selection);

  platform::Observable<bool> isPickingWindow{false};

private:
  platform::MainExecutor& main_;
  const MakeSource makeSource_;
  const LoadCapture loadCapture_;
  uint64_t generation_ = 0;
  // Work posted to the main executor holds this weakly.
  const std::shared_ptr<WindowPickerHandOff*> self_;
};

} // namespace lanternfly
