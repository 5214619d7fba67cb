#pragma once
// How fast one process may open connections to one of the daemon's sockets:
// a bucket of `burst` connections per process (by pid) that refills at
// `perSecond`. A connection over the limit is closed before anything is set
// up for it, so a process that connects in a loop costs the loop next to
// nothing and cannot crowd out frames or other peers' requests. At most
// maxTrackedPeers processes are remembered; those whose bucket is full again
// are forgotten first.
//
// Not thread-safe: one limit belongs to one listener on the loop thread.

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace lanternfly {

class PeerRateLimit final {
public:
  struct Rate {
    double perSecond = 4;
    double burst = 16;
  };
  static constexpr size_t maxTrackedPeers = 256;

  explicit PeerRateLimit(Rate rate) : rate_(rate) {}

  // Whether process `pid` may open one more connection at `nowNs` (a
  // monotonic clock); takes it from the bucket when so.
  bool admit(int64_t pid, int64_t nowNs);
  size_t trackedPeers() const { return buckets_.size(); }

private:
  struct Bucket {
    double tokens = 0;
    int64_t updatedNs = 0;
  };
  double refilled(const Bucket& b, int64_t nowNs) const;
  void forgetFullBuckets(int64_t nowNs);

  const Rate rate_;
  std::unordered_map<int64_t, Bucket> buckets_;
};

} // namespace lanternfly
