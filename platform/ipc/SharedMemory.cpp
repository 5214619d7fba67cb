/*
 * Builds a shared mapping in two ways: create() makes a memfd, sizes it, seals the size and maps
 * it writable, while adopt() checks a descriptor it was handed before mapping it. Either way the
 * object ends up holding the descriptor and the mapping together, and a null data pointer marks an
 * object that was moved from and has nothing to unmap.
 */
#include "platform/ipc/SharedMemory.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/ipc/IpcError.h"

namespace lanternfly::platform {
namespace {

constexpr int requiredSeals = F_SEAL_SHRINK | F_SEAL_GROW;

// mmap refuses a length of zero, so create() and adopt() both throw for empty memory.
uint8_t* mapOrThrow(int fd, size_t bytes, bool writable) {
  int prot = writable ? PROT_READ | PROT_WRITE : PROT_READ;
  void* p = ::mmap(nullptr, bytes, prot, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    throw IpcError::fromErrno("cannot map shared memory", errno);
  }
  return static_cast<uint8_t*>(p);
}

} // namespace

IpcError IpcError::fromErrno(const std::string& what, int err) {
  return IpcError(what + ": " + std::strerror(err));
}

SharedMemory SharedMemory::create(const char* name, size_t bytes, Pages pages) {
  ScopedFd fd(::memfd_create(name, MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!fd) {
    throw IpcError::fromErrno("cannot create memfd", errno);
  }
  if (::ftruncate(fd.get(), static_cast<off_t>(bytes)) != 0) {
    throw IpcError::fromErrno("cannot size memfd", errno);
  }
  // Sizing has to come first: with F_SEAL_GROW set, ftruncate could no longer enlarge the empty
  // file. F_SEAL_SEAL fixes the set of seals; writing stays unsealed, so writable shared mappings
  // still work.
  if (::fcntl(fd.get(), F_ADD_SEALS, requiredSeals | F_SEAL_SEAL) != 0) {
    throw IpcError::fromErrno("cannot seal memfd", errno);
  }
  uint8_t* data = mapOrThrow(fd.get(), bytes, true);
  SharedMemory memory(std::move(fd), data, bytes, true);
  if (pages == Pages::touchedNow) {
    memory.prefault();
  }
  return memory;
}

SharedMemory SharedMemory::adopt(ScopedFd fd, size_t bytes, Access access) {
  struct stat st {};
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    throw IpcError("shared memory is not a regular file");
  }
  if (static_cast<uint64_t>(st.st_size) != bytes) {
    throw IpcError("shared memory has " + std::to_string(st.st_size) + " bytes, expected " +
                   std::to_string(bytes));
  }
  int seals = ::fcntl(fd.get(), F_GET_SEALS);
  // F_GET_SEALS fails on a file without sealing support, so such a file is refused along with one
  // that lacks either seal.
  if (seals < 0 || (seals & requiredSeals) != requiredSeals) {
    throw IpcError("shared memory size is not sealed");
  }
  bool writable = access == Access::readWrite;
  uint8_t* data = mapOrThrow(fd.get(), bytes, writable);
  return SharedMemory(std::move(fd), data, bytes, writable);
}

SharedMemory::SharedMemory(ScopedFd fd, uint8_t* data, size_t size, bool writable)
    : fd_(std::move(fd)), data_(data), size_(size), writable_(writable) {}

SharedMemory::SharedMemory(SharedMemory&& other) noexcept
    : fd_(std::move(other.fd_)), data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)), writable_(other.writable_) {}

SharedMemory& SharedMemory::operator=(SharedMemory&& other) noexcept {
  if (this != &other) {
    // Unmap while size_ still holds the old mapping's length.
    if (data_) {
      ::munmap(data_, size_);
    }
    fd_ = std::move(other.fd_);
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    writable_ = other.writable_;
  }
  return *this;
}

SharedMemory::~SharedMemory() {
  if (data_) {
    ::munmap(data_, size_);
  }
}

void SharedMemory::prefault() {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  volatile uint8_t sink = 0;
  // With 4096-byte pages, 10000 bytes are touched at offsets 0, 4096 and 8192.
  for (size_t offset = 0; offset < size_; offset += page) {
    if (writable_) {
      // Harmless in a fresh memfd, which is all zeros, but it overwrites the first byte of each
      // page in memory already filled.
      data_[offset] = 0;
    } else {
      // Storing into a volatile keeps the compiler from dropping the reads.
      sink = sink + data_[offset];
    }
  }
}

} // namespace lanternfly::platform
