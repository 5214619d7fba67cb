#include "studio_quillmere_Lanternfly_CameraExtension/daemon/PeerRateLimit.h"

#include <algorithm>

namespace lanternfly {

double PeerRateLimit::refilled(const Bucket& b, int64_t nowNs) const {
  const double seconds = static_cast<double>(std::max<int64_t>(0, nowNs - b.updatedNs)) / 1e9;
  return std::min(rate_.burst, b.tokens + seconds * rate_.perSecond);
}

void PeerRateLimit::forgetFullBuckets(int64_t nowNs) {
  std::erase_if(buckets_, [&](const auto& entry) { return refilled(entry.second, nowNs) >= rate_.burst; });
  if (buckets_.size() >= maxTrackedPeers) {
    // Every remembered process is still connecting fast: many processes of
    // our own user at once. Starting over lets each in with a fresh bucket
    // rather than remember without bound.
    buckets_.clear();
  }
}

bool PeerRateLimit::admit(int64_t pid, int64_t nowNs) {
  auto it = buckets_.find(pid);
  if (it == buckets_.end()) {
    if (buckets_.size() >= maxTrackedPeers) {
      forgetFullBuckets(nowNs);
    }
    it = buckets_.emplace(pid, Bucket{rate_.burst, nowNs}).first;
  }
  Bucket& b = it->second;
  b.tokens = refilled(b, nowNs);
  b.updatedNs = std::max(b.updatedNs, nowNs);
  if (b.tokens < 1) {
    return false;
  }
  b.tokens -= 1;
  return true;
}

} // namespace lanternfly
