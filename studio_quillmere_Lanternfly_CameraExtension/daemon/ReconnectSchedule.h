#pragma once
// When a publisher whose server is gone (or not there yet) tries to connect
// again: the first retry soon, each later one twice as late up to the
// longest delay, so a server that stays away costs a try every few seconds
// and one that comes back is found soon; at once when the server's socket
// appears, the delays starting over; and after a connection was made, a loss
// is retried soon again. The schedule decides and arms one retry timer; the
// publisher makes the attempts.
//
// Used on the daemon's loop thread only.

#include <cstdint>
#include <functional>

namespace lanternfly {

class ReconnectSchedule final {
public:
  struct Delays {
    int64_t firstNs;   // the first retry after a failure or a loss
    int64_t longestNs; // the delays double up to this
  };
  // The retry timer, armed once at a time: `arm(delayNs)` replaces any
  // earlier arming, `disarm()` cancels it. The timer's firing calls tryNow().
  struct Timer {
    std::function<void(int64_t delayNs)> arm;
    std::function<void()> disarm;
  };
  // `attempt` tries to connect and says whether it did.
  ReconnectSchedule(Delays delays, Timer timer, std::function<bool()> attempt);
  ReconnectSchedule(const ReconnectSchedule&) = delete;
  ReconnectSchedule& operator=(const ReconnectSchedule&) = delete;

  // Tries now unless connected; a failure arms the retry with the current
  // delay and doubles the next one.
  void tryNow();
  // The connection was lost: retried after the current delay (the first,
  // since a connection resets it).
  void lost();
  // The server's socket appeared: unless connected, tries at once, with
  // the delays starting over.
  void serverAppeared();
  bool connected() const { return connected_; }

private:
  void retryLater();

  const Delays delays_;
  const Timer timer_;
  const std::function<bool()> attempt_;
  int64_t nextDelayNs_;
  bool connected_ = false;
};

} // namespace lanternfly
