#pragma once
// An opened capture device: the input of a CameraSession. It takes a format,
// then streams frames converted to BGRA until stopped.
//
// Created by a CameraBackend on the caller's thread and then used from one
// thread at a time (the owning session's queue). Frames are converted and
// handed to the receiver on a capture thread of the stream's own.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/PixelBuffer.h"
#include "platform/camera/CameraDevice.h"

namespace lanternfly::platform {

// Where a running stream sends its frames. Called on the stream's capture
// thread; must return quickly.
class FrameReceiver {
public:
  virtual ~FrameReceiver() = default;
  // False while the receiver is still busy with an earlier frame: the stream
  // then discards the new frame without converting it.
  virtual bool isReady() const = 0;
  // A converted frame and its presentation time (CLOCK_MONOTONIC nanoseconds).
  virtual void receive(PixelBufferRef frame, int64_t presentationNs) = 0;
};

// Per-stream frame counts since the stream was opened.
struct CameraStreamStats {
  uint64_t delivered = 0;
  uint64_t discardedLate = 0;  // receiver busy
  uint64_t droppedNoBuffer = 0; // every pooled buffer still in use downstream
  uint64_t droppedBad = 0;     // short, corrupt or wrongly sized frames
};

class CameraStream {
public:
  virtual ~CameraStream() = default;

  virtual const CameraDevice& device() const = 0;

  // Claims the device and sets exactly this format and, when given, this
  // frame duration. Returns an empty string on success, otherwise why it
  // failed (device busy, format refused or changed by the driver). May not be
  // called while started.
  virtual std::string setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) = 0;

  // The format set last, if any.
  virtual std::optional<CameraFormat> format() const = 0;

  // Starts streaming with the format set last, delivering to `receiver`
  // (which must outlive the stream or the next stop()). Returns an empty
  // string on success, otherwise why it failed.
  virtual std::string start(FrameReceiver& receiver) = 0;

  // Stops streaming; once it returns no frame reaches the receiver. Idempotent.
  virtual void stop() = 0;

  virtual CameraStreamStats stats() const = 0;
};

} // namespace lanternfly::platform
