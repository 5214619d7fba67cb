/*
 * Finds a stroke's batch by a hash of its key, confirms the match by full comparison since
 * different keys can share a hash, and builds the batch on a miss. get marks the entries it
 * returns; sweep removes those left unmarked and clears the marks for the next round. A returned
 * reference therefore lasts until a sweep removes its entry, as later insertions do not move it.
 */
#include "shared/Ink/StrokeBatchCache.h"

#include <bit>
#include <cstdint>
#include <string>

namespace lanternfly {

namespace {
void mix(size_t& seed, size_t value) { seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2); }
// Equal numbers hash equally (-0 as 0).
size_t bits(double value) { return value == 0 ? 0 : std::bit_cast<uint64_t>(value); }
} // namespace

size_t StrokeBatchCache::hash(const Key& key) {
  size_t seed = std::hash<std::string>()(key.stroke.color);
  mix(seed, bits(key.stroke.widthPX));
  for (const auto& point : key.stroke.points) {
    mix(seed, point.size());
    for (double v : point) mix(seed, bits(v));
  }
  // Packs the three into one number: profile 2 with both flags set gives 2 * 4 + 2 + 1 = 11.
  mix(seed, static_cast<size_t>(key.profile) * 4 + (key.dot ? 2 : 0) + (key.cameraLocked ? 1 : 0));
  mix(seed, bits(key.viewport.widthPX));
  mix(seed, bits(key.viewport.heightPX));
  return seed;
}

bool StrokeBatchCache::Entry::matches(const Key& key) const {
  return profile == key.profile && dot == key.dot && cameraLocked == key.cameraLocked &&
         viewport == key.viewport && stroke == key.stroke;
}

const StrokeBatch& StrokeBatchCache::get(const Key& key, const std::function<StrokeBatch()>& make) {
  const size_t h = hash(key);
  auto [first, last] = entries_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (it->second.matches(key)) {
      it->second.used = true;
      return it->second.batch;
    }
  }
  auto inserted = entries_.emplace(
      h, Entry{key.stroke, key.profile, key.dot, key.viewport, key.cameraLocked, make(), true});
  return inserted->second.batch;
}

void StrokeBatchCache::sweep() {
  std::erase_if(entries_, [](const auto& item) { return !item.second.used; });
  for (auto& [h, entry] : entries_) entry.used = false;
}

} // namespace lanternfly
