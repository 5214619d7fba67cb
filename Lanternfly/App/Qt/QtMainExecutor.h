#pragma once
// Main-thread work on the Qt event loop: posted work runs as queued events
// of one receiver that lives on the GUI thread (FIFO), delayed and repeating
// work on QTimers made there.
//
// Thread-safe: post, postAfter and postRepeating may be called from any
// thread. Create and destroy it on the GUI thread, after the QApplication
// exists and before it goes; work still queued when it is destroyed is dropped.

#include <QObject>

#include "platform/SerialQueue.h"

namespace lanternfly::app {

class QtMainExecutor final : public platform::MainExecutor {
public:
  QtMainExecutor();
  ~QtMainExecutor() override;
  QtMainExecutor(const QtMainExecutor&) = delete;
  QtMainExecutor& operator=(const QtMainExecutor&) = delete;

  void post(Work work) override;
  platform::CancelToken postAfter(Duration delay, Work work) override;
  platform::CancelToken postRepeating(Duration interval, Work work, Duration firstDelay = Duration(-1)) override;

private:
  void startTimer(Duration firstDelay, Duration interval, Work work, platform::CancelToken token);
  QObject receiver_;
};

} // namespace lanternfly::app
