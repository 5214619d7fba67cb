// lanternfly-vcam-read [--frames=N] [--socket=PATH] [--save=FILE.ppm] [--reconnect-seconds=S]
//
// Reads N frames (default 30) from the camera daemon's tap and prints one line
// a frame: the daemon's sequence number, then "app seq=S age=…" for frames that
// carry the benchmark's barcode (the age in milliseconds since the sender
// stamped it) or "frame" for any other picture (the application's composite or
// the daemon's own pattern). --save writes the last frame read as a binary PPM,
// to look at what a call application would see. When the daemon goes away (a
// restart, an upgrade) it says so on stderr and reads on from the next one,
// waiting up to S seconds (default 10) for it.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>
#include <fstream>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

namespace {

uint32_t nowMicroseconds() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint32_t>(ts.tv_sec * 1'000'000 + ts.tv_nsec / 1000);
}

} // namespace

namespace {

using Clock = std::chrono::steady_clock;

// Connects to the tap, trying again every 100 ms until `deadline`. Null when
// no daemon took the connection in time (`why` says what the last try met).
std::unique_ptr<lanternfly::TapReader> connectBy(const std::string& socket, Clock::time_point deadline,
                                                 std::string& why) {
  for (;;) {
    try {
      return std::make_unique<lanternfly::TapReader>(socket);
    } catch (const lanternfly::platform::IpcError& e) {
      why = e.what();
    }
    if (Clock::now() >= deadline) {
      return nullptr;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

void toRgb(const lanternfly::TapReader::Frame& f, std::vector<uint8_t>& rgb) {
  const int w = static_cast<int>(lanternfly::FrameChannel::frameWidth),
            h = static_cast<int>(lanternfly::FrameChannel::frameHeight);
  rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* p = f.pixels + y * f.stride;
    uint8_t* q = rgb.data() + static_cast<size_t>(y) * w * 3;
    for (int x = 0; x < w; ++x, p += 4, q += 3) {
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  }
}

void printFrame(const lanternfly::TapReader::Frame& f) {
  auto barcode = lanternfly::FrameBarcode::decodeBgra(f.pixels, f.stride);
  if (barcode) {
    double ageMs = static_cast<double>(nowMicroseconds() - barcode->timeUs) / 1000.0;
    std::printf("%llu app seq=%u age=%.2fms\n", static_cast<unsigned long long>(f.message.seq), barcode->seq,
                ageMs);
  } else {
    std::printf("%llu frame\n", static_cast<unsigned long long>(f.message.seq));
  }
  std::fflush(stdout);
}

// A whole argument as a number within [least, most], or nothing: "abc",
// "12x", "-3" frames or "inf" seconds are usage errors, not a crash.
template <typename Number>
std::optional<Number> numberIn(std::string_view text, Number least, Number most) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{} || end != text.data() + text.size() || !(value >= least && value <= most)) {
    return std::nullopt;
  }
  return value;
}

int usage() {
  std::fprintf(stderr, "usage: lanternfly-vcam-read [--frames=N] [--socket=PATH] [--save=FILE.ppm] "
                       "[--reconnect-seconds=S]\n");
  return 2;
}

} // namespace

int main(int argc, char** argv) {
  long frames = 30;
  double reconnectSeconds = 10;
  std::string socket;
  std::string savePath;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--frames=")) {
      const auto n = numberIn<long>(arg.substr(9), 1, std::numeric_limits<long>::max());
      if (!n) {
        return usage();
      }
      frames = *n;
    } else if (arg.starts_with("--socket=")) {
      socket = arg.substr(9);
    } else if (arg.starts_with("--save=")) {
      savePath = arg.substr(7);
    } else if (arg.starts_with("--reconnect-seconds=")) {
      const auto seconds = numberIn<double>(arg.substr(20), 0.0, 86400.0);
      if (!seconds) {
        return usage();
      }
      reconnectSeconds = *seconds;
    } else {
      return usage();
    }
  }
  const auto patience = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(reconnectSeconds));
  try {
    if (socket.empty()) {
      socket = lanternfly::CameraRuntimeDirectory::path() / lanternfly::WireProtocol::tapSocketName;
    }
    std::string why;
    // The first connection is not waited for: no daemon at all is an error.
    auto reader = connectBy(socket, Clock::now(), why);
    if (!reader) {
      throw lanternfly::platform::IpcError(why);
    }
    std::vector<uint8_t> lastRgb;
    for (long n = 0; n < frames;) {
      bool got = false;
      try {
        got = reader->readFrame(2000, [&](const lanternfly::TapReader::Frame& f) {
          if (!savePath.empty()) {
            toRgb(f, lastRgb);
          }
          printFrame(f);
        });
      } catch (const lanternfly::platform::IpcError& e) {
        std::fprintf(stderr, "lanternfly-vcam-read: %s; reading on from the next daemon\n", e.what());
        reader.reset();
        reader = connectBy(socket, Clock::now() + patience, why);
        if (!reader) {
          std::fprintf(stderr, "lanternfly-vcam-read: no daemon came back within %.1f s: %s\n", reconnectSeconds,
                       why.c_str());
          return 1;
        }
        continue;
      }
      if (!got) {
        std::fprintf(stderr, "lanternfly-vcam-read: no frame within 2 s\n");
        return 1;
      }
      ++n;
    }
    if (!savePath.empty() && !lastRgb.empty()) {
      std::ofstream out(savePath, std::ios::binary);
      out << "P6\n"
          << static_cast<int>(lanternfly::FrameChannel::frameWidth) << ' '
          << static_cast<int>(lanternfly::FrameChannel::frameHeight) << "\n255\n";
      out.write(reinterpret_cast<const char*>(lastRgb.data()), static_cast<std::streamsize>(lastRgb.size()));
      if (!out) {
        std::fprintf(stderr, "lanternfly-vcam-read: cannot write %s\n", savePath.c_str());
        return 1;
      }
    }
  } catch (const lanternfly::platform::IpcError& e) {
    std::fprintf(stderr, "lanternfly-vcam-read: %s\n", e.what());
    return 1;
  }
  return 0;
}
