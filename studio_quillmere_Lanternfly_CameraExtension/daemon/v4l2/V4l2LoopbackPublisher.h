#pragma once
// Publishes the virtual camera through a v4l2loopback device, the camera that
// call applications list. Frames are converted to YUYV straight into the
// device's mmap buffers (never write()). While attached the publisher counts
// as a streaming client, so the device is fed for the daemon's whole life:
// the test pattern, the application's frames, and keep-alive repeats of the
// last frame while a bound sink is silent (readers give up on a silent
// device). Closing the device returns it to output-only, hidden from call
// applications, which is right when the daemon stops.
//
// Lives on the daemon's loop thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/FramePublisher.h"

namespace lanternfly {

namespace platform {
class Clock;
}
class CameraExtensionStreamSource;
class V4l2Device;

class V4l2LoopbackPublisher final : public FramePublisher {
public:
  static constexpr uint32_t yuyvStride = FrameChannel::frameWidth * 2;
  static constexpr uint32_t yuyvBytes = yuyvStride * FrameChannel::frameHeight;
  static constexpr uint32_t requestedBuffers = 2;
  // A repeat goes out when no frame was written for this long.
  static constexpr int64_t keepAliveAfterNs = 2 * FrameChannel::frameDurationNanoseconds;
  // Newer v4l2loopback versions queue this private event, payload a __u32
  // count of capture readers, when a reader starts or stops streaming or
  // closes the device. Older ones (0.12.7) have no way to tell.
  static constexpr uint32_t clientUsageEvent = 0x08000000 /* V4L2_EVENT_PRIVATE_START */ + 0x08E00000 + 1;

  // `device` may be null (with `offReason` saying why); then the publisher is
  // listed as off and drops every frame. `sysRoot` is "/sys" except in tests.
  V4l2LoopbackPublisher(std::unique_ptr<V4l2Device> device, std::string nodePath, std::string offReason,
                        CameraExtensionStreamSource& stream, const platform::Clock& clock,
                        std::filesystem::path sysRoot = "/sys");
  ~V4l2LoopbackPublisher() override;

  std::string_view name() const override { return "v4l2loopback"; }
  void publish(const VideoFrameView& frame, int64_t hostTimeNs) override;
  PublisherStatus status() const override;
  bool enabled() const { return attached_; }
  // Called every frame period: repeats the last frame when nothing was
  // written for keepAliveAfterNs.
  void keepAliveTick();

private:
  struct Buffer {
    uint8_t* data = nullptr;
    size_t length = 0;
    bool queued = false;
    uint64_t queuedAt = 0; // order of its last QBUF (0: never queued)
  };
  // Configures format, rate and buffers; false (with reason_ set) on failure.
  bool configure();
  // Requests the mmap buffers and maps them; false (with reason_ set) on failure.
  bool mapBuffers();
  // The buffer to write the next frame into, or nothing (the frame is
  // skipped): never the one holding the latest frame while another exists.
  std::optional<uint32_t> takeBuffer();
  // Queues buffer `index` holding a full frame; false after a device error.
  bool queue(uint32_t index);
  void fail(const std::string& what, int error);
  void release();
  // Subscribes to the reader-count event where the driver has it.
  void watchReaders();
  // Takes the pending reader-count events (never blocks).
  void readReaderEvents();

  std::unique_ptr<V4l2Device> device_;
  const std::string nodePath_;
  std::string reason_;
  std::string warning_; // what is wrong while publishing
  const std::filesystem::path sysRoot_;
  CameraExtensionStreamSource& stream_;
  const platform::Clock& clock_;
  std::vector<Buffer> buffers_;
  std::vector<uint8_t> lastFrame_; // YUYV, for keep-alive repeats
  bool streaming_ = false;
  bool attached_ = false;
  int64_t lastWriteNs_ = 0;
  uint64_t framesPublished_ = 0;
  uint64_t framesSkipped_ = 0;
  uint64_t keepAliveFrames_ = 0;
  uint64_t queueCount_ = 0;
  bool readersKnown_ = false; // the driver reports its readers
  uint32_t readers_ = 0;      // capture readers streaming, when known
};

} // namespace lanternfly
