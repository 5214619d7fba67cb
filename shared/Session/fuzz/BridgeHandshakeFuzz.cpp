// libFuzzer entry over what a bridge client sends: the bytes arrive on one
// connection as its HTTP upgrade request and, once upgraded, its WebSocket
// frames, read by the bridge's own connection class (the Host, Origin and
// key checks, the message bound, the close handshake) on a socket pair.
//   bridge_handshake_fuzz <new-corpus-dir> shared/Session/fuzz/corpus
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "shared/Session/BridgeConnection.h"
#include "shared/Session/BridgeHandshake.h"

namespace {

using namespace lanternfly;

// The server's side of one connection: loopback hosts and one listed
// origin are let in; a ready client is sent a hello, as the server does.
struct Owner final : BridgeConnection::Owner {
  bool admits(std::string_view host, const std::optional<std::string_view>& origin) override {
    return isLoopbackHost(host) && isAllowedOrigin(origin, {"https://overlay.example"});
  }
  void connectionReady(const std::shared_ptr<BridgeConnection>& connection) override {
    connection->send(std::make_shared<const std::string>(R"({"t":"hello","protocol":"tarn-bridge/1"})"));
  }
  void connectionEnded(BridgeConnection* connection, const std::optional<std::string>&) override {
    connection->close();
  }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 60'000) {
    return 0; // more than one socket buffer holds: the write below would block
  }
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    return 0;
  }
  const int bigger = 1 << 20;
  ::setsockopt(pair[1], SOL_SOCKET, SO_SNDBUF, &bigger, sizeof bigger);
  boost::asio::io_context io;
  Owner owner;
  BridgeLimits limits;
  limits.maxIncomingMessageBytes = 1024;
  {
    boost::asio::ip::tcp::socket socket(io);
    socket.assign(boost::asio::ip::tcp::v4(), pair[0]);
    auto connection = std::make_shared<BridgeConnection>(std::move(socket), owner, limits);
    connection->start();
    [[maybe_unused]] ssize_t written = ::write(pair[1], data, size);
    ::shutdown(pair[1], SHUT_WR);
    // Everything the bytes lead to, until nothing more is ready.
    for (int round = 0; round < 1000 && io.poll() > 0; ++round) {
      io.restart();
    }
    connection->close();
    io.restart();
    io.poll();
  }
  ::close(pair[1]);
  return 0;
}
