/*
 * Runs a loopback server on one thread of its own and pushes snapshots to the clients connected to
 * it. Public calls reach that thread by posting to its io_context, and those that need an answer
 * wait for it, so the client maps, the acceptor and the latest snapshot need no lock. An accepted
 * socket becomes a BridgeConnection held in `handshaking`; connectionReady() moves it to
 * `connections` and sends the hello and the latest snapshot, and disconnect() or stopOnQueue()
 * takes it out. start() has to come before stop(), because a stopped server refuses to listen.
 */
#include "shared/Session/ZEPHBridgeServer.h"

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include <pthread.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "platform/Log.h"
#include "platform/ipc/LoopbackPeer.h"
#include "platform/settings/Settings.h"
#include "shared/Session/BridgeConnection.h"
#include "shared/Session/BridgeHandshake.h"
#include "shared/Session/BridgeMessages.h"

namespace lanternfly {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// The logger is looked up on the first call and the reference kept; initialization of a function's
// static is thread-safe, so the caller's thread and the queue may both get here first.
const platform::Logger& bridgeServerLog() {
  static const auto& log = platform::Log::get("studio.quillmere.lanternfly", "ZEPHBridgeServer");
  return log;
}

// The text of BridgeError below names the same 5 s, so the two have to change together.
constexpr std::chrono::seconds startTimeout{5};

// Holds the Impl whose queue runs on this thread, null on other threads. A pointer rather than a
// flag, so that with two bridges in one process the queue of one is not taken for the queue of the
// other.
thread_local const void* currentBridgeQueue = nullptr;

} // namespace

// Codes other than startTimedOut get the second text, so a new code needs a text of its own here.
BridgeError::BridgeError(Code code)
    : std::runtime_error(code == Code::startTimedOut
                             ? "The ZEPH bridge did not start listening within 5 s."
                             : "The ZEPH bridge was stopped before it started listening."),
      code_(code) {}

// Everything below the public surface; its members other than `io`, `thread`
// and `port` belong to the queue thread.
struct ZEPHBridgeServer::Impl final : BridgeConnection::Owner {
  // An empty `peerOwner` is replaced by the kernel lookup, so fromThisUser() can call it without a
  // test. The thread starts in the body, when the members it uses have been initialized.
  Impl(const std::string& session, platform::Settings& settings, Limits limits, PeerOwner peerOwner)
      : session(session), settings(settings), limits(limits),
        peerOwner(peerOwner ? std::move(peerOwner) : PeerOwner(platform::loopbackPeerUid)) {
    thread = std::thread([this] {
      // Linux limits a thread name to 15 characters; this one has 13.
      pthread_setname_np(pthread_self(), "lf.zephbridge");
      currentBridgeQueue = this;
      // Returns only after io.stop() or when no work is left; the `work` guard keeps an idle queue
      // from ending the thread.
      io.run();
    });
  }

  // io.stop() makes run() return without waiting for handlers still queued. The join then has to
  // finish before the members go, since a running handler uses them through a raw pointer.
  ~Impl() override {
    work.reset();
    io.stop();
    if (thread.joinable()) {
      thread.join();
    }
  }

  bool isCurrent() const { return currentBridgeQueue == this; }

  // Runs `fn` on the queue and returns its result (inline when already there).
  template <class Fn> auto sync(Fn fn) {
    // Waiting here from the queue thread would never end, as the task could run only on the thread
    // that waits.
    if (isCurrent()) {
      return fn();
    }
    std::packaged_task<decltype(fn())()> task(std::move(fn));
    auto result = task.get_future();
    asio::post(io, [&task] { task(); });
    // An exception thrown by `fn` is kept in the future and rethrown here, on the caller's thread.
    return result.get();
  }

  // Runs on the queue. The Asio calls used here throw on failure, and start() carries the
  // exception to its caller.
  void listen(std::optional<uint16_t> requestedPort) {
    if (stopped) {
      throw BridgeError(BridgeError::Code::startCancelled);
    }
    acceptor.emplace(io);
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), requestedPort.value_or(0));
    acceptor->open(endpoint.protocol());
    // Has to be set before bind(); it lets a restarted bridge take a fixed port while old
    // connections on it are still in TIME_WAIT.
    acceptor->set_option(asio::socket_base::reuse_address(true));
    acceptor->bind(endpoint);
    acceptor->listen();
    // With port 0 the system picks the port, so the real number is read back from the socket. It
    // is stored after listen(), so port() reports nothing until clients can connect.
    port.store(acceptor->local_endpoint().port());
    acceptNext();
  }

  // Keeps one accept outstanding: the handler calls this again at its end, or through the timer
  // when descriptors have run out. Errors of other kinds lead straight to the next accept.
  void acceptNext() {
    acceptor->async_accept([this](boost::system::error_code ec, tcp::socket socket) {
      // Closing the acceptor aborts the pending accept, but a handler already queued with success
      // still runs, so the acceptor itself is tested too.
      if (ec == asio::error::operation_aborted || !acceptor || !acceptor->is_open()) {
        return;
      }
      if (ec.category() == boost::asio::error::get_system_category() && (ec.value() == EMFILE || ec.value() == ENFILE)) {
        // The client stays in the backlog; accepting again at once would
        // fail again at once, for as long as no descriptor is freed.
        if (!outOfDescriptors) {
          bridgeServerLog().error("Cannot accept Surfaces: {}; retrying every {} ms", ec.message(),
                                  limits.acceptRetryDelay.count());
        }
        // Stays set until an accept succeeds, so a long shortage is logged once and not at each
        // retry.
        outOfDescriptors = true;
        acceptRetry.expires_after(limits.acceptRetryDelay);
        acceptRetry.async_wait([this](boost::system::error_code waited) {
          // A cancelled wait arrives with an error. One that had already expired when stop() ran
          // arrives without, and then finds no acceptor.
          if (!waited && acceptor && acceptor->is_open()) {
            acceptNext();
          }
        });
        return;
      }
      // Handshakes count toward the limit: with maxClients 64, 60 registered clients and 4
      // handshakes, the next socket is closed.
      if (!ec) {
        outOfDescriptors = false;
        if (!fromThisUser(socket)) {
          boost::system::error_code ignored;
          socket.close(ignored);
        } else if (connections.size() + handshaking.size() >= limits.maxClients) {
          bridgeServerLog().warning("Surface refused: {} clients connected already", limits.maxClients);
          boost::system::error_code ignored;
          socket.close(ignored);
        } else {
          auto connection = std::make_shared<BridgeConnection>(std::move(socket), *this, limits);
          // Entered before start(), so connectionReady() and connectionEnded() find the entry to
          // erase. The map holds a weak pointer and does not keep the connection alive.
          handshaking[connection.get()] = connection;
          connection->start();
        }
      }
      acceptNext();
    });
  }

  // Whether the peer's socket belongs to the user running the bridge. Its
  // first refusal of each other user is logged.
  bool fromThisUser(const tcp::socket& socket) {
    boost::system::error_code peerError, localError;
    const tcp::endpoint peer = socket.remote_endpoint(peerError);
    const tcp::endpoint local = socket.local_endpoint(localError);
    // The copies below read a sockaddr_in, which the endpoints hold only when both are IPv4. A
    // peer that has already gone gives an error and is refused.
    if (peerError || localError || !peer.address().is_v4() || !local.address().is_v4()) {
      return false;
    }
    sockaddr_in peerAddress{}, localAddress{};
    std::memcpy(&peerAddress, peer.data(), sizeof peerAddress);
    std::memcpy(&localAddress, local.data(), sizeof localAddress);
    const std::optional<uint32_t> uid = peerOwner(localAddress, peerAddress);
    // An empty optional equals no uid, so an owner that was not found is refused as well.
    if (uid == ::getuid()) {
      return true;
    }
    // insert() reports whether the value is new, which limits the log to one line per uid.
    // UINT32_MAX stands for all owners that were not found, so they share one line.
    if (refusedUids.insert(uid.value_or(UINT32_MAX)).second) {
      bridgeServerLog().warning("Surface refused: the connection is not from this user ({})",
                                uid ? "uid " + std::to_string(*uid) : std::string("its owner is not listed"));
    }
    return false;
  }

  bool admits(std::string_view host, const std::optional<std::string_view>& origin) override {
    std::vector<std::string> allowed;
    // Entries that are not strings are skipped. Without the setting the list stays empty, and
    // isAllowedOrigin() decides on the origin alone.
    if (auto list = settings.array(allowedOriginsKey)) {
      for (const auto& value : *list) {
        if (const auto* text = value.get<std::string>()) {
          allowed.push_back(*text);
        }
      }
    }
    return isLoopbackHost(host) && isAllowedOrigin(origin, allowed);
  }

  void connectionReady(const std::shared_ptr<BridgeConnection>& connection) override {
    handshaking.erase(connection.get());
    // A handshake may complete after stopOnQueue() has cleared the maps; registering it then would
    // leave a client that nothing closes.
    if (stopped) {
      connection->close();
      return;
    }
    connections[connection.get()] = connection;
    bridgeServerLog().info("Surface connected ({} total)", connections.size());
    try {
      send(*connection, std::make_shared<const std::string>(writeHelloMessage(protocolVersion, session)));
    } catch (const zeph::EncodingError&) {
      // An unwritable hello is skipped; the client stays.
    }
    // Sent after the hello, so a client learns the protocol version and session before its first
    // snapshot.
    if (latest) {
      send(*connection, latest);
    }
  }

  void connectionEnded(BridgeConnection* connection, const std::optional<std::string>& error) override {
    handshaking.erase(connection);
    // Errors of connections that never registered, such as a failed handshake, are not logged.
    if (error && connections.count(connection)) {
      bridgeServerLog().debug("Surface receive error: {}", *error);
    }
    disconnect(connection);
  }

  // Does nothing for a connection that is not registered, so it may be called twice for the same
  // one.
  void disconnect(BridgeConnection* connection) {
    auto it = connections.find(connection);
    if (it == connections.end()) {
      return;
    }
    // The map may hold the last reference; this copy keeps the object alive through close(). The
    // entry goes first, so a disconnect() reached from within close() would find nothing to do.
    auto keep = it->second;
    connections.erase(it);
    keep->close();
    bridgeServerLog().info("Surface disconnected ({} remain)", connections.size());
  }

  // The message is shared, so a snapshot is written once however many clients receive it. A
  // refused message removes the connection from the map, so a caller that uses it afterwards must
  // hold its own reference or look it up again.
  void send(BridgeConnection& connection, std::shared_ptr<const std::string> message) {
    if (!connection.send(std::move(message))) {
      bridgeServerLog().warning("Surface too slow: more than {} bytes unsent, dropping it",
                                limits.maxBacklogBytes);
      disconnect(&connection);
    }
  }

  void snapshot(SnapshotMessage message) {
    // Raised before use, so the first snapshot is number 1. The caller's value is overwritten.
    message.seq = ++sequence;
    std::shared_ptr<const std::string> bytes;
    try {
      bytes = std::make_shared<const std::string>(writeSnapshotMessage(message));
    } catch (const zeph::EncodingError&) {
      // Clients that connect now get no snapshot rather than one older than the latest broadcast.
      latest.reset();
      bridgeServerLog().error("Failed to encode snapshot seq {}", message.seq);
      return;
    }
    latest = bytes;
    // send() can erase from `connections`, which would invalidate the iterator of a loop over the
    // map itself, so the keys are copied first.
    std::vector<BridgeConnection*> targets;
    for (const auto& [key, connection] : connections) {
      targets.push_back(key);
    }
    for (auto* target : targets) {
      if (connections.count(target)) { // an earlier send may have dropped a slow one
        send(*target, bytes);
      }
    }
  }

  void stopOnQueue() {
    // Never cleared: a later listen() throws startCancelled, and a handshake that still completes
    // is closed.
    stopped = true;
    for (auto& [key, connection] : connections) {
      connection->close();
    }
    connections.clear();
    for (auto& [key, pending] : handshaking) {
      // The connection may already be gone, in which case there is nothing to close.
      if (auto connection = pending.lock()) {
        connection->close();
      }
    }
    handshaking.clear();
    if (acceptor) {
      boost::system::error_code ignored;
      acceptor->close(ignored);
      acceptor.reset();
    }
    acceptRetry.cancel();
    latest.reset();
  }

  // Refers to the server's `session_`, which is declared before `impl_` and so outlives it.
  const std::string& session;
  platform::Settings& settings;
  const Limits limits;
  const PeerOwner peerOwner;
  // Declared before the acceptor, the timer and the connections, so it is destroyed after them, as
  // Asio objects need their context to the end.
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  // Negative until listen() succeeds. Wider than a port because 0 to 65535 fill uint16_t and leave
  // no value for "none".
  std::atomic<int32_t> port{-1};

  // Queue-confined state.
  std::optional<tcp::acceptor> acceptor;
  asio::steady_timer acceptRetry{io};
  bool outOfDescriptors = false;
  std::set<uint32_t> refusedUids; // other users already logged as refused
  std::map<BridgeConnection*, std::shared_ptr<BridgeConnection>> connections;
  std::map<BridgeConnection*, std::weak_ptr<BridgeConnection>> handshaking;
  // The latest snapshot's bytes; none before the first broadcast, after
  // stop(), or when the latest could not be written.
  std::shared_ptr<const std::string> latest;
  int64_t sequence = 0;
  bool stopped = false;

  std::thread thread; // last: starts after every member above exists
};

ZEPHBridgeServer::ZEPHBridgeServer(std::string session)
    : ZEPHBridgeServer(std::move(session), platform::Settings::shared()) {}

ZEPHBridgeServer::ZEPHBridgeServer(std::string session, platform::Settings& settings, Limits limits,
                                   PeerOwner peerOwner)
    : session_(std::move(session)), impl_(std::make_unique<Impl>(session_, settings, limits, std::move(peerOwner))) {}

// Stops while the queue still runs, so clients are closed on the queue thread before ~Impl ends
// it.
ZEPHBridgeServer::~ZEPHBridgeServer() {
  stop();
}

void ZEPHBridgeServer::start(std::optional<uint16_t> port) {
  // A mutex and condition rather than a promise: the listen handler may
  // outlive this call (after a timeout), and the thread sanitizer cannot see
  // the futex hand-off inside the standard library's future.
  struct Outcome {
    std::mutex mutex;
    std::condition_variable changed;
    bool finished = false;
    std::exception_ptr error;
  };
  // Shared with the handler, which may still write to it after start() has thrown on a timeout.
  auto outcome = std::make_shared<Outcome>();
  auto listen = [impl = impl_.get(), port, outcome] {
    std::exception_ptr error;
    try {
      impl->listen(port);
    } catch (...) {
      error = std::current_exception();
    }
    // The error moves through the outcome to the caller, so only the caller's
    // thread ever drops a reference to the exception.
    std::lock_guard lock(outcome->mutex);
    outcome->finished = true;
    outcome->error = std::move(error);
    outcome->changed.notify_all();
  };
  // On the queue thread a posted listen could not run while this call waits, and would end in a
  // timeout.
  if (impl_->isCurrent()) {
    listen();
  } else {
    asio::post(impl_->io, listen);
  }
  std::unique_lock lock(outcome->mutex);
  // The predicate is tested under the lock before waiting, so a listen that finished earlier is
  // noticed and a spurious wake-up does no harm.
  if (!outcome->changed.wait_for(lock, startTimeout, [&] { return outcome->finished; })) {
    // Runs after the listen above: a listener that comes up late is closed.
    asio::post(impl_->io, [impl = impl_.get()] {
      if (impl->acceptor) {
        boost::system::error_code ignored;
        impl->acceptor->close(ignored);
      }
    });
    throw BridgeError(BridgeError::Code::startTimedOut);
  }
  std::exception_ptr error = std::move(outcome->error);
  lock.unlock();
  if (error) {
    std::rethrow_exception(error);
  }
  bridgeServerLog().info("ZEPH bridge listening on 127.0.0.1:{}", this->port().value_or(0));
}

void ZEPHBridgeServer::stop() {
  // Waits for the queue, so the clients have been told to close when this returns. A second call
  // finds the maps empty and the acceptor gone.
  impl_->sync([impl = impl_.get()] { impl->stopOnQueue(); });
}

void ZEPHBridgeServer::broadcast(zeph::Manifest manifest, AssetMap windowAssets, AssetMap model3dAssets,
                                 std::optional<double> idleElapsedSeconds) {
  // Handlers posted from one thread run in the order posted, so its snapshots are numbered in the
  // order of its calls. The lambda is mutable so that its captures can be moved on.
  asio::post(impl_->io,
             [impl = impl_.get(), manifest = std::move(manifest), windowAssets = std::move(windowAssets),
              model3dAssets = std::move(model3dAssets), idleElapsedSeconds]() mutable {
               std::string text;
               try {
                 text = zeph::encode(manifest);
               } catch (const zeph::EncodingError& e) {
                 bridgeServerLog().error("Failed to encode manifest for broadcast: {}", e.what());
                 // `latest` and the numbering stay as they were, so a client that connects later
                 // still gets the previous snapshot.
                 return;
               }
               // The 0 is replaced by the number snapshot() assigns.
               impl->snapshot({0, std::move(text), std::move(windowAssets), std::move(model3dAssets),
                               idleElapsedSeconds});
             });
}

void ZEPHBridgeServer::broadcast(std::string zephText, AssetMap windowAssets, AssetMap model3dAssets,
                                 std::optional<double> idleElapsedSeconds) {
  asio::post(impl_->io,
             [impl = impl_.get(), text = std::move(zephText), windowAssets = std::move(windowAssets),
              model3dAssets = std::move(model3dAssets), idleElapsedSeconds]() mutable {
               impl->snapshot({0, std::move(text), std::move(windowAssets), std::move(model3dAssets),
                               idleElapsedSeconds});
             });
}

std::optional<uint16_t> ZEPHBridgeServer::port() const {
  int32_t p = impl_->port.load();
  return p < 0 ? std::nullopt : std::optional<uint16_t>(static_cast<uint16_t>(p));
}

size_t ZEPHBridgeServer::connectionCount() const {
  // Queued behind earlier work, so a client dropped by this thread's previous broadcast is no
  // longer counted.
  return impl_->sync([impl = impl_.get()] { return impl->connections.size(); });
}

} // namespace lanternfly
