/*
 * Receives the daemon's frames without copying them. The constructor connects, checks the offer
 * and adopts the slots read-only; next() waits for a frame message and returns a pointer into the
 * slot it names, and release() gives that slot back. pool_ records which slots this reader holds,
 * so a frame naming a slot that is still held is rejected.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

#include <chrono>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameSlotPool.h"

namespace lanternfly {

using platform::IpcError;
using platform::ReceivedMessage;
namespace wire = WireProtocol;

TapReader::TapReader(const std::filesystem::path& socketPath, int timeoutMs)
    : socket_(platform::connectSeqpacket(socketPath)) {
  if (!platform::waitReadable(socket_.get(), timeoutMs)) {
    throw IpcError("the camera daemon did not offer its tap slots");
  }
  std::byte buffer[wire::maxMessageBytes];
  ReceivedMessage m = platform::receiveMessage(socket_.get(), buffer, wire::slotCount);
  if (m.status == ReceivedMessage::Status::closed || m.status == ReceivedMessage::Status::failed) {
    throw IpcError("the camera daemon closed the tap"); // e.g. it has as many readers as it takes
  }
  auto bind = wire::decode<wire::BindMessage>(std::span<const std::byte>(buffer, m.size));
  // Checked before adopting, because next() hands out pixels on the assumption that each slot
  // holds a full frame.
  if (m.status != ReceivedMessage::Status::message || m.truncated || !bind ||
      bind->version != wire::version || bind->slotCount != m.fds.size() ||
      bind->slotBytes != wire::frameBytes) {
    throw IpcError("the camera daemon offered malformed tap slots");
  }
  pool_ = std::make_unique<FrameSlotPool>(
      FrameSlotPool::adopt(std::move(m.fds), wire::frameBytes, platform::SharedMemory::Access::readOnly));
}

TapReader::~TapReader() = default;

std::optional<TapReader::Frame> TapReader::next(int timeoutMs) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  std::byte buffer[wire::maxMessageBytes];
  for (;;) {
    // The socket is read before the clock is checked, so a frame already queued is returned even
    // with a timeout of 0.
    ReceivedMessage m = platform::receiveMessage(socket_.get(), buffer);
    if (m.status == ReceivedMessage::Status::closed || m.status == ReceivedMessage::Status::failed) {
      throw IpcError("the camera daemon closed the tap");
    }
    if (m.status == ReceivedMessage::Status::message) {
      auto frame = wire::decode<wire::FrameMessage>(std::span<const std::byte>(buffer, m.size));
      if (!frame || m.truncated || !pool_->markLent(frame->slot)) {
        throw IpcError("the camera daemon sent a malformed tap frame");
      }
      return Frame{*frame, pool_->data(frame->slot)};
    }
    // Cut to whole milliseconds: with 0.6 ms remaining this is 0 and the call returns nothing.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !platform::waitReadable(socket_.get(), static_cast<int>(left.count()))) {
      return std::nullopt;
    }
  }
}

void TapReader::release(uint32_t slot) {
  // Acts as a filter: releasing a slot twice, or one that was never lent, sends no message to the
  // daemon.
  if (pool_->markReturned(slot)) {
    platform::sendStruct(socket_.get(), wire::ReleaseMessage{.slot = slot});
  }
}

} // namespace lanternfly
