#pragma once
// A timer that fires at once and then every period until cancelled. The
// device source drives its test pattern through this interface so tests can
// fire it by hand.
//
// Used on the daemon's loop thread only.

#include <cstdint>
#include <functional>

namespace lanternfly {

class RepeatingTimer {
public:
  virtual ~RepeatingTimer() = default;
  // (Re)starts the timer: first firing now, then every `periodNs`.
  virtual void start(int64_t periodNs) = 0;
  virtual void cancel() = 0;
  virtual bool active() const = 0;
};

} // namespace lanternfly
