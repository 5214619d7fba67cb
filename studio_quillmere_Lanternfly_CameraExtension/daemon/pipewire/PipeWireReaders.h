#pragma once
// Who reads the PipeWire node, from the links PipeWire announces: each
// distinct node linked to ours is one reader, however many links or ports it
// has. And the words for why the node is not offered.
//
// Plain values; lives on the daemon's loop thread like the publisher.

#include <cstdint>
#include <map>
#include <string>

namespace lanternfly {

class PipeWireReaders {
public:
  void linkAdded(uint32_t link, uint32_t outputNode, uint32_t inputNode);
  void linkRemoved(uint32_t link);
  void clear() { links_.clear(); }
  // The readers of `node` while its stream streams: each distinct node
  // linked to it, and at least one (the link may be announced after the
  // stream started); none while it does not stream.
  uint32_t count(uint32_t node, bool streaming) const;

  // Why connecting to PipeWire failed with `error` (an errno value): PipeWire
  // not running in plain words, anything else with the system's text.
  static std::string connectFailure(int error);

private:
  struct Link {
    uint32_t outputNode;
    uint32_t inputNode;
  };
  std::map<uint32_t, Link> links_;
};

} // namespace lanternfly
