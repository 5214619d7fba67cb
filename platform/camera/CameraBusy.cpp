/*
 * Marks a failure as busy by a fixed ending, so is() recognises it whatever text stands in front.
 */
#include "platform/camera/CameraBusy.h"

namespace lanternfly::platform::CameraBusy {

namespace {
constexpr std::string_view suffix = ": the device is in use by another program";
}

std::string error(std::string_view what) { return std::string(what) + std::string(suffix); }

bool is(std::string_view error) { return error.ends_with(suffix); }

} // namespace lanternfly::platform::CameraBusy
