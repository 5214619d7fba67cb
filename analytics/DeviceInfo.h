#pragma once
// The device facts every event record carries.
//
// Thread-safe (reads the environment and /etc; callers must not change the
// locale or TZ variables while another thread reads them).

#include <string>

namespace lanternfly {

struct DeviceInfo {
  std::string locale;   // "en_US": the messages locale without encoding or modifier
  std::string timezone; // "Europe/Berlin": the zone's identifier, "UTC" when unknown

  static DeviceInfo current();
};

} // namespace lanternfly
