// libFuzzer entry over the sink socket's messages, both ways: the daemon's
// sink server reads them from an application (bindings with or without
// slot descriptors, frames, releases it never sends, anything), and the
// application's sink client reads them as the daemon's answers.
//
// An input is records of [flags][length][bytes]: flags 0x01 starts a new
// connection to the daemon, 0x02 sends the two slot descriptors of a binding
// along, 0x04 one descriptor of the wrong size; 0x80 makes the record an
// answer to the client instead.
//   sink_wire_fuzz <new-corpus-dir> studio_quillmere_Lanternfly_CameraExtension/fuzz/corpus
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/ipc/IpcError.h"
#include "platform/ipc/SeqpacketSocket.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraExtensionProviderSource.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/EventLoop.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RepeatingTimer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/SinkServer.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/SinkClient.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/WireMessages.h"

namespace {

using namespace lanternfly;
namespace wire = WireProtocol;

struct IdleTimer final : RepeatingTimer {
  void start(int64_t) override { active_ = true; }
  void cancel() override { active_ = false; }
  bool active() const override { return active_; }
  bool active_ = false;
};

struct Record {
  uint8_t flags;
  std::span<const std::byte> bytes;
};

std::vector<Record> records(const uint8_t* data, size_t size) {
  std::vector<Record> out;
  for (size_t at = 0; at + 2 <= size && out.size() < 16;) {
    const size_t length = std::min<size_t>(data[at + 1], size - at - 2);
    out.push_back({data[at], std::as_bytes(std::span(data + at + 2, length))});
    at += 2 + length;
  }
  return out;
}

platform::ScopedFd slot(uint64_t bytes) {
  platform::ScopedFd fd(::memfd_create("slot", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (fd && ::ftruncate(fd.get(), static_cast<off_t>(bytes)) == 0) {
    ::fcntl(fd.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW);
  }
  return fd;
}

// The daemon's sink side, made once: a long-lived daemon meets one input after another.
struct Daemon {
  Daemon() : directory(makeDirectory()), provider(platform::Clock::system(), timer) {
    // Refusals are logged, and the log keeps its newest entries in memory: a
    // ring that is still filling holds on to what an input allocated, which
    // libFuzzer takes for a possible leak and checks the whole heap for after
    // that input, and that check costs more than the input. Filled now, every
    // new entry frees the oldest. Nobody reads the lines on stderr.
    platform::Log::setMinimumLevel(platform::LogLevel::Fault);
    for (size_t i = 0; i < platform::Log::ringCapacity; ++i) {
      cameraLog().error("filling the log's ring");
    }
    provider.deviceSource().sourceStream().startStream();
    // Mapping a slot's 8 MB page by page is most of what an accepted binding
    // costs (hundreds of inputs' worth where page tables are dear, as under
    // a hypervisor) and checks nothing: the slots are still adopted, checked
    // and mapped, their pages are left to a frame.
    server = std::make_unique<SinkServer>(loop, provider.deviceSource().sinkStream(), directory / "sink.sock",
                                          static_cast<int64_t>(::getuid()), SinkServer::defaultBindTimeout,
                                          FrameSlotPool::FirstSlot::onFirstUse);
  }
  static std::filesystem::path makeDirectory() {
    char pattern[] = "/tmp/lf-sink-fuzz-XXXXXX";
    return ::mkdtemp(pattern) ? std::filesystem::path(pattern) : std::filesystem::path("/tmp");
  }
  void settle() {
    for (int i = 0; i < 4; ++i) {
      loop.runOnce(0);
    }
  }
  const std::filesystem::path directory;
  EventLoop loop;
  IdleTimer timer;
  CameraExtensionProviderSource provider;
  std::unique_ptr<SinkServer> server;
};

// What the application makes of a reply, as SinkClient reads one.
void readAnswers(int fd) {
  std::byte buffer[wire::maxMessageBytes];
  for (int i = 0; i < 32; ++i) {
    platform::ReceivedMessage m = platform::receiveMessage(fd, buffer);
    if (m.status != platform::ReceivedMessage::Status::message) {
      return;
    }
    const std::span<const std::byte> bytes(buffer, m.size);
    (void)wire::decode<wire::BoundMessage>(bytes);
    (void)wire::decode<wire::RefusedMessage>(bytes);
    (void)wire::decode<wire::ReleaseMessage>(bytes);
  }
}

void toDaemon(Daemon& daemon, const std::vector<Record>& input) {
  platform::ScopedFd connection;
  for (const Record& r : input) {
    if (r.flags & 0x80) {
      continue;
    }
    if (!connection || (r.flags & 0x01)) {
      connection = platform::connectSeqpacket(daemon.directory / "sink.sock");
    }
    // The same slot memory every time (each send gives the daemon new
    // descriptors of it): the pages a frame reads are made once in the run,
    // not once per input.
    static const platform::ScopedFd slots[] = {slot(wire::frameBytes), slot(wire::frameBytes), slot(4096)};
    std::vector<int> fds;
    if (r.flags & 0x02) {
      fds = {slots[0].get(), slots[1].get()};
    }
    if (r.flags & 0x04) {
      fds.push_back(slots[2].get());
    }
    platform::sendMessage(connection.get(), r.bytes, fds);
    daemon.settle();
    readAnswers(connection.get());
  }
  connection = {};
  daemon.settle();
}

// A daemon that answers a binding with the input's answer records, then
// whatever the client sends with nothing. One thread and one listener serve
// the whole run: a thread made per input cost more than the input.
class FakeDaemon {
public:
  explicit FakeDaemon(std::filesystem::path path)
      : path_(std::move(path)), listener_(platform::listenSeqpacket(path_)), thread_([this] { serve(); }) {}
  ~FakeDaemon() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  // Has the client bind to the daemon that answers with `input`'s answers.
  void run(const std::vector<Record>& input) {
    {
      std::lock_guard lock(mutex_);
      input_ = &input;
    }
    changed_.notify_all();
    bindClient();
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return input_ == nullptr; });
  }

private:
  void bindClient() {
    // The answers are what is read here, not the slots: no frame is written,
    // so their pages are never made.
    SinkClient client(platform::Clock::system(), SinkClient::FirstSlot::onFirstUse);
    try {
      client.bind(path_, 1000);
      client.slotsInFlight();
      if (client.frameToWrite()) {
        client.enqueueWritten(1);
      }
      client.waitForFreeSlot(0);
      client.connectionLost();
    } catch (const platform::IpcError&) {
    }
    client.unbind();
  }

  void serve() {
    for (;;) {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || input_ != nullptr; });
      if (stopping_) {
        return;
      }
      const std::vector<Record>& input = *input_;
      lock.unlock();
      answer(input);
      lock.lock();
      input_ = nullptr;
      lock.unlock();
      changed_.notify_all();
    }
  }

  void answer(const std::vector<Record>& input) {
    if (!platform::waitReadable(listener_.get(), 1000)) {
      return;
    }
    platform::ScopedFd peer = platform::acceptSeqpacket(listener_.get());
    if (!peer || !platform::waitReadable(peer.get(), 1000)) {
      return;
    }
    readAnswers(peer.get()); // the binding
    for (const Record& r : input) {
      if (r.flags & 0x80) {
        platform::sendMessage(peer.get(), r.bytes);
      }
    }
    platform::waitReadable(peer.get(), 200); // until the client has read them and hangs up
  }

  const std::filesystem::path path_;
  const platform::ScopedFd listener_;
  std::mutex mutex_;
  std::condition_variable changed_;
  const std::vector<Record>* input_ = nullptr;
  bool stopping_ = false;
  std::thread thread_; // last: serves only once everything above exists
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Daemon daemon;
  const std::vector<Record> input = records(data, size);
  toDaemon(daemon, input);
  for (const Record& r : input) {
    if (r.flags & 0x80) {
      static FakeDaemon fake(daemon.directory / "answers.sock");
      fake.run(input);
      break;
    }
  }
  return 0;
}
