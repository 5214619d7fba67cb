/*
 * Decides by a file lock whether this process runs the application, and lets the holder answer
 * later launches over a local socket. start() tries the lock first; the winner goes on to
 * listen(), whose connections end in answer(), while a loser sends one request line and, unless
 * told "raised", waits for the lock. The socket is opened, and its file removed, only by a process
 * that has taken the lock.
 */
#include "Lanternfly/App/Qt/SingleInstance.h"

#include <QLocalSocket>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/Log.h"

namespace lanternfly::app {

namespace {

const platform::Logger& singleInstanceLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "App");
  return logger;
}

constexpr const char* lockName = "app.lock";
constexpr const char* socketName = "app.sock";
// A request or an answer is one short line; anything longer is not ours.
constexpr qint64 maxLine = 64;

int milliseconds(std::chrono::milliseconds value) { return static_cast<int>(value.count()); }

} // namespace

SingleInstance::SingleInstance(std::filesystem::path directory) : directory_(std::move(directory)) {}

SingleInstance::~SingleInstance() {
  // server_ exists only after listen(), so a launch that lost leaves the holder's socket file
  // alone. The file goes before the lock does: once the lock is released, it could be the next
  // process's.
  if (server_) {
    server_->close();
    QLocalServer::removeServer(QString::fromStdString((directory_ / socketName).string()));
  }
  if (lockFd_ >= 0) {
    ::close(lockFd_); // releases the lock
  }
}

bool SingleInstance::tryLock() { return ::flock(lockFd_, LOCK_EX | LOCK_NB) == 0; }

SingleInstance::Outcome SingleInstance::start() {
  // O_CLOEXEC keeps the lock from passing to a program this process starts, which could hold it
  // after this process has ended.
  lockFd_ = ::open((directory_ / lockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lockFd_ < 0) {
    // Nothing to share a lock through: run rather than refuse to start.
    singleInstanceLog().error("no single-instance lock in the runtime directory: {}", std::strerror(errno));
    return Outcome::first;
  }
  if (tryLock()) {
    listen();
    return Outcome::first;
  }
  {
    QLocalSocket peer;
    peer.connectToServer(QString::fromStdString((directory_ / socketName).string()));
    if (peer.waitForConnected(milliseconds(answerWait))) {
      peer.write("raise\n");
      peer.waitForBytesWritten(milliseconds(answerWait));
      QByteArray reply;
      while (!reply.contains('\n') && reply.size() < maxLine && peer.waitForReadyRead(milliseconds(answerWait))) {
        reply += peer.read(maxLine);
      }
      // "leaving", a timeout or a dropped connection all fall through to the wait for the lock.
      if (reply.startsWith("raised\n")) {
        return Outcome::raisedOther;
      }
    }
  }
  // The running one is leaving (or busy relaunching): wait for its lock.
  const auto end = std::chrono::steady_clock::now() + lockWait;
  while (std::chrono::steady_clock::now() < end) {
    if (tryLock()) {
      listen();
      return Outcome::first;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return Outcome::otherNotAnswering;
}

void SingleInstance::listen() {
  const QString path = QString::fromStdString((directory_ / socketName).string());
  // The lock is ours, so a socket file left there is a dead process's.
  QLocalServer::removeServer(path);
  server_ = std::make_unique<QLocalServer>();
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    singleInstanceLog().error("no single-instance socket: {}", server_->errorString().toStdString());
    return;
  }
  connect(server_.get(), &QLocalServer::newConnection, this, [this] {
    while (QLocalSocket* peer = server_->nextPendingConnection()) {
      connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
      connect(peer, &QLocalSocket::readyRead, this, [this, peer] { answer(peer); });
      // The request may have arrived before readyRead was connected, so look once now.
      answer(peer);
    }
  });
}

void SingleInstance::answer(QLocalSocket* peer) {
  // Part of a line stays buffered until the next readyRead; 64 bytes without a newline end the
  // connection.
  if (!peer->canReadLine()) {
    if (peer->bytesAvailable() >= maxLine) {
      peer->abort();
    }
    return;
  }
  const QByteArray request = peer->readLine(maxLine);
  if (request != "raise\n") {
    peer->abort();
    return;
  }
  if (leaving_) {
    peer->write("leaving\n");
  } else {
    singleInstanceLog().notice("another launch asked for the window; bringing it to the front");
    peer->write("raised\n");
    if (onRaise) {
      onRaise();
    }
  }
  // Closes only after the pending reply is written; the disconnected signal then deletes the
  // socket.
  peer->disconnectFromServer();
}

} // namespace lanternfly::app
