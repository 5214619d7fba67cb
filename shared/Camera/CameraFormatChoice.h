#pragma once
// The capture format the feed asks a camera for, and the frame duration it
// runs that format at. Free functions; safe on any thread.

#include <optional>
#include <vector>

#include "platform/camera/CameraFormat.h"

namespace lanternfly::CameraFormatChoice {

// The largest format up to maxWidth x maxHeight (all formats when none fits),
// with a bonus of one for running at 30 fps; the earliest of equal scores.
// None when the device offers no format.
std::optional<platform::CameraFormat> preferredFormat(const std::vector<platform::CameraFormat>& formats,
                                                      int maxWidth, int maxHeight);

// 1/30 s when a range holds 30 fps; otherwise one frame at the highest rate
// offered (capped at 60, rounded half away from zero); none without ranges.
std::optional<platform::FrameDuration> frameDuration(const platform::CameraFormat& format);

} // namespace lanternfly::CameraFormatChoice
