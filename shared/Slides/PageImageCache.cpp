/*
 * Keeps page images by index within a byte budget and drops the least recently used first.
 * recency_ runs from the page used last to the oldest, and each entry holds its own position in
 * it. With Keep::packed, a page that loses the front place is run-length packed, and find()
 * unpacks it when it is asked for again. bytes_ must equal the sum of the entries' bytes(), so
 * every change to an entry adjusts it. Pixel buffers of unpacked images come back through their
 * deleter as spares for the next unpacking.
 */
#include "shared/Slides/PageImageCache.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <limits>
#include <utility>

namespace lanternfly {

namespace {

uint32_t wordAt(const uint8_t* bytes, size_t index) {
  uint32_t word;
  std::memcpy(&word, bytes + 4 * index, 4);
  return word;
}

} // namespace

// Writes the pixels as pairs of run length and pixel value: W W W B becomes 3, W, 1, B. Gives
// nothing when the buffer is not made of whole 4-byte words or the runs would exceed maxBytes. Row
// padding is packed too, so the buffer comes back byte for byte.
std::optional<PageImageCache::Packed> PageImageCache::pack(const platform::Image& image, size_t maxBytes) {
  if (image.bgra.size() % 4 != 0) {
    return std::nullopt;
  }
  const uint8_t* bytes = image.bgra.data();
  const size_t words = image.bgra.size() / 4;
  const size_t maxWords = maxBytes / sizeof(uint32_t);
  Packed packed;
  packed.header.identity = image.identity;
  packed.header.generation = image.generation;
  packed.header.width = image.width;
  packed.header.height = image.height;
  packed.header.stride = image.stride;
  packed.header.premultiplied = image.premultiplied;
  packed.header.drawnArea = image.drawnArea;
  for (size_t i = 0; i < words;) {
    const uint32_t pixel = wordAt(bytes, i);
    size_t end = i + 1;
    // Caps a run at what its 32-bit length can hold; a longer one continues as another pair.
    const size_t limit = std::min(words, i + std::numeric_limits<uint32_t>::max());
    while (end < limit && wordAt(bytes, end) == pixel) {
      ++end;
    }
    // Giving up early bounds both time and memory on images that do not pack. For 9,437,184 bytes
    // and a limit of half that, maxWords is 1,179,648, or 589,824 runs.
    if (packed.runs.size() + 2 > maxWords) {
      return std::nullopt;
    }
    packed.runs.push_back(static_cast<uint32_t>(end - i));
    packed.runs.push_back(pixel);
    i = end;
  }
  packed.runs.shrink_to_fit();
  return packed;
}

PageImageCache::PageImageCache(size_t byteBudget, Keep keep)
    : byteBudget_(byteBudget), keep_(keep), spares_(std::make_shared<Spares>()) {}

platform::ImageRef PageImageCache::unpack(const Packed& packed) {
  size_t words = 0;
  for (size_t k = 0; k < packed.runs.size(); k += 2) {
    words += packed.runs[k];
  }
  std::vector<uint8_t> pixels;
  {
    std::lock_guard lock(spares_->mutex);
    // Buffers are taken back again from here on, until releaseSpares() turns that off.
    spares_->kept = true;
    if (!spares_->buffers.empty()) {
      pixels = std::move(spares_->buffers.back());
      spares_->buffers.pop_back();
    }
  }
  if (pixels.capacity() < 4 * words) {
    pixels = {}; // too small for this page: of no use
  }
  pixels.resize(4 * words); // a spare of the same size is written over, not cleared
  uint8_t* out = pixels.data();
  for (size_t k = 0; k + 1 < packed.runs.size(); k += 2) {
    const size_t length = 4 * size_t{packed.runs[k]};
    const uint32_t pixel = packed.runs[k + 1];
    std::memcpy(out, &pixel, 4);
    // A long run doubles what it has written, so memcpy fills it in wide
    // moves rather than a pixel at a time.
    for (size_t done = 4; done < length;) {
      const size_t step = std::min(done, length - done);
      std::memcpy(out + done, out, step);
      done += step;
    }
    out += length;
  }
  auto image = std::make_unique<platform::Image>(packed.header);
  image->bgra = std::move(pixels);
  // Holders may keep the image longer than the cache lives, so its deleter must not own or assume
  // the spares; once they are gone, the buffer is simply freed with the image.
  std::weak_ptr<Spares> weak = spares_;
  return std::shared_ptr<platform::Image>(image.release(), [weak](platform::Image* let) {
    std::unique_ptr<platform::Image> owned(let);
    if (auto spares = weak.lock()) {
      std::lock_guard lock(spares->mutex);
      if (spares->kept && spares->buffers.size() < spareBuffers) {
        spares->buffers.push_back(std::move(owned->bgra));
      }
    }
  });
}

size_t PageImageCache::spareCount() const {
  std::lock_guard lock(spares_->mutex);
  return spares_->buffers.size();
}

void PageImageCache::releaseSpares() {
  std::vector<std::vector<uint8_t>> released; // freed after the lock
  // Declared after `released`, so the lock is let go first and other threads do not wait while
  // large buffers are freed.
  std::lock_guard lock(spares_->mutex);
  released.swap(spares_->buffers);
  spares_->kept = false;
}

platform::ImageRef PageImageCache::find(int index) {
  auto it = entries_.find(index);
  if (it == entries_.end()) {
    return nullptr;
  }
  touch(index, it->second);
  if (!it->second.whole) {
    setWhole(it->second, unpack(*it->second.packed));
    // The unpacked pixels count against the budget, so older pages may have to go. This entry is
    // at the front by now and cannot be the one erased.
    evictToBudget();
  }
  return it->second.whole;
}

void PageImageCache::insert(int index, platform::ImageRef image) {
  // Removing an old entry first keeps each index in recency_ once and takes its bytes off the
  // total.
  erase(index);
  auto [it, inserted] = entries_.emplace(index, Entry{});
  recency_.push_back(index); // placed by touch()
  it->second.recency = std::prev(recency_.end());
  touch(index, it->second);
  setWhole(it->second, std::move(image));
  evictToBudget();
}

size_t PageImageCache::packedCount() const {
  size_t packed = 0;
  for (const auto& [index, entry] : entries_) {
    packed += entry.whole ? 0 : 1;
  }
  return packed;
}

// Expects the entry to be in recency_ already. The page in front is packed before the splice,
// while front() still names it. Splicing moves the list node without invalidating iterators, so
// the stored position stays good.
void PageImageCache::touch(int index, Entry& entry) {
  if (recency_.front() == index) {
    return;
  }
  if (keep_ == Keep::packed) {
    packAway(entries_.at(recency_.front()));
  }
  recency_.splice(recency_.begin(), recency_, entry.recency);
}

// The entry's old size is taken off and its new size added, which covers setting, replacing and
// clearing the image alike.
void PageImageCache::setWhole(Entry& entry, platform::ImageRef image) {
  bytes_ -= entry.bytes();
  entry.whole = std::move(image);
  bytes_ += entry.bytes();
}

void PageImageCache::packAway(Entry& entry) {
  if (!entry.whole) {
    return;
  }
  const size_t size = entry.whole->bgra.size();
  // The packed form stays with the entry after unpacking, so a page shown again and left again
  // only drops its whole image. Packing must at least halve the size, or the page remains whole.
  if (!entry.packed && size >= packFrom) {
    std::optional<Packed> packed = pack(*entry.whole, size / 2);
    if (packed) {
      bytes_ += packed->bytes();
      entry.packed = std::move(packed);
    }
  }
  if (entry.packed) {
    setWhole(entry, nullptr);
  }
}

void PageImageCache::erase(int index) {
  auto it = entries_.find(index);
  if (it == entries_.end()) {
    return;
  }
  bytes_ -= it->second.bytes();
  recency_.erase(it->second.recency);
  entries_.erase(it);
}

void PageImageCache::evictToBudget() {
  // The last remaining page is kept even when it alone exceeds the budget, so the image just
  // inserted or found is still there to return.
  while (bytes_ > byteBudget_ && recency_.size() > 1) {
    erase(recency_.back());
  }
}

} // namespace lanternfly
