/*
 * Builds the device source in the constructor, so deviceSource() has an object to return from the
 * start; the clock and the timer are passed on to the device, which keeps references to them, so
 * both must outlive the provider.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"

#include <nlohmann/json.hpp>

namespace lanternfly {

CameraExtensionProviderSource::CameraExtensionProviderSource(const platform::Clock& clock,
                                                             RepeatingTimer& patternTimer)
    : deviceSource_(std::make_unique<CameraExtensionDeviceSource>(std::string(FrameChannel::deviceLocalizedName),
                                                                   clock, patternTimer)) {}

CameraProperties::PropertySet CameraExtensionProviderSource::availableProperties() {
  return {CameraProperties::manufacturer};
}

nlohmann::json CameraExtensionProviderSource::providerProperties(const CameraProperties::PropertySet& requested) const {
  // Starts as an object so that a request without the manufacturer yields {} and not null.
  nlohmann::json out = nlohmann::json::object();
  if (requested.count(CameraProperties::manufacturer)) {
    out[CameraProperties::manufacturer] = FrameChannel::deviceManufacturer;
  }
  return out;
}

} // namespace lanternfly
