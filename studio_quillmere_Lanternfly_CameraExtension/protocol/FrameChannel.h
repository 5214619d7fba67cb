#pragma once
// The contract between the application and the camera daemon: one video
// format and the names under which the virtual camera appears. Both sides
// compile this one definition, so the values cannot drift apart.

#include <cstdint>
#include <string_view>

namespace lanternfly::FrameChannel {

// 'BGRA': 4 bytes a pixel, blue, green, red, alpha in memory order.
inline constexpr uint32_t pixelFormat = 0x42475241;
inline constexpr long frameWidth = 1920;
inline constexpr long frameHeight = 1080;
// One frame lasts 1/frameRate seconds.
inline constexpr int32_t frameRate = 30;
inline constexpr int64_t frameDurationNanoseconds = 1'000'000'000 / frameRate;

inline constexpr std::string_view deviceLocalizedName = "Lanternfly";
inline constexpr std::string_view deviceManufacturer = "Quillmere Studio";
inline constexpr std::string_view deviceModel = "Lanternfly Virtual Camera";
inline constexpr std::string_view sourceStreamTag = "studio.quillmere.Lanternfly.Video";
inline constexpr std::string_view sinkStreamTag = "studio.quillmere.Lanternfly.VideoSink";

} // namespace lanternfly::FrameChannel
