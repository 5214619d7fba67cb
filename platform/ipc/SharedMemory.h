#pragma once
// A sealed memfd mapped into this process: the frame slots that the
// application and the camera daemon share.
//
// The creator makes it, fixes its size with F_SEAL_SHRINK|F_SEAL_GROW|
// F_SEAL_SEAL and, unless asked to leave them, touches every page once (a
// first touch of 8 MB of fresh shared memory costs tens of milliseconds, which
// must not land on a frame). Untouched pages hold no memory.
// The receiver adopts a descriptor from an untrusted peer and checks the size
// and the seals before mapping it: without the seals the peer could shrink the
// file and the next read would fault with SIGBUS.
//
// Not thread-safe; the mapping lives as long as the object.

#include <cstddef>
#include <cstdint>
#include <span>

#include "platform/ipc/ScopedFd.h"

namespace lanternfly::platform {

class SharedMemory final {
public:
  enum class Access { readOnly, readWrite };
  // Whether create() makes every page now or leaves each to its first use.
  enum class Pages { touchedNow, onFirstUse };

  // Throws IpcError when the memfd cannot be created, sized, sealed or mapped.
  static SharedMemory create(const char* name, size_t bytes, Pages pages = Pages::touchedNow);
  // Checks that `fd` is a memfd of exactly `bytes` bytes whose size is sealed,
  // then maps it. Throws IpcError naming the failed check otherwise.
  static SharedMemory adopt(ScopedFd fd, size_t bytes, Access access);

  SharedMemory(SharedMemory&& other) noexcept;
  SharedMemory& operator=(SharedMemory&& other) noexcept;
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;
  ~SharedMemory();

  int fd() const { return fd_.get(); }
  size_t size() const { return size_; }
  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  std::span<uint8_t> bytes() { return {data_, size_}; }

  // Reads (or, when writable, writes) every page once so later frames do not
  // pay the first-touch faults.
  void prefault();

private:
  SharedMemory(ScopedFd fd, uint8_t* data, size_t size, bool writable);

  ScopedFd fd_;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  bool writable_ = false;
};

} // namespace lanternfly::platform
