#pragma once
// A new random (version 4) UUID in its upper-case text form. The device and
// stream identifiers are new at every start of the daemon.

#include <string>

namespace lanternfly {
std::string randomUuid();
}
