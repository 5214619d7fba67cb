/*
 * Performs one request and one answer over a fresh seqpacket connection, which closes when the
 * call returns or throws. The text-only call goes through the one that also reports the peer's
 * uid.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/ControlClient.h"

#include <vector>

#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"

namespace lanternfly::ControlClient {

std::string request(const std::filesystem::path& socketPath, std::string_view request, int timeoutMs) {
  return requestWithPeer(socketPath, request, timeoutMs).text;
}

Answer requestWithPeer(const std::filesystem::path& socketPath, std::string_view request, int timeoutMs) {
  platform::ScopedFd socket = platform::connectSeqpacket(socketPath);
  if (int err = platform::sendMessage(socket.get(), std::as_bytes(std::span(request.data(), request.size())))) {
    throw platform::IpcError::fromErrno("cannot send the control request", err);
  }
  // The timeout bounds only this wait for the answer, not the connect or the send.
  if (!platform::waitReadable(socket.get(), timeoutMs)) {
    throw platform::IpcError("the camera daemon did not answer " + std::string(request));
  }
  // A seqpacket message arrives whole in one receive, so an answer over 262144 bytes is cut off
  // and refused below rather than returned as partial JSON.
  std::vector<std::byte> buffer(256 * 1024);
  platform::ReceivedMessage m = platform::receiveMessage(socket.get(), buffer);
  if (m.status != platform::ReceivedMessage::Status::message || m.truncated) {
    throw platform::IpcError("the camera daemon gave no answer to " + std::string(request));
  }
  return {std::string(reinterpret_cast<const char*>(buffer.data()), m.size), platform::peerUid(socket.get())};
}

} // namespace lanternfly::ControlClient
