#pragma once
// One application per user session. The first process takes an exclusive
// lock (flock on "app.lock" in the runtime directory) and listens on
// "app.sock" beside it; a later launch finds the lock taken, asks the first
// over the socket to bring its window to the front and leaves. A first
// process on its way out answers "leaving" (or, busy relaunching, not at
// all); the later launch then waits for the lock, so a relaunch or a launch
// during a quit still starts once the old process is gone.
//
// GUI thread only. The lock dies with the process, so a crash never leaves
// a session that cannot start.

#include <QLocalServer>
#include <QObject>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace lanternfly::app {

class SingleInstance final : public QObject {
public:
  enum class Outcome {
    first,             // this process runs the application
    raisedOther,       // the running one brought its window to the front
    otherNotAnswering, // the lock stayed taken and nobody answered
  };
  // How long a later launch waits for the running one's answer.
  static constexpr std::chrono::milliseconds answerWait{2000};
  // How long it waits for the lock of a process on its way out (a quit is
  // bounded at 5 s).
  static constexpr std::chrono::milliseconds lockWait{10000};

  // `directory`: private to the user (0700); must exist.
  explicit SingleInstance(std::filesystem::path directory);
  ~SingleInstance() override;
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock and listens, or asks the holder to raise its window.
  // Blocks for at most answerWait + lockWait.
  Outcome start();
  // From now on raise requests are answered "leaving" (the quit began).
  // false takes it back (a hand-off that did not start the other copy).
  void setLeaving(bool leaving = true) { leaving_ = leaving; }
  // Runs for every raise request while not leaving (the first process's
  // window to the front).
  std::function<void()> onRaise;

private:
  bool tryLock();
  void listen();
  void answer(class QLocalSocket* peer);

  const std::filesystem::path directory_;
  int lockFd_ = -1;
  std::unique_ptr<QLocalServer> server_;
  bool leaving_ = false;
};

} // namespace lanternfly::app
