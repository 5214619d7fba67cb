// Who reads the PipeWire node, from the links PipeWire announces, and the
// words for a PipeWire that cannot be reached.

#include <cerrno>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/pipewire/PipeWireReaders.h"

namespace lanternfly {
namespace {

constexpr uint32_t ours = 40;

// Each distinct node linked to ours is one reader, however many links it has;
// links between other nodes do not count; nobody reads while the stream does
// not stream, and one at least does while it streams.
TEST(PipeWireReaders, CountDistinctNodesLinkedToOursWhileStreaming) {
  struct Link {
    uint32_t id, output, input;
  };
  struct Case {
    const char* what;
    std::vector<Link> added;
    std::vector<uint32_t> removed;
    bool streaming;
    uint32_t readers;
  };
  const Case cases[] = {
      {"streaming before its link is announced", {}, {}, true, 1},
      {"one reader", {{1, ours, 50}}, {}, true, 1},
      {"two readers", {{1, ours, 50}, {2, ours, 51}}, {}, true, 2},
      {"one reader over two ports", {{1, ours, 50}, {2, ours, 50}}, {}, true, 1},
      {"a link between other nodes", {{1, ours, 50}, {2, 60, 51}}, {}, true, 1},
      {"the second reader left", {{1, ours, 50}, {2, ours, 51}}, {2}, true, 1},
      {"three readers, one left", {{1, ours, 50}, {2, ours, 51}, {3, ours, 52}}, {1}, true, 2},
      {"linked but paused", {{1, ours, 50}, {2, ours, 51}}, {}, false, 0},
      {"a removal of a link never seen", {{1, ours, 50}, {2, ours, 51}}, {7}, true, 2},
  };
  for (const Case& c : cases) {
    PipeWireReaders readers;
    for (const Link& l : c.added) {
      readers.linkAdded(l.id, l.output, l.input);
    }
    for (uint32_t id : c.removed) {
      readers.linkRemoved(id);
    }
    EXPECT_EQ(readers.count(ours, c.streaming), c.readers) << c.what;
  }
  PipeWireReaders cleared;
  cleared.linkAdded(1, ours, 50);
  cleared.linkAdded(2, ours, 51);
  cleared.clear();
  EXPECT_EQ(cleared.count(ours, true), 1u);
}

TEST(PipeWireReaders, ConnectFailuresInPlainWords) {
  for (int error : {EHOSTDOWN, ENOENT, ECONNREFUSED}) {
    EXPECT_EQ(PipeWireReaders::connectFailure(error), "PipeWire is not running") << std::strerror(error);
  }
  EXPECT_EQ(PipeWireReaders::connectFailure(EACCES),
            std::string("cannot connect to PipeWire: ") + std::strerror(EACCES));
}

} // namespace
} // namespace lanternfly
