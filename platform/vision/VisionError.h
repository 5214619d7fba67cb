#pragma once
// A detector that could not analyse an image: the model failed to run or
// the image could not be prepared. Thrown by the detectors' detect();
// the feeds catch it, log it and carry on with the next frame.

#include <stdexcept>
#include <string>

namespace lanternfly::platform {

class VisionError final : public std::runtime_error {
public:
  explicit VisionError(const std::string& what) : std::runtime_error(what) {}
};

} // namespace lanternfly::platform
