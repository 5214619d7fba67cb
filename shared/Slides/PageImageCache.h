#pragma once
// Page images by page index, bounded by their total size in bytes: when an
// insertion goes over the budget, the least recently used entries leave
// (never the one just inserted, so a single image larger than the budget is
// still kept until the next insertion).
//
// Not thread-safe: one owner's queue uses it.

#include <cstddef>
#include <list>
#include <unordered_map>

#include "platform/ImageRef.h"

namespace lanternfly {

class PageImageCache final {
public:
  explicit PageImageCache(size_t byteBudget) : byteBudget_(byteBudget) {}
  PageImageCache(const PageImageCache&) = delete;
  PageImageCache& operator=(const PageImageCache&) = delete;

  // The image stored for `index`, made the most recently used; or nothing.
  platform::ImageRef find(int index);
  bool contains(int index) const { return entries_.count(index) != 0; }
  // Stores (or replaces) the image for `index`, then evicts down to the budget.
  void insert(int index, platform::ImageRef image);

  size_t bytes() const { return bytes_; }
  size_t count() const { return entries_.size(); }
  size_t byteBudget() const { return byteBudget_; }

private:
  struct Entry {
    platform::ImageRef image;
    std::list<int>::iterator recency;
  };
  static size_t sizeOf(const platform::ImageRef& image) { return image ? image->bgra.size() : 0; }
  void erase(int index);

  const size_t byteBudget_;
  std::list<int> recency_; // most recently used first
  std::unordered_map<int, Entry> entries_;
  size_t bytes_ = 0;
};

} // namespace lanternfly
