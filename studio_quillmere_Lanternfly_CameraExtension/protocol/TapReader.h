#pragma once
// A reader of the daemon's local tap (source.sock): the virtual camera's
// picture in BGRA exactly as the daemon publishes it. Tests and diagnostics
// use it; call applications read the V4L2 or PipeWire publishers instead.
//
// Connecting makes this reader a streaming client of the source stream. The
// daemon lends a slot with each frame; a reader that does not release slots
// makes the daemon skip frames for it (it never waits for a reader).
//
// Used on one thread; not thread-safe.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace lanternfly {

class FrameSlotPool;

class TapReader final {
public:
  struct Frame {
    WireProtocol::FrameMessage message; // ptsNs = host time the daemon sent it
    const uint8_t* pixels = nullptr;    // valid until release(message.slot)
    size_t stride = WireProtocol::frameStride;
  };

  // Connects and waits up to `timeoutMs` for the daemon's slots. Throws
  // platform::IpcError.
  explicit TapReader(const std::filesystem::path& socketPath, int timeoutMs = 2000);
  ~TapReader();
  TapReader(const TapReader&) = delete;
  TapReader& operator=(const TapReader&) = delete;

  // The next frame, or nothing after `timeoutMs`. Throws platform::IpcError
  // when the daemon hangs up or breaks the protocol.
  std::optional<Frame> next(int timeoutMs);
  // Gives a frame's slot back to the daemon.
  void release(uint32_t slot);
  // next() followed by release() once `consume` returns.
  template <class F> bool readFrame(int timeoutMs, F&& consume) {
    std::optional<Frame> f = next(timeoutMs);
    if (!f) {
      return false;
    }
    consume(*f);
    release(f->message.slot);
    return true;
  }

private:
  platform::ScopedFd socket_;
  std::unique_ptr<FrameSlotPool> pool_;
};

} // namespace lanternfly
