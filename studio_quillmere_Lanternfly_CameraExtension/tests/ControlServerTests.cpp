/*
 * Checks over real sockets that a ControlServer with a one-second timeout hangs up on peers that
 * stay quiet and keeps one that goes on asking. The server runs on a LoopThread while the test
 * thread plays three clients. ask() makes one round trip and next() reports whether a message or
 * the hang-up arrived.
 */
#include <chrono>
#include <string>
#include <thread>

#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/ControlServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

using namespace std::chrono_literals;
using platform::ReceivedMessage;
using platform::ScopedFd;

// Waits (bounded) for the next message or the hang-up on `fd`.
ReceivedMessage::Status next(int fd, std::string* text = nullptr) {
  pollfd p{fd, POLLIN, 0};
  // A timeout (0) and a poll error (-1) both come back as wouldBlock, so a peer that is never
  // closed fails its expectation after 10 s instead of hanging the test.
  if (::poll(&p, 1, 10'000) != 1) {
    return ReceivedMessage::Status::wouldBlock;
  }
  std::byte buffer[256];
  ReceivedMessage m = platform::receiveMessage(fd, buffer);
  if (text && m.status == ReceivedMessage::Status::message) {
    *text = std::string(reinterpret_cast<const char*>(buffer), m.size);
  }
  return m.status;
}

bool ask(int fd) {
  const std::string request = "STATUS";
  std::string answer;
  return platform::sendMessage(fd, std::as_bytes(std::span(request.data(), request.size()))) == 0 &&
         next(fd, &answer) == ReceivedMessage::Status::message && answer == "answer to STATUS";
}

TEST(ControlServerTest, APeerThatStopsAskingIsClosedAfterTheTimeoutOneThatAsksStaysOpen) {
  test::TempRuntimeDir runtime;
  const auto path = CameraRuntimeDirectory::ensure() / "control.sock";
  constexpr auto timeout = 1000ms;
  test::LoopThread loop;
  // Built through sync() and reset the same way at the end, so both run on the loop's own thread.
  auto server = loop.sync([&] {
    return std::make_shared<ControlServer>(
        loop.loop(), path, static_cast<int64_t>(::getuid()),
        [](std::string_view request) { return "answer to " + std::string(request); }, timeout);
  });
  ScopedFd silent = platform::connectSeqpacket(path);
  ScopedFd askedOnce = platform::connectSeqpacket(path);
  ScopedFd busy = platform::connectSeqpacket(path);
  ASSERT_TRUE(ask(askedOnce.get()));

  // The busy peer asks more often than the timeout, for longer than it.
  const auto started = std::chrono::steady_clock::now();
  // With 100 ms pauses over 2 s this makes at most about 20 requests, while the other two peers
  // stay quiet for two full timeouts.
  while (std::chrono::steady_clock::now() - started < 2 * timeout) {
    ASSERT_TRUE(ask(busy.get())) << "a peer that keeps asking was closed";
    std::this_thread::sleep_for(timeout / 10);
  }
  EXPECT_EQ(next(silent.get()), ReceivedMessage::Status::closed) << "a peer that never asked";
  EXPECT_EQ(next(askedOnce.get()), ReceivedMessage::Status::closed) << "a peer idle since its answer";
  EXPECT_TRUE(ask(busy.get()));
  loop.sync([&] { server.reset(); });
}

} // namespace
} // namespace lanternfly
