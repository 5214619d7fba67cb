/*
 * Builds a set of equally sized shared-memory slots, either newly created or adopted from received
 * descriptors, and keeps one lent flag for each. Slots start home; markLent() and markReturned()
 * flip the flag and refuse a repeated or out-of-range change, which callers use to notice a peer
 * that breaks the order. A slot's number is its vector index, so the peer must adopt the
 * descriptors in the order fds() gives them.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

#include <algorithm>

namespace lanternfly {

FrameSlotPool FrameSlotPool::create(size_t count, size_t bytes, FirstSlot first) {
  std::vector<Slot> slots;
  slots.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    using Pages = platform::SharedMemory::Pages;
    slots.push_back(Slot{platform::SharedMemory::create("lanternfly-frame", bytes,
                                                        i == 0 && first == FirstSlot::touchedNow ? Pages::touchedNow : Pages::onFirstUse)});
  }
  return FrameSlotPool(std::move(slots), bytes);
}

FrameSlotPool FrameSlotPool::adopt(std::vector<platform::ScopedFd> fds, size_t bytes,
                                   platform::SharedMemory::Access access, FirstSlot first) {
  std::vector<Slot> slots;
  slots.reserve(fds.size());
  for (auto& fd : fds) {
    slots.push_back(Slot{platform::SharedMemory::adopt(std::move(fd), bytes, access)});
    // The size is 1 only just after the first push, so slot 0 alone is prefaulted.
    if (slots.size() == 1 && first == FirstSlot::touchedNow) {
      // Reading a reserve slot's pages would make them: shared memory has no
      // zero page to map instead.
      slots.back().memory.prefault();
    }
  }
  return FrameSlotPool(std::move(slots), bytes);
}

std::vector<int> FrameSlotPool::fds() const {
  std::vector<int> out;
  for (const auto& s : slots_) {
    out.push_back(s.memory.fd());
  }
  return out;
}

std::optional<uint32_t> FrameSlotPool::firstHome() const {
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (!slots_[i].lent) {
      return i;
    }
  }
  return std::nullopt;
}

size_t FrameSlotPool::lentCount() const {
  return static_cast<size_t>(std::count_if(slots_.begin(), slots_.end(), [](const Slot& s) { return s.lent; }));
}

bool FrameSlotPool::markLent(uint32_t slot) {
  // The range test must come first: the number can come straight from a peer's message, and
  // operator[] does not check it.
  if (slot >= slots_.size() || slots_[slot].lent) {
    return false;
  }
  slots_[slot].lent = true;
  return true;
}

bool FrameSlotPool::markReturned(uint32_t slot) {
  if (slot >= slots_.size() || !slots_[slot].lent) {
    return false;
  }
  slots_[slot].lent = false;
  return true;
}

} // namespace lanternfly
