#pragma once
// What the frame pump sees of the virtual camera: a list of devices with
// their streams, a sink stream that takes composited frames, and a
// notification when the device list changes. The daemon implementation
// (DaemonVirtualCameraSystem) reads the list from lanternfly-camd's DESCRIBE
// answer and binds through its sink socket; tests use a scripted fake.
//
// Used from the frame pump's queue only, except the device-list callback,
// which may run on any thread (the pump posts it onto its queue).

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/PixelBuffer.h"

namespace lanternfly {

// One composited frame as it goes to the sink: the image, stamped with the
// host clock, lasting one frame at the output rate.
struct SampleBuffer {
  platform::PixelBufferRef image;
  int64_t ptsNs = 0;      // monotonic host clock when the sample was made
  int64_t durationNs = 0; // 1/30 s
};

// A sink stream that has been obtained (its queue "copied") and may be started.
class SinkStream {
public:
  virtual ~SinkStream() = default;
  // Starts the stream; 0 on success, otherwise a status to log. May block
  // for a short, bounded time (a message to the daemon).
  virtual int start() = 0;
  // Stops the stream; the result is ignored by callers. Safe when not started.
  virtual void stop() = 0;
  // True when the stream cannot take another frame now (both slots out).
  virtual bool isFull() = 0;
  // Waits up to `timeoutMs` for a full stream to have room again; true once
  // it has. A stream that cannot be waited on answers at once.
  virtual bool waitForRoom(int timeoutMs) {
    (void)timeoutMs;
    return !isFull();
  }
  // Hands one frame over; 0 on success, otherwise the status to log and count.
  virtual int enqueue(const SampleBuffer& sample) = 0;
  // The stream's own memory for the next frame, for a caller that makes the
  // frame in place instead of handing over a finished one (nothing is copied
  // on the way out). Null when the stream cannot lend it now; the frame then
  // goes through enqueue(). The buffer is used only until enqueueWritten()
  // or stop(), and is the same one until enqueueWritten() takes it.
  virtual platform::PixelBufferRef frameToWrite() { return nullptr; }
  // Hands over the frame made in frameToWrite()'s buffer; 0 on success,
  // otherwise the status to log and count, as enqueue()'s.
  virtual int enqueueWritten(int64_t ptsNs, int64_t durationNs) {
    (void)ptsNs;
    (void)durationNs;
    return enqueueWrittenUnsupported;
  }
  // What enqueueWritten() answers on a stream that lends no buffers.
  static constexpr int enqueueWrittenUnsupported = 2;
  // True once the other end has gone away for good.
  virtual bool hasHungUp() = 0;
};

class VirtualCameraSystem {
public:
  using ObjectID = uint32_t;
  // A stream whose direction cannot be read reports this.
  static constexpr uint32_t unknownDirection = 0xFFFFFFFFu;
  // 0: an output stream, which takes frames from us (a sink); 1: an input stream.
  static constexpr uint32_t directionSink = 0;

  struct Stream {
    ObjectID id = 0;
    uint32_t direction = unknownDirection;
  };
  struct Device {
    ObjectID id = 0;
    std::optional<std::string> name; // none when it cannot be read
    std::optional<std::string> uniqueID;
    std::optional<std::string> modelID;
    std::vector<Stream> streams; // in the device's order
  };

  virtual ~VirtualCameraSystem() = default;

  // The devices present now, in enumeration order; empty when none can be read.
  virtual std::vector<Device> devices() = 0;
  // Obtains the sink stream `stream` of `device`; null with `status` set when
  // it cannot be had.
  virtual std::unique_ptr<SinkStream> copyBufferQueue(ObjectID device, ObjectID stream, int& status) = 0;
  // Calls `changed` (any thread) whenever the device list may have changed.
  // Returns 0 on success, otherwise a status to log (the caller retries at
  // its next start).
  virtual int installDeviceListListener(std::function<void()> changed) = 0;
};

} // namespace lanternfly
