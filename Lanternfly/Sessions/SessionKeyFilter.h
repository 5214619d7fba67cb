#pragma once
// The one application-wide key filter of the sessions: key events whose
// receiver is a window (the toolkit delivers every key to the window first)
// are translated into SessionKey values and offered to the handlers in turn;
// the first that takes a key consumes the event. While a text input has the
// focus, and while a popup (a menu, a completion list) is open, keys pass
// untouched. Main thread only.
//
// X11 repeats a held key as release/press pairs with one timestamp, and the
// toolkit does not mark every pair as a repeat (the press may not have been
// read yet when the release is looked at). So a release is handed to the
// handlers only after repeatPairWindowMs without the pair's press; a press
// that completes a pair reaches them as a repeat and the release never does.

#include <QObject>
#include <QTimer>

#include <functional>
#include <set>
#include <vector>

#include "Lanternfly/Sessions/SessionKey.h"

class QKeyEvent;

namespace lanternfly::sessions {

class SessionKeyFilter final : public QObject {
public:
  // Returns whether the key was taken.
  using Handler = std::function<bool(const SessionKey& key, bool pressed)>;

  static constexpr int repeatPairWindowMs = 25;

  explicit SessionKeyFilter(QObject* parent = nullptr);
  void addHandler(Handler handler) { handlers_.push_back(std::move(handler)); }

  static SessionKey translate(const QKeyEvent& event);

  // Whether releases are held back, waiting to see if a repeat pair's press follows.
  bool isHoldingReleases() const { return !released_.empty(); }

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool offer(const SessionKey& key, bool pressed);
  void deliverHeldReleases();

  struct HeldRelease {
    int code = 0;
    SessionKey key;
    unsigned long long timestamp = 0;
  };
  std::vector<Handler> handlers_;
  std::set<int> down_;                  // keys pressed and not yet released
  std::set<int> taken_;                 // of those, the ones a handler took
  std::vector<HeldRelease> released_;   // releases waiting for a pair's press, oldest first
  QTimer releaseTimer_;
};

} // namespace lanternfly::sessions
