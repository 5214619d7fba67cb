#pragma once
// The one application-wide key filter of the sessions: key events whose
// receiver is a window (the toolkit delivers every key to the window first)
// are translated into SessionKey values and offered to the handlers in turn;
// the first that takes a key consumes the event. While a text input has the
// focus, keys pass untouched. Main thread only.

#include <QObject>

#include <functional>
#include <vector>

#include "Lanternfly/Sessions/SessionKey.h"

class QKeyEvent;

namespace lanternfly::sessions {

class SessionKeyFilter final : public QObject {
public:
  // Returns whether the key was taken.
  using Handler = std::function<bool(const SessionKey& key, bool pressed)>;

  explicit SessionKeyFilter(QObject* parent = nullptr);
  void addHandler(Handler handler) { handlers_.push_back(std::move(handler)); }

  static SessionKey translate(const QKeyEvent& event);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  std::vector<Handler> handlers_;
};

} // namespace lanternfly::sessions
