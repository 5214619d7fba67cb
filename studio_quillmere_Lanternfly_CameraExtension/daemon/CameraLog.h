#pragma once
// The daemon's one logger.

#include "platform/Log.h"

namespace lanternfly {

inline const platform::Logger& cameraLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly.CameraExtension", "Provider");
  return log;
}

} // namespace lanternfly
