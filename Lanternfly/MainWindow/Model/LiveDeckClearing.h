#pragma once
// Taking the slide off the camera picture from the Live panel: the slide
// fades out over the appearance driver's default duration, and only then is
// the live deck emptied and the overlay made visible again, so the next
// source taken live shows up in the slide's last placement. A source taken
// live while the fade runs is left alone: the delayed clear only empties the
// deck when it still holds the source that was live at the click.
//
// Main thread only; the delayed step runs on the main executor and is
// cancelled with the object.

#include <functional>
#include <memory>

#include "platform/SerialQueue.h"

namespace lanternfly {
class AppearanceDriver;
class SlideSource;
} // namespace lanternfly

namespace lanternfly::mainwindow {

class LiveDeckClearing final {
public:
  // How long after the fade's default duration the deck is emptied.
  static constexpr double settleSeconds = 0.02;

  struct Targets {
    std::function<std::shared_ptr<SlideSource>()> liveSource; // the live deck's source
    std::function<void()> clearSource;                        // empties the live deck
    std::function<void(bool)> setSlideVisible;                // the window's record of the slide's visibility
  };

  // `driver` and `main` must outlive this object.
  LiveDeckClearing(AppearanceDriver& driver, platform::MainExecutor& main, Targets targets);
  ~LiveDeckClearing();
  LiveDeckClearing(const LiveDeckClearing&) = delete;
  LiveDeckClearing& operator=(const LiveDeckClearing&) = delete;

  // Fades the slide out, then empties the deck (see above).
  void clearLive();
  // Empties the live deck at once and re-arms the slide's visibility.
  void clearLiveToCamera();

private:
  AppearanceDriver& driver_;
  platform::MainExecutor& main_;
  const Targets targets_;
  platform::CancelToken pending_;
};

} // namespace lanternfly::mainwindow
