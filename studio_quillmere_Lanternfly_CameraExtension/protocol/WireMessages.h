#pragma once
// The messages between the application and the camera daemon, and between
// the daemon and a tap reader. Fixed little-endian structs over SOCK_SEQPACKET,
// one struct a message; the socket keeps the boundaries, so a message whose
// size is not exactly its struct's is malformed.
//
// Sink (sink.sock): the application sends BIND with the frame slots attached
// (SCM_RIGHTS), the daemon answers BOUND or REFUSED; then per frame the
// application sends FRAME{slot} and gets RELEASE{slot} back once the daemon is
// done with that slot. UNBIND (or hanging up) ends the binding.
// Tap (source.sock): the same protocol in reverse; the daemon sends BIND with
// its slots, then FRAME, and the reader answers RELEASE.

#include <cstdint>
#include <cstring>
#include <optional>
#include <span>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly::WireProtocol {

inline constexpr uint32_t version = 1;
// One frame being relayed plus one queued behind it.
inline constexpr uint32_t slotCount = 2;
inline constexpr uint32_t frameStride = FrameChannel::frameWidth * 4;
inline constexpr uint64_t frameBytes = uint64_t{frameStride} * FrameChannel::frameHeight;
// A FRAME's pts when the sender has no valid presentation time.
inline constexpr int64_t invalidTimestamp = INT64_MIN;

inline constexpr const char* sinkSocketName = "sink.sock";
inline constexpr const char* controlSocketName = "control.sock";
inline constexpr const char* tapSocketName = "source.sock";
inline constexpr const char* lockFileName = "camd.lock";

enum class MessageType : uint32_t { bind = 1, bound = 2, refused = 3, frame = 4, release = 5, unbind = 6 };

enum class RefusalReason : uint32_t {
  badVersion = 1,    // protocol version not spoken here
  badFormat = 2,     // size, stride, pixel format or slot count differ from FrameChannel
  badSlots = 3,      // missing descriptors, wrong size, or size not sealed
};

struct BindMessage {
  MessageType type = MessageType::bind;
  uint32_t version = WireProtocol::version;
  uint32_t width = FrameChannel::frameWidth;
  uint32_t height = FrameChannel::frameHeight;
  uint32_t pixelFormat = FrameChannel::pixelFormat;
  uint32_t stride = frameStride;
  uint32_t slotCount = WireProtocol::slotCount;
  uint32_t reserved = 0;
  uint64_t slotBytes = frameBytes;
};

struct BoundMessage {
  MessageType type = MessageType::bound;
  uint32_t version = WireProtocol::version;
};

struct RefusedMessage {
  MessageType type = MessageType::refused;
  RefusalReason reason = RefusalReason::badFormat;
};

struct FrameMessage {
  MessageType type = MessageType::frame;
  uint32_t slot = 0;
  uint64_t seq = 0;
  int64_t ptsNs = invalidTimestamp; // host clock (CLOCK_MONOTONIC)
  int64_t durationNs = FrameChannel::frameDurationNanoseconds;
};

struct ReleaseMessage {
  MessageType type = MessageType::release;
  uint32_t slot = 0;
};

struct UnbindMessage {
  MessageType type = MessageType::unbind;
  uint32_t reserved = 0;
};

static_assert(sizeof(BindMessage) == 40 && sizeof(FrameMessage) == 32 && sizeof(ReleaseMessage) == 8);

// Large enough for any message above.
inline constexpr size_t maxMessageBytes = 64;

// The type of a received message, or nothing when it is too short to have one.
inline std::optional<MessageType> typeOf(std::span<const std::byte> bytes) {
  if (bytes.size() < sizeof(MessageType)) {
    return std::nullopt;
  }
  MessageType t;
  std::memcpy(&t, bytes.data(), sizeof t);
  return t;
}

// `bytes` as a T when its size is exactly sizeof(T) and its type field is T's.
template <class T> std::optional<T> decode(std::span<const std::byte> bytes) {
  if (bytes.size() != sizeof(T) || typeOf(bytes) != T{}.type) {
    return std::nullopt;
  }
  T out;
  std::memcpy(&out, bytes.data(), sizeof out);
  return out;
}

} // namespace lanternfly::WireProtocol
