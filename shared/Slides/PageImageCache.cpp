#include "shared/Slides/PageImageCache.h"

namespace lanternfly {

platform::ImageRef PageImageCache::find(int index) {
  auto it = entries_.find(index);
  if (it == entries_.end()) {
    return nullptr;
  }
  recency_.splice(recency_.begin(), recency_, it->second.recency);
  return it->second.image;
}

void PageImageCache::insert(int index, platform::ImageRef image) {
  erase(index);
  bytes_ += sizeOf(image);
  recency_.push_front(index);
  entries_.emplace(index, Entry{std::move(image), recency_.begin()});
  while (bytes_ > byteBudget_ && recency_.size() > 1) {
    erase(recency_.back());
  }
}

void PageImageCache::erase(int index) {
  auto it = entries_.find(index);
  if (it == entries_.end()) {
    return;
  }
  bytes_ -= sizeOf(it->second.image);
  recency_.erase(it->second.recency);
  entries_.erase(it);
}

} // namespace lanternfly
