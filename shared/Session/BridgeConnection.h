#pragma once
// One client of the bridge: reads the HTTP upgrade request, lets its owner
// judge the Host and Origin headers, completes the WebSocket handshake, then
// sends queued text messages one at a time and reads (and ignores) what the
// client sends until it closes or fails.
//
// Lives and dies on the bridge's queue (the io_context thread); every member
// is called there, and every completion runs there.

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "shared/Session/ZEPHBridgeServer.h"

namespace lanternfly {

class BridgeConnection final : public std::enable_shared_from_this<BridgeConnection> {
public:
  class Owner {
  public:
    virtual ~Owner() = default;
    // Whether to upgrade a request with this Host (empty when missing) and Origin.
    virtual bool admits(std::string_view host, const std::optional<std::string_view>& origin) = 0;
    // The WebSocket handshake completed.
    virtual void connectionReady(const std::shared_ptr<BridgeConnection>& connection) = 0;
    // The client closed (`error` empty) or a receive failed.
    virtual void connectionEnded(BridgeConnection* connection, const std::optional<std::string>& error) = 0;
  };

  BridgeConnection(boost::asio::ip::tcp::socket socket, Owner& owner, const ZEPHBridgeServer::Limits& limits);
  ~BridgeConnection();
  BridgeConnection(const BridgeConnection&) = delete;
  BridgeConnection& operator=(const BridgeConnection&) = delete;

  // Reads the upgrade request; answers 403 (or 400 for a request that is
  // not an upgrade) and closes, or accepts and tells the owner.
  void start();

  // Queues one text message. Returns false, queuing nothing, when the
  // unsent backlog would pass the limit (the owner then drops the client);
  // a message to an idle client is always queued.
  bool send(std::shared_ptr<const std::string> message);

  // Closes the socket; pending reads and writes end with an error. After the
  // client's close frame the close handshake is given until
  // Limits::closeTimeout to finish first.
  void close();

private:
  void readRequest();
  void accept();
  void reject(unsigned status);
  // Closes a connection that never completed its handshake and tells the owner.
  void abandon();
  void readLoop();
  void writeNext();
  void closeNow();

  Owner& owner_;
  const ZEPHBridgeServer::Limits limits_;
  boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
  boost::beast::flat_buffer buffer_;
  struct Request;
  std::unique_ptr<Request> request_; // only during the handshake
  std::deque<std::shared_ptr<const std::string>> outbox_;
  size_t outboxBytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
  bool peerClosing_ = false; // the client sent its close frame
  std::unique_ptr<boost::asio::steady_timer> closeTimer_;
};

} // namespace lanternfly
