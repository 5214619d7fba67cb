#pragma once
// The local tap (source.sock): publishes the virtual camera's picture in BGRA
// as it is, to readers on this machine (tests, diagnostics). Each connected
// reader is a streaming client of the source stream. The daemon lends each
// reader one of two slots per frame; a reader that still holds both skips
// that frame (counted), so a slow reader never holds the daemon up. With
// maxReaders connected, a new reader evicts the oldest one that has never
// given a slot back. A process that connects faster than readerRate has the
// extra connections closed at once, so a connect loop cannot starve frames or
// the control socket.
//
// Lives on the daemon's loop thread.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>

#include "platform/ipc/ScopedFd.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerConnections.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerListener.h"

namespace lanternfly {

class CameraExtensionStreamSource;
class FrameSlotPool;

class TapPublisher final : public FramePublisher {
public:
  static constexpr size_t maxReaders = 8;
  static constexpr PeerRateLimit::Rate readerRate{.perSecond = 4, .burst = 2 * maxReaders};

  // Listens at `socketPath` for readers running as `allowedUid`. Throws
  // platform::IpcError.
  TapPublisher(EventLoop& loop, CameraExtensionStreamSource& stream, std::filesystem::path socketPath,
               int64_t allowedUid);
  ~TapPublisher() override;

  std::string_view name() const override { return "tap"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;

private:
  struct TapPeer {
    std::unique_ptr<FrameSlotPool> slots;
    bool released = false; // has given a slot back: it reads
  };
  void accept(platform::ScopedFd fd);
  void onReadable(uint64_t id);
  void drop(uint64_t id, const char* why);
  // Logs the frames skipped since the last such line, at most once per skipLogInterval.
  void logSkips();

  CameraExtensionStreamSource& stream_;
  const std::filesystem::path socketPath_;
  PeerConnections<TapPeer> readers_;
  uint64_t framesPublished_ = 0;
  uint64_t framesSkipped_ = 0;
  static constexpr std::chrono::seconds skipLogInterval{5};
  uint64_t skippedLogged_ = 0;
  std::optional<std::chrono::steady_clock::time_point> lastSkipLog_;
  PeerListener listener_; // last: accepts only once everything above exists
};

} // namespace lanternfly
