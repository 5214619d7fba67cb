#pragma once
// Page images by page index, bounded by the bytes they hold: when an
// insertion goes over the budget, the least recently used entries leave
// (never the one just inserted, so a single image larger than the budget is
// still kept until the next insertion).
//
// A cache made to pack keeps only the image last inserted or found (the
// page shown) whole. A large image that another one replaces there is kept
// packed, as runs of equal pixels, when that takes at most half its bytes:
// a slide's flat background and text pack to about a tenth, so turning back
// to a page costs unpacking it (a few milliseconds at 2048 x 1152) instead
// of rendering it again (some 50) or the memory of every page visited. An
// image that does not pack so (a photograph) stays whole. Finding a packed
// page unpacks it into an image with the same identity, generation and
// pixels; its packed copy is kept, so it is packed once however often it is
// shown.
//
// A page is unpacked into the pixel buffer of a page unpacked before it once
// that page's last holder let go of it (up to spareBuffers of them wait for
// that): a fresh 9 MB buffer is mapped anew and faults in every one of its
// pages on the first write, which cost more than the unpacking itself, on
// every turn. releaseSpares() gives the waiting buffers back, and those of
// pages let go later until the next unpacking, for an owner that sees the
// pages no longer turn.
//
// Not thread-safe: one owner's queue uses it. The images it hands out may be
// let go on any thread.

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "platform/ImageRef.h"

namespace lanternfly {

class PageImageCache final {
public:
  enum class Keep {
    whole,  // every image as it was inserted
    packed, // the page shown whole, the others packed where that pays
  };
  // Images smaller than this are never packed: they save little.
  static constexpr size_t packFrom = size_t{1} << 20;
  // Buffers of pages let go that wait for the next unpacking. One is enough
  // while pages turn one at a time: the page left gives its buffer back
  // once the page after it shows, in time for the turn after that.
  static constexpr size_t spareBuffers = 1;

  explicit PageImageCache(size_t byteBudget, Keep keep = Keep::whole);
  PageImageCache(const PageImageCache&) = delete;
  PageImageCache& operator=(const PageImageCache&) = delete;

  // The image stored for `index`, made the most recently used; or nothing.
  platform::ImageRef find(int index);
  bool contains(int index) const { return entries_.count(index) != 0; }
  // Stores (or replaces) the image for `index`, then evicts down to the budget.
  void insert(int index, platform::ImageRef image);

  // The bytes held: whole images' pixels and packed images' runs (not the
  // spare buffers).
  size_t bytes() const { return bytes_; }
  size_t count() const { return entries_.size(); }
  size_t byteBudget() const { return byteBudget_; }
  // Entries held packed (not whole).
  size_t packedCount() const;
  // Buffers waiting for the next unpacking, and handing them back.
  size_t spareCount() const;
  void releaseSpares();

  // An image's pixels as runs of equal 32-bit pixels, its other fields kept.
  struct Packed {
    platform::Image header;     // every field but the pixels
    std::vector<uint32_t> runs; // (length, pixel) pairs
    size_t bytes() const { return runs.size() * sizeof(uint32_t); }
  };
  // `image` packed, or nothing when its runs would take more than `maxBytes`
  // or its pixel bytes are not whole 32-bit words.
  static std::optional<Packed> pack(const platform::Image& image, size_t maxBytes);

private:
  struct Entry {
    platform::ImageRef whole;     // null while only packed
    std::optional<Packed> packed; // once packed
    std::list<int>::iterator recency;
    size_t bytes() const { return (whole ? whole->bgra.size() : 0) + (packed ? packed->bytes() : 0); }
  };
  // Locked: the images handed out give their buffers back from any thread.
  struct Spares {
    std::mutex mutex;
    std::vector<std::vector<uint8_t>> buffers;
    bool kept = true; // false from releaseSpares() to the next unpacking
  };
  // The image `packed` was made from, in a spare buffer when one is large
  // enough.
  platform::ImageRef unpack(const Packed& packed);
  // Makes `index` the most recently used; with packing, the entry shown
  // before it gives up its whole image.
  void touch(int index, Entry& entry);
  void setWhole(Entry& entry, platform::ImageRef image);
  void packAway(Entry& entry);
  void erase(int index);
  void evictToBudget();

  const size_t byteBudget_;
  const Keep keep_;
  std::list<int> recency_; // most recently used first
  std::unordered_map<int, Entry> entries_;
  size_t bytes_ = 0;
  const std::shared_ptr<Spares> spares_;
};

} // namespace lanternfly
