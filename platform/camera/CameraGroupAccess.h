#pragma once
// Tells why the camera device nodes are closed to this process: the account
// is not in the nodes' group at all, or it is but this login started before
// it joined (supplementary groups are fixed when a session starts).
//
// Thread-safe: pure functions; ofThisProcess() reads the process's groups and
// the group database.

#include <sys/types.h>

#include <vector>

#include "platform/camera/CameraBackend.h"

namespace lanternfly::platform {

struct CameraGroupFacts {
  std::vector<gid_t> processGroups; // effective and supplementary groups now
  std::vector<gid_t> accountGroups; // what the group database lists for the user

  static CameraGroupFacts ofThisProcess();
};

// `nodeGroups`: the groups owning the capture nodes. needsNewLogin when the
// account belongs to one of them but the process does not; notInVideoGroup
// when the account belongs to none; unknown when nothing is known.
CameraDenial classifyCameraDenial(const std::vector<gid_t>& nodeGroups, const CameraGroupFacts& facts);

} // namespace lanternfly::platform
