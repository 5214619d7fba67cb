#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWireReaders.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>

namespace lanternfly {

void PipeWireReaders::linkAdded(uint32_t link, uint32_t outputNode, uint32_t inputNode) {
  links_[link] = {outputNode, inputNode};
}

void PipeWireReaders::linkRemoved(uint32_t link) {
  links_.erase(link);
}

uint32_t PipeWireReaders::count(uint32_t node, bool streaming) const {
  if (!streaming) {
    return 0;
  }
  std::set<uint32_t> readers;
  for (const auto& [id, link] : links_) {
    if (link.outputNode == node) {
      readers.insert(link.inputNode);
    }
  }
  return std::max<uint32_t>(1, static_cast<uint32_t>(readers.size()));
}

std::string PipeWireReaders::connectFailure(int error) {
  switch (error) {
  // No socket, nobody listening on it, or (libpipewire's own word for it)
  // the host is down: the session runs no PipeWire.
  case ENOENT:
  case ECONNREFUSED:
  case EHOSTDOWN:
    return "PipeWire is not running";
  default:
    return std::string("cannot connect to PipeWire: ") + std::strerror(error);
  }
}

} // namespace lanternfly
