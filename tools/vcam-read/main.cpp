// lanternfly-vcam-read [--frames=N] [--socket=PATH]
//
// Reads N frames (default 30) from the camera daemon's tap and prints one line
// a frame: the daemon's sequence number, "pattern" or "app seq=S", and for
// application frames the age in milliseconds since the application stamped it.

#include <cstdio>
#include <ctime>
#include <string>
#include <string_view>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

namespace {

uint32_t nowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1'000'000 + ts.tv_nsec / 1000);
}

} // namespace

int main(int argc, char** argv) {
  long frames = 30;
  std::string socket;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--frames=")) {
      frames = std::stol(std::string(arg.substr(9)));
    } else if (arg.starts_with("--socket=")) {
      socket = arg.substr(9);
    } else {
      std::fprintf(stderr, "usage: lanternfly-vcam-read [--frames=N] [--socket=PATH]\n");
      return 2;
    }
  }
  try {
    if (socket.empty()) {
      socket = lanternfly::CameraRuntimeDirectory::path() / lanternfly::WireProtocol::tapSocketName;
    }
    lanternfly::TapReader reader(socket);
    for (long n = 0; n < frames; ++n) {
      bool got = reader.readFrame(2000, [](const lanternfly::TapReader::Frame& f) {
        auto barcode = lanternfly::FrameBarcode::decodeBgra(f.pixels, f.stride);
        if (barcode) {
          double ageMs = static_cast<double>(nowMicroseconds() - barcode->timeUs) / 1000.0;
          std::printf("%llu app seq=%u age=%.2fms\n", static_cast<unsigned long long>(f.message.seq), barcode->seq,
                      ageMs);
        } else {
          std::printf("%llu pattern\n", static_cast<unsigned long long>(f.message.seq));
        }
      });
      if (!got) {
        std::fprintf(stderr, "lanternfly-vcam-read: no frame within 2 s\n");
        return 1;
      }
    }
  } catch (const lanternfly::platform::IpcError& e) {
    std::fprintf(stderr, "lanternfly-vcam-read: %s\n", e.what());
    return 1;
  }
  return 0;
}
