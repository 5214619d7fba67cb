#pragma once
// Finds out once whether the system has OpenGL ES 3.2 through EGL, which the
// frame pump and the slide decks render with.
//
// Any thread; the probe context lives on a short thread of its own, so the
// caller's thread never has an EGL context made current on it.

#include <memory>

#include "Lanternfly/App/Model/AppServices.h"

namespace lanternfly::app {

// The device, or GpuUnavailableError carrying GpuContext::unavailableMessage.
std::shared_ptr<GpuDevice> probeGpuDevice();

} // namespace lanternfly::app
