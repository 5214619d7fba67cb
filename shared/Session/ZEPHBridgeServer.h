#pragma once
// The loopback WebSocket server that pushes the live ZEPH manifest to
// overlay clients ("Surfaces"). Each client gets a hello message, then the
// latest snapshot (with the number it was built with), then every later
// snapshot; what clients send is read only to notice a close or an error.
//
// An upgrade is accepted only when the Host header names a loopback address
// and the Origin header is absent or listed in the setting
// "studio.quillmere.Lanternfly.bridgeAllowedOrigins" (an array of strings,
// read at each upgrade); others get HTTP 403, and a request whose
// Sec-WebSocket-Key is not 16 bytes in base64 gets 400. Only the user
// running the bridge may connect: a connection from another user's process
// (found in the kernel's socket tables, see platform/ipc/LoopbackPeer.h), or
// one whose owner is not found there, is closed as it is accepted, before
// it takes a client's place, so the cap below is all the user's own. A
// client that sends nothing for Limits::idleTimeout (pinged halfway
// through, so a live client's answer keeps it) is closed. Incoming messages are bounded,
// and a client whose unsent backlog would pass Limits::maxBacklogBytes is
// disconnected rather than allowed to grow memory. At most Limits::maxClients
// connections are open at once (more are closed at once, with a log line);
// when the process runs out of file descriptors, accepting pauses for
// Limits::acceptRetryDelay instead of failing in a loop. A client's close
// frame unregisters it at once; its socket is closed when the close
// handshake ends or Limits::closeTimeout later.
//
// Threading: created and destroyed on any one thread. All state lives on the
// bridge's own queue (one thread running an Asio io_context, named
// "studio.quillmere.lanternfly.zephbridge"); broadcast() queues its work and
// returns at once, start(), stop() and connectionCount() wait for the queue.
// port() may be read from any thread. The destructor stops the server.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <netinet/in.h>

#include "document-format/Manifest.h"

namespace lanternfly {

namespace platform {
class Settings;
}

class BridgeError final : public std::runtime_error {
public:
  enum class Code {
    startTimedOut,  // the listener was not ready within 5 s
    startCancelled, // stop() ran before the listener became ready
  };
  explicit BridgeError(Code code);
  Code code() const { return code_; }
  bool operator==(const BridgeError& other) const { return code_ == other.code_; }

private:
  Code code_;
};

// Bounds on what one client may cost.
struct BridgeLimits {
  size_t maxIncomingMessageBytes = 64 * 1024; // larger client messages end the connection
  size_t maxBacklogBytes = 64 * 1024 * 1024;  // unsent bytes per client before it is dropped
  std::chrono::milliseconds handshakeTimeout{10'000};
  size_t maxClients = 64; // connections at once, handshakes included; more are refused
  std::chrono::milliseconds acceptRetryDelay{100}; // pause after running out of file descriptors
  std::chrono::milliseconds closeTimeout{1000};    // a client's close frame to its socket closing
  std::chrono::milliseconds idleTimeout{30'000};   // silence (a ping unanswered) before a client is closed
};

class ZEPHBridgeServer final {
public:
  static constexpr std::string_view protocolVersion = "tarn-bridge/1";
  static constexpr std::string_view allowedOriginsKey = "studio.quillmere.Lanternfly.bridgeAllowedOrigins";

  using Limits = BridgeLimits;

  using AssetMap = std::map<std::string, std::string>;
  // The uid owning the socket at `peer` connected to `server`; nullopt when
  // it cannot be found. platform::loopbackPeerUid, or a fake in tests.
  using PeerOwner = std::function<std::optional<uint32_t>(const sockaddr_in& server, const sockaddr_in& peer)>;

  // `session` is sent in every hello. Reads the allowed origins from
  // Settings::shared().
  explicit ZEPHBridgeServer(std::string session);
  ZEPHBridgeServer(std::string session, platform::Settings& settings, Limits limits = {}, PeerOwner peerOwner = {});
  ~ZEPHBridgeServer();
  ZEPHBridgeServer(const ZEPHBridgeServer&) = delete;
  ZEPHBridgeServer& operator=(const ZEPHBridgeServer&) = delete;

  // Listens on 127.0.0.1 at `port` (any free port when none or 0) and returns
  // once listening. Throws the socket error (e.g. the port is taken),
  // BridgeError::startTimedOut after 5 s, or BridgeError::startCancelled when
  // stop() came first. Called at most once per server.
  void start(std::optional<uint16_t> port = std::nullopt);

  // Disconnects every client, stops listening and forgets the latest
  // snapshot; port() and the snapshot numbering are kept.
  void stop();

  // Encodes the manifest on the queue and sends snapshot number n+1 to every
  // client; keeps it for clients that connect later. An encoding failure is
  // logged and uses up no number. Empty asset maps and an absent idle time
  // are left out of the message.
  void broadcast(zeph::Manifest manifest, AssetMap windowAssets = {}, AssetMap model3dAssets = {},
                 std::optional<double> idleElapsedSeconds = std::nullopt);
  // The same with the document text ready-made.
  void broadcast(std::string zephText, AssetMap windowAssets = {}, AssetMap model3dAssets = {},
                 std::optional<double> idleElapsedSeconds = std::nullopt);

  // The listening port; none before the listener was first ready.
  std::optional<uint16_t> port() const;
  // Registered clients (handshake done, not disconnected).
  size_t connectionCount() const;
  const std::string& session() const { return session_; }

private:
  struct Impl;
  const std::string session_;
  std::unique_ptr<Impl> impl_;
};

} // namespace lanternfly
