#include "Lanternfly/App/Model/StandIns.h"


namespace lanternfly::app {

std::string OpenGateInstaller::statusText() const {
  return bound_ ? "Virtual camera on" : "Virtual camera off: " + reason_;
}

} // namespace lanternfly::app
