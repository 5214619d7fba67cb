#pragma once
// The conversation with the desktop portal's ScreenCast interface over the
// D-Bus session bus: a session is created, the sources are chosen (in the
// portal's own dialog, or at once from a restore token), the share starts,
// and the portal hands over a PipeWire connection that carries its stream.
//
// Not thread-safe: one PortalScreenCast belongs to one thread at a time. Its
// calls block until the portal answers (bounded by the timeouts given).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/capture/ShareableContent.h"
#include "platform/ipc/ScopedFd.h"

struct sd_bus;
struct sd_bus_message;

namespace lanternfly::platform {

// What the portal offers in this session.
struct PortalScreenCastInfo {
  uint32_t version = 0;
  uint32_t sourceTypes = 0; // bits of PortalScreenCast::SourceType
  uint32_t cursorModes = 0; // bits of PortalScreenCast::CursorMode
};

// One running share.
struct PortalShare {
  ScopedFd pipewire;     // a connection to the PipeWire daemon that sees only this share
  uint32_t nodeID = 0;   // the stream's node in it
  int width = 0;         // the source's size as the portal reports it (0: unknown)
  int height = 0;
  uint32_t sourceType = 0; // one SourceType bit (0: not reported)
  std::string restoreToken; // empty when the portal gave none
};

class PortalScreenCast final {
public:
  enum SourceType : uint32_t { Monitor = 1, Window = 2 };
  enum CursorMode : uint32_t { Hidden = 1, Embedded = 2 };

  struct Options {
    bool showCursor = false;
    // Given back by an earlier share: the portal may restore that choice
    // without asking again.
    std::string restoreToken;
    // How long the presenter may take in the portal's dialog.
    std::chrono::milliseconds choiceTimeout{std::chrono::minutes(3)};
  };

  // Connects to the session bus (DBUS_SESSION_BUS_ADDRESS).
  static CaptureResult<std::unique_ptr<PortalScreenCast>> connect();
  ~PortalScreenCast();
  PortalScreenCast(const PortalScreenCast&) = delete;
  PortalScreenCast& operator=(const PortalScreenCast&) = delete;

  // The interface's properties; an error when the portal or its ScreenCast
  // interface is missing.
  CaptureResult<PortalScreenCastInfo> info();

  // Creates a session, has a monitor or a window chosen, starts it and opens
  // its PipeWire connection. PermissionDenied when the presenter declined.
  CaptureResult<PortalShare> share(const Options& options);

  // True once the portal closed the running share's session (revoked).
  // Reads pending bus messages without blocking.
  bool sessionClosed();
  // The bus connection's descriptor, readable when messages wait.
  int fd() const;
  // Ends the share's session (idempotent); the PipeWire stream ends with it.
  void close();

private:
  explicit PortalScreenCast(sd_bus* bus);
public:
  struct Response; // a request's answer (in the source file)

private:
  // Adds a method's arguments; gets the request's handle token.
  using Append = std::function<int(sd_bus_message*, const std::string& token)>;
  // Calls a method of the interface that answers through a request object
  // and waits up to `timeout` for that answer.
  CaptureResult<Response> request(const char* method, const Append& append, std::chrono::milliseconds timeout);

  sd_bus* bus_ = nullptr;
  std::string sender_; // the unique name as request paths spell it
  std::string sessionPath_;
  bool closed_ = false;
  struct Watch;
  std::unique_ptr<Watch> watch_;
  uint64_t tokenCounter_ = 0;
};

} // namespace lanternfly::platform
