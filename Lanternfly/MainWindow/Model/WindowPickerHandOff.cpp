/*
 * Turns a pick into a capture target and posts the making and loading of its source to the main
 * executor, with a generation number to tell whether the pick is still the latest.
 */
#include "Lanternfly/MainWindow/Model/WindowPickerHandOff.h"

namespace lanternfly {

WindowPickerHandOff::WindowPickerHandOff(platform::MainExecutor& main, MakeSource makeSource, LoadCapture loadCapture)
    : main_(main), makeSource_(std::move(makeSource)), loadCapture_(std::move(loadCapture)),
      self_(std::make_shared<WindowPickerHandOff*>(this)) {}

WindowPickerHandOff::~WindowPickerHandOff() = default;

WindowPickerHandOff::Target WindowPickerHandOff::targetFor(const WindowPickerModel::Selection& selection) {
  if (selection.kind == WindowPickerModel::Selection::Kind::window) {
    return Target::ofWindow(selection.window);
  }
  return Target::ofDisplay(selection.display, selection.excluding);
}

void WindowPickerHandOff::handleSelection(const WindowPickerModel::Selection& selection) {
  isPickingWindow.set(false);
  const uint64_t generation = ++generation_;
  // Once the hand-off is destroyed the lock fails, so work still waiting then does nothing.
  std::weak_ptr<WindowPickerHandOff*> weak = self_;
  // The target is built now and held by the lambda, because the selection is only borrowed for
  // this call.
  main_.post([weak, generation, target = targetFor(selection)] {
    auto self = weak.lock();
    if (!self || (*self)->generation_ != generation) {
      return; // a later pick overtook this one
    }
    std::shared_ptr<CaptureSlideSource> source = (*self)->makeSource_ ? (*self)->makeSource_(target) : nullptr;
    if (source && (*self)->loadCapture_) {
      (*self)->loadCapture_(std::move(source));
    }
  });
}

} // namespace lanternfly
