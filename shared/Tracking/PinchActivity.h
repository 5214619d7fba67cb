#pragma once
// Whether a pinch gesture is under way, for views that show it. The
// application shell sets it when a pinch starts and ends; observers hear
// only real changes.
//
// Thread-safe (an Observable); observers run on the setting thread.

#include "platform/observation/Observable.h"

namespace lanternfly {

struct PinchActivity final {
  platform::Observable<bool> isPinching{false};
};

} // namespace lanternfly
