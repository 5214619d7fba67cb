#pragma once
// The frame slots that one side lends to the other: a fixed number of sealed
// memfds of one frame each, and who holds each slot right now.
//
// Both sides run the same state machine. The owner (the application for the
// sink, the daemon for the tap) creates the slots and lends a slot with each
// FRAME; the borrower marks it lent when the FRAME arrives and returns it with
// RELEASE. A slot can only be lent while it is home and only returned while
// it is lent, so a peer that names a slot twice or releases one it never had
// is caught.
//
// Only the first slot's pages are made in advance, by the owner and in the
// borrower's mapping. A borrower that keeps up gives each slot back before
// the next frame, so the lowest free slot is the first one every time and the
// others are a reserve for a frame that has to wait. A reserve slot's memory
// is made when it is first used (that frame pays the first-touch faults),
// instead of 8 MB a slot being held from the start on both sides.
//
// Not thread-safe: one pool belongs to one connection, used on one thread.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "platform/ipc/SharedMemory.h"

namespace lanternfly {

class FrameSlotPool final {
public:
  // Whether create() makes the first slot's pages at once.
  enum class FirstSlot { touchedNow, onFirstUse };
  // Creates `count` slots of `bytes` each, sealed, the first one pre-faulted
  // unless asked otherwise. Throws platform::IpcError.
  static FrameSlotPool create(size_t count, size_t bytes, FirstSlot first = FirstSlot::touchedNow);
  // Adopts slots received from a peer after checking each one's size and
  // seals, and maps the first one's pages unless asked otherwise. Throws
  // platform::IpcError naming the failed check.
  static FrameSlotPool adopt(std::vector<platform::ScopedFd> fds, size_t bytes,
                             platform::SharedMemory::Access access, FirstSlot first = FirstSlot::touchedNow);

  FrameSlotPool(FrameSlotPool&&) noexcept = default;
  FrameSlotPool& operator=(FrameSlotPool&&) noexcept = default;

  size_t count() const { return slots_.size(); }
  size_t slotBytes() const { return bytes_; }
  // The descriptors to pass to the peer, in slot order.
  std::vector<int> fds() const;

  uint8_t* data(uint32_t slot) { return slots_[slot].memory.data(); }
  const uint8_t* data(uint32_t slot) const { return slots_[slot].memory.data(); }

  // The lowest slot that is home, if any.
  std::optional<uint32_t> firstHome() const;
  bool isLent(uint32_t slot) const { return slot < slots_.size() && slots_[slot].lent; }
  size_t lentCount() const;
  // False (and no change) when `slot` is out of range or already lent.
  bool markLent(uint32_t slot);
  // False (and no change) when `slot` is out of range or not lent.
  bool markReturned(uint32_t slot);

private:
  struct Slot {
    platform::SharedMemory memory;
    bool lent = false;
  };
  FrameSlotPool(std::vector<Slot> slots, size_t bytes) : slots_(std::move(slots)), bytes_(bytes) {}

  std::vector<Slot> slots_;
  size_t bytes_ = 0;
};

} // namespace lanternfly
