// The pieces both sides link: wire decoding, the slot pool's state machine,
// the shared-memory checks and the frame barcode.

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "platform/ipc/SharedMemory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"
#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

namespace lanternfly {
namespace {

namespace wire = WireProtocol;
using platform::IpcError;
using platform::ScopedFd;
using platform::SharedMemory;

TEST(WireProtocolTest, DecodeAcceptsOnlyTheExactSizeAndType) {
  // Each rejection below breaks one condition only, so a failing line tells which check was lost.
  wire::FrameMessage frame{.slot = 1, .seq = 5, .ptsNs = 7};
  auto bytes = std::as_bytes(std::span(&frame, 1));
  auto decoded = wire::decode<wire::FrameMessage>(bytes);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->seq, 5u);
  EXPECT_FALSE(wire::decode<wire::FrameMessage>(bytes.first(sizeof frame - 1)));
  // The slice is exactly as long as a ReleaseMessage, so only the type stored in the bytes, still
  // that of a FrameMessage, can make decode refuse it.
  EXPECT_FALSE(wire::decode<wire::ReleaseMessage>(bytes.first(sizeof(wire::ReleaseMessage))));
  EXPECT_FALSE(wire::typeOf(bytes.first(2)));
}

TEST(FrameSlotPoolTest, SlotsAreLentAndReturnedOnlyOnce) {
  auto pool = FrameSlotPool::create(2, 4096);
  // Asking does not lend: the slot stays home until markLent takes it, which is why markLent(0)
  // still succeeds next.
  EXPECT_EQ(pool.firstHome(), 0u);
  EXPECT_TRUE(pool.markLent(0));
  EXPECT_FALSE(pool.markLent(0));       // already lent
  EXPECT_EQ(pool.firstHome(), 1u);
  EXPECT_TRUE(pool.markLent(1));
  // The result has to be tested for presence, not compared with zero, because 0 is a valid slot
  // index.
  EXPECT_FALSE(pool.firstHome());       // the queue is full
  EXPECT_FALSE(pool.markLent(2));       // out of range
  EXPECT_FALSE(pool.markReturned(5));
  EXPECT_TRUE(pool.markReturned(1));
  EXPECT_FALSE(pool.markReturned(1));   // release of a slot not lent
  // Two slots lent and one returned leave one; the refused calls in between must not have moved
  // the count.
  EXPECT_EQ(pool.lentCount(), 1u);
}

TEST(FrameSlotPoolTest, AdoptedSlotsShareTheOwnersMemory) {
  auto owner = FrameSlotPool::create(2, 8192);
  std::vector<ScopedFd> fds;
  for (int fd : owner.fds()) {
    // ScopedFd closes what it holds, so the borrower gets duplicates and the owner's descriptors
    // stay open.
    fds.emplace_back(::dup(fd));
  }
  auto borrower = FrameSlotPool::adopt(std::move(fds), 8192, SharedMemory::Access::readOnly);
  // Written after the adoption, so a borrower that had merely copied the contents would not see
  // it.
  owner.data(1)[100] = 0x5A;
  EXPECT_EQ(borrower.data(1)[100], 0x5A);
}

// Pages of `memory` that are resident.
size_t residentPages(const uint8_t* memory, size_t bytes) {
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // mincore writes one byte for each page, a partial last page included, so the division rounds
  // up: 8193 bytes with 4096-byte pages need 3 entries. Rounding down would let it write past the
  // vector.
  std::vector<unsigned char> resident((bytes + page - 1) / page);
  EXPECT_EQ(::mincore(const_cast<uint8_t*>(memory), bytes, resident.data()), 0);
  // Only the lowest bit of each entry is defined; the others are reserved and must be masked off.
  return static_cast<size_t>(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

// Only the slot used every frame holds memory from the start, on both sides;
// the reserve slot's pages are made when it is first written.
TEST(FrameSlotPoolTest, OnlyTheFirstSlotIsMadeInAdvance) {
  const size_t pages = 64;
  // Sized in whole pages, so the expected counts hold whatever the system's page size is.
  const size_t bytes = pages * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  auto owner = FrameSlotPool::create(2, bytes);
  std::vector<ScopedFd> fds;
  for (int fd : owner.fds()) {
    fds.emplace_back(::dup(fd));
  }
  auto borrower = FrameSlotPool::adopt(std::move(fds), bytes, SharedMemory::Access::readOnly);
  EXPECT_EQ(residentPages(owner.data(0), bytes), pages);
  // This has to come before anything touches slot 1, since an access would itself create pages. It
  // runs after adopt, so it also shows that adopting made none.
  EXPECT_EQ(residentPages(owner.data(1), bytes), 0u);
  std::memset(owner.data(1), 0x7E, bytes);
  // The borrower has not read slot 1 yet; its pages count as resident because both mappings share
  // the same memory file.
  EXPECT_EQ(residentPages(borrower.data(1), bytes), pages);
  EXPECT_EQ(borrower.data(1)[bytes - 1], 0x7E);
}

TEST(SharedMemoryTest, AdoptRejectsWhatCouldHurtTheReader) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  ScopedFd readEnd(pipeFds[0]), writeEnd(pipeFds[1]);
  EXPECT_THROW(SharedMemory::adopt(std::move(readEnd), 4096, SharedMemory::Access::readOnly), IpcError);

  // Size and type are right and sealing is allowed, but no seal is set, so that alone must cause
  // the refusal. Without seals the other side could shrink the file, and reading the mapping past
  // its new end would raise SIGBUS.
  ScopedFd unsealed(::memfd_create("t", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  ASSERT_EQ(::ftruncate(unsealed.get(), 4096), 0);
  EXPECT_THROW(SharedMemory::adopt(std::move(unsealed), 4096, SharedMemory::Access::readOnly), IpcError);

  auto good = SharedMemory::create("t", 8192);
  // Sealed but 8192 bytes long where 4096 are claimed: a file larger than announced is refused
  // too.
  EXPECT_THROW(SharedMemory::adopt(ScopedFd(::dup(good.fd())), 4096, SharedMemory::Access::readOnly), IpcError);
  // The creator's seals hold: the size can no longer change.
  EXPECT_NE(::ftruncate(good.fd(), 0), 0);
}

TEST(FrameBarcodeTest, RoundTripsAndIgnoresPatternFrames) {
  std::vector<uint8_t> frame(wire::frameBytes, 0);
  EXPECT_FALSE(FrameBarcode::decodeBgra(frame.data(), wire::frameStride));
  std::fill(frame.begin(), frame.end(), 0xFF);
  EXPECT_FALSE(FrameBarcode::decodeBgra(frame.data(), wire::frameStride));
  FrameBarcode::Payload p{.seq = 0xBEEF, .timeUs = 0x12345678};
  // The frame is still all 0xFF here, so draw cannot rely on a black background.
  FrameBarcode::draw(frame.data(), wire::frameStride, p);
  EXPECT_EQ(FrameBarcode::decodeBgra(frame.data(), wire::frameStride), p);
}

// A daemon that closes the connection (it has all the readers it takes) is
// reported as such, not as one that offered malformed slots.
TEST(TapReaderTest, ADaemonThatClosesTheConnectionIsReportedAsClosing) {
  test::TempRuntimeDir runtime;
  const auto path = CameraRuntimeDirectory::ensure() / wire::tapSocketName;
  // Listening starts before the thread and the reader do, so the connection cannot arrive too
  // early.
  ScopedFd listener = platform::listenSeqpacket(path);
  std::thread daemon([&] {
    // The bounded tries, about two seconds of sleeping, let the join below finish even if no
    // reader ever connects.
    for (int i = 0; i < 2000; ++i) {
      if (ScopedFd peer = platform::acceptSeqpacket(listener.get())) {
        return; // closed at once
      }
      ::usleep(1000);
    }
  });
  try {
    TapReader reader(path, 2000);
    // This records the failure without leaving the test; a fatal assertion would return past the
    // join and destroy a running thread, which ends the process.
    ADD_FAILURE() << "no error";
  } catch (const IpcError& e) {
    // The text is compared because the exception type alone does not tell a closed connection from
    // other IPC errors.
    EXPECT_STREQ(e.what(), "the camera daemon closed the tap");
  }
  daemon.join();
}

TEST(CameraRuntimeDirectoryTest, IsCreatedPrivateAndNeverFollowsALink) {
  test::TempRuntimeDir runtime;
  auto dir = CameraRuntimeDirectory::ensure();
  EXPECT_EQ(dir, runtime.camera());
  // The mask leaves only the permission bits for user, group and others, so set-id and sticky bits
  // do not affect the comparison.
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);
  std::filesystem::permissions(dir, std::filesystem::perms::all);
  CameraRuntimeDirectory::ensure(); // narrowed again
  EXPECT_EQ(std::filesystem::status(dir).permissions() & std::filesystem::perms::all, std::filesystem::perms::owner_all);

  std::filesystem::remove(dir);
  // The link leads to a directory that exists, so a check that followed links would find nothing
  // wrong.
  std::filesystem::create_directory_symlink(runtime.root(), dir);
  EXPECT_THROW(CameraRuntimeDirectory::ensure(), IpcError);
  ::unsetenv("XDG_RUNTIME_DIR");
  // With the variable unset path() must throw rather than fall back to another place; this comes
  // last because the steps above need the variable.
  EXPECT_THROW(CameraRuntimeDirectory::path(), IpcError);
}

} // namespace
} // namespace lanternfly
