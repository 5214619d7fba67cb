// lanternfly-vcam-feed [--frames=N] [--socket=PATH] [--hang-up]
//
// Plays the application's part: binds to the camera daemon's sink socket with
// the application's own SinkClient and sends N frames (0, the default: until
// SIGTERM or SIGINT) at the camera's frame rate. Each frame is black with the
// frame barcode (sequence number 1, 2, ... and the time it was made) at its
// top and again near its bottom, so a reader can tell a frame overwritten
// while it was read. A frame the daemon has no room for is skipped and
// counted, as the application does. At the end it unbinds, or with --hang-up
// just exits.
//
// Prints "bound" once bound and "sent S skipped K" at the end.
// Exit status: 0 done, 1 the daemon went away or refused, 2 usage.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace {

using namespace lanternfly;

volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

int64_t monotonicNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
}

} // namespace

int main(int argc, char** argv) {
  long frames = 0;
  bool hangUp = false;
  std::string socket;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--frames=")) {
      frames = std::strtol(std::string(arg.substr(9)).c_str(), nullptr, 10);
    } else if (arg.starts_with("--socket=")) {
      socket = arg.substr(9);
    } else if (arg == "--hang-up") {
      hangUp = true;
    } else {
      std::fprintf(stderr, "usage: lanternfly-vcam-feed [--frames=N] [--socket=PATH] [--hang-up]\n");
      return 2;
    }
  }
  struct sigaction action{};
  action.sa_handler = requestStop;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

  const size_t stride = WireProtocol::frameStride;
  std::vector<uint8_t> frame(WireProtocol::frameBytes, 0);
  for (size_t i = 3; i < frame.size(); i += 4) {
    frame[i] = 0xFF;
  }
  SinkClient client;
  try {
    if (socket.empty()) {
      socket = CameraRuntimeDirectory::path() / WireProtocol::sinkSocketName;
    }
    client.bind(socket, 10000);
  } catch (const platform::IpcError& e) {
    std::fprintf(stderr, "lanternfly-vcam-feed: %s\n", e.what());
    return 1;
  }
  std::printf("bound\n");
  std::fflush(stdout);

  long sent = 0;
  long skipped = 0;
  int status = 0;
  int64_t due = monotonicNs();
  for (long n = 1; (frames == 0 || n <= frames) && !stopRequested; ++n) {
    int64_t now = monotonicNs();
    FrameBarcode::Payload payload{.seq = static_cast<uint16_t>(n), .timeUs = static_cast<uint32_t>(now / 1000)};
    FrameBarcode::draw(frame.data(), stride, payload);
    FrameBarcode::draw(frame.data() + (FrameChannel::frameHeight - 64) * stride, stride, payload);
    auto result = client.enqueue(frame.data(), stride, now);
    if (result == SinkClient::EnqueueStatus::ok) {
      ++sent;
    } else if (result == SinkClient::EnqueueStatus::noFreeSlot || result == SinkClient::EnqueueStatus::sendFailed) {
      ++skipped;
    } else {
      std::fprintf(stderr, "lanternfly-vcam-feed: frame %ld: %s\n", n,
                   std::string(SinkClient::describe(result)).c_str());
      status = 1;
      break;
    }
    due += FrameChannel::frameDurationNanoseconds;
    if (due > monotonicNs()) {
      timespec at{static_cast<time_t>(due / 1'000'000'000), static_cast<long>(due % 1'000'000'000)};
      clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr);
    } else {
      due = monotonicNs(); // behind (a slow machine): no burst to catch up
    }
  }
  if (!hangUp) {
    client.unbind();
  }
  std::printf("sent %ld skipped %ld\n", sent, skipped);
  return status;
}
