#pragma once
// The provider: the root of what the daemon publishes. It owns the device
// source and answers for the manufacturer.
//
// Lives on the daemon's loop thread for the life of the process.

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionDeviceSource.h"

namespace lanternfly {

class CameraExtensionProviderSource final {
public:
  CameraExtensionProviderSource(const platform::Clock& clock, RepeatingTimer& patternTimer);

  CameraExtensionDeviceSource& deviceSource() { return *deviceSource_; }
  const CameraExtensionDeviceSource& deviceSource() const { return *deviceSource_; }

  static CameraProperties::PropertySet availableProperties();
  // The manufacturer only when asked for.
  nlohmann::json providerProperties(const CameraProperties::PropertySet& requested) const;

private:
  std::unique_ptr<CameraExtensionDeviceSource> deviceSource_;
};

} // namespace lanternfly
