#pragma once
// Unix-domain SOCK_SEQPACKET sockets: message boundaries, descriptor passing
// (SCM_RIGHTS) and the peer's credentials. Free functions over ScopedFd; the
// protocol above them decides what a message means.
//
// Thread-compatible: calls on different sockets may run on any threads.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include <sys/types.h>

#include "platform/ipc/ScopedFd.h"

namespace lanternfly::platform {

// Binds and listens at `path` (an existing socket file there is replaced),
// non-blocking, close-on-exec. Throws IpcError.
ScopedFd listenSeqpacket(const std::filesystem::path& path, int backlog = 8);

// Connects to `path`; the returned socket is non-blocking. Throws IpcError.
ScopedFd connectSeqpacket(const std::filesystem::path& path);

// Accepts one pending connection (non-blocking); an invalid fd when none is
// pending or accept failed.
ScopedFd acceptSeqpacket(int listenFd);

// The uid of the process at the other end, or -1 when it cannot be read.
int64_t peerUid(int fd);

// Sends one message with optional descriptors, never blocking and never
// raising SIGPIPE. Returns 0 on success or the errno value (EAGAIN when the
// peer's queue is full, EPIPE/ECONNRESET when it hung up).
int sendMessage(int fd, std::span<const std::byte> bytes, std::span<const int> fds = {});

template <class T> int sendStruct(int fd, const T& message, std::span<const int> fds = {}) {
  return sendMessage(fd, std::as_bytes(std::span<const T, 1>(&message, 1)), fds);
}

struct ReceivedMessage {
  enum class Status { message, wouldBlock, closed, failed };
  Status status = Status::failed;
  size_t size = 0;             // bytes placed in the buffer
  bool truncated = false;      // the message (or its descriptors) did not fit
  std::vector<ScopedFd> fds;   // descriptors that came with it
  int error = 0;               // errno when status == failed
};

// Receives one message without blocking into `buffer`; at most `maxFds`
// descriptors are kept (extra ones are closed and reported as truncation).
ReceivedMessage receiveMessage(int fd, std::span<std::byte> buffer, size_t maxFds = 0);

// Waits up to `timeoutMs` for `fd` to become readable. False on timeout.
bool waitReadable(int fd, int timeoutMs);

} // namespace lanternfly::platform
