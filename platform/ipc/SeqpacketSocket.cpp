/*
 * Wraps Unix-domain SEQPACKET sockets, which keep message boundaries and can carry file
 * descriptors beside the bytes. Listening and connecting throw IpcError on failure, and ScopedFd
 * closes the half-made socket on the way out; the other public calls report through their return
 * values. The sockets made or accepted here are non-blocking, so sending and receiving return at
 * once, and waitReadable() is where a caller can wait.
 */
#include "platform/ipc/SeqpacketSocket.h"

#include <cerrno>
#include <cstring>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly::platform {
namespace {

// Sizes the control buffers of both sending and receiving.
constexpr size_t maxPassedFds = 8;

sockaddr_un addressFor(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string& s = path.native();
  // Equality is refused too, because the terminating zero needs the last byte: Linux has 108 bytes
  // here, so 107 characters fit.
  if (s.size() >= sizeof(addr.sun_path)) {
    throw IpcError("socket path too long: " + s);
  }
  std::memcpy(addr.sun_path, s.c_str(), s.size() + 1);
  return addr;
}

ScopedFd newSocket() {
  ScopedFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) {
    throw IpcError::fromErrno("cannot create socket", errno);
  }
  return fd;
}

} // namespace

ScopedFd listenSeqpacket(const std::filesystem::path& path, int backlog) {
  // Building the address first means that a path that is too long throws before anything is
  // unlinked. The unlink is needed because bind() fails on a path that exists, such as a socket
  // file left by an earlier run.
  sockaddr_un addr = addressFor(path);
  ScopedFd fd = newSocket();
  ::unlink(path.c_str());
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw IpcError::fromErrno("cannot bind " + path.string(), errno);
  }
  if (::listen(fd.get(), backlog) != 0) {
    throw IpcError::fromErrno("cannot listen on " + path.string(), errno);
  }
  return fd;
}

ScopedFd connectSeqpacket(const std::filesystem::path& path) {
  sockaddr_un addr = addressFor(path);
  ScopedFd fd = newSocket();
  // A connect on a non-blocking Unix socket completes at once or fails with
  // EAGAIN when the listener's backlog is full; both are final here.
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    throw IpcError::fromErrno("cannot connect to " + path.string(), errno);
  }
  return fd;
}

ScopedFd acceptSeqpacket(int listenFd) {
  // On Linux an accepted socket does not inherit the listener's flags, so they are given again.
  // Any failure, including no waiting connection, comes back as an invalid ScopedFd.
  return ScopedFd(::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
}

// The kernel recorded these credentials when the connection was set up. The wider return type
// keeps -1 apart from all 32-bit uids.
int64_t peerUid(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return -1;
  }
  return cred.uid;
}

int sendMessage(int fd, std::span<const std::byte> bytes, std::span<const int> fds) {
  if (fds.size() > maxPassedFds) {
    return EINVAL;
  }
  // iovec has no const form; sendmsg() only reads the bytes.
  iovec iov{const_cast<std::byte*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxPassedFds)];
  if (!fds.empty()) {
    msg.msg_control = control;
    // The buffer length includes trailing padding and cmsg_len does not: one descriptor on 64-bit
    // Linux gives 24 and 20.
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that would end the
    // process. A full queue returns EAGAIN to the caller.
    ssize_t n = ::sendmsg(fd, &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) {
      return static_cast<size_t>(n) == bytes.size() ? 0 : EMSGSIZE;
    }
    if (errno != EINTR) {
      return errno;
    }
  }
}

ReceivedMessage receiveMessage(int fd, std::span<std::byte> buffer, size_t maxFds) {
  ReceivedMessage out;
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int) * maxPassedFds)];
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  ssize_t n;
  do {
    // The flag marks passed descriptors close-on-exec as they arrive, leaving no gap in which
    // another thread's fork and exec could inherit them.
    n = ::recvmsg(fd, &msg, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    out.status = (errno == EAGAIN || errno == EWOULDBLOCK) ? ReceivedMessage::Status::wouldBlock
                                                           : ReceivedMessage::Status::failed;
    out.error = errno;
    return out;
  }
  // Take ownership of every passed descriptor first, so none leaks whatever
  // the message turns out to be.
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_RIGHTS) {
      // On 64-bit Linux a cmsg_len of 28 less the 16-byte header leaves 12 bytes, thus three
      // descriptors.
      size_t count = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
      for (size_t i = 0; i < count; ++i) {
        int passed;
        std::memcpy(&passed, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
        out.fds.emplace_back(passed);
      }
    }
  }
  // Worked out before the list is cut, since the excess would not show afterwards: three
  // descriptors with a maxFds of 2 leave two and set the flag.
  out.truncated = (msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || out.fds.size() > maxFds;
  if (out.fds.size() > maxFds) {
    out.fds.resize(maxFds);
  }
  if (n == 0 && out.fds.empty()) {
    // SEQPACKET reports an orderly hang-up as a zero-length read; nobody here
    // sends empty messages.
    out.status = ReceivedMessage::Status::closed;
    return out;
  }
  out.status = ReceivedMessage::Status::message;
  out.size = static_cast<size_t>(n);
  return out;
}

bool waitReadable(int fd, int timeoutMs) {
  pollfd p{fd, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, timeoutMs);
  } while (r < 0 && errno == EINTR);
  // A hang-up or socket error also counts as readable, so the next receive finds it. A timeout and
  // a failed poll both give false.
  return r > 0;
}

} // namespace lanternfly::platform
