/*
 * Keeps a connected flag and the next delay, arming the retry timer after each failed attempt or
 * loss.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ReconnectSchedule.h"

#include <algorithm>
#include <utility>

namespace lanternfly {

ReconnectSchedule::ReconnectSchedule(Delays delays, Timer timer, std::function<bool()> attempt)
    : delays_(delays), timer_(std::move(timer)), attempt_(std::move(attempt)), nextDelayNs_(delays.firstNs) {}

void ReconnectSchedule::tryNow() {
  if (connected_) {
    return;
  }
  if (attempt_()) {
    connected_ = true;
    nextDelayNs_ = delays_.firstNs;
    // A retry may still be armed when serverAppeared() led to this attempt.
    timer_.disarm();
    return;
  }
  retryLater();
}

void ReconnectSchedule::lost() {
  connected_ = false;
  retryLater();
}

void ReconnectSchedule::serverAppeared() {
  if (connected_) {
    return;
  }
  nextDelayNs_ = delays_.firstNs;
  tryNow();
}

void ReconnectSchedule::retryLater() {
  timer_.arm(nextDelayNs_);
  // With a first delay of 1 s and a longest of 5 s, retries wait 1, 2, 4, 5, 5 s.
  nextDelayNs_ = std::min(nextDelayNs_ * 2, delays_.longestNs);
}

} // namespace lanternfly
