#pragma once
// The property names of the provider, the device and the two streams, as the
// control socket's DESCRIBE answer names them, and the one stream format
// both streams share.

#include <cstdint>
#include <set>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"

namespace lanternfly::CameraProperties {

using PropertySet = std::set<std::string>;

inline constexpr const char* manufacturer = "manufacturer";
inline constexpr const char* transportType = "transportType";
inline constexpr const char* model = "model";
inline constexpr const char* activeFormatIndex = "activeFormatIndex";
inline constexpr const char* frameDuration = "frameDuration";
inline constexpr const char* sinkBufferQueueSize = "sinkBufferQueueSize";
inline constexpr const char* sinkBuffersRequiredForStartup = "sinkBuffersRequiredForStartup";

// 'virt': a virtual device.
inline constexpr uint32_t transportTypeVirtual = 0x76697274;

// Stream directions as call applications read them.
inline constexpr int directionSink = 0;
inline constexpr int directionSource = 1;

} // namespace lanternfly::CameraProperties

namespace lanternfly {

// The single video format: BGRA 1920x1080, one frame lasting 1/30 s at the
// least and at the most.
struct StreamFormat {
  uint32_t pixelFormat = FrameChannel::pixelFormat;
  long width = FrameChannel::frameWidth;
  long height = FrameChannel::frameHeight;
  int64_t frameDurationValue = 1;
  int32_t frameDurationTimescale = FrameChannel::frameRate;
};

} // namespace lanternfly

namespace lanternfly::CameraProperties {

// The properties both streams answer alike: the active format index (always
// reported as 0: there is one format) and the frame duration, each only when
// requested.
nlohmann::json formatProperties(const StreamFormat& format, const PropertySet& requested);

} // namespace lanternfly::CameraProperties
