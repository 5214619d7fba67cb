#pragma once
// Processes that connect to one of the daemon's sockets as fast as they can,
// for the storm test and the storm benchmark.

#include <atomic>
#include <cstdint>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <new>
#include <vector>

#include <sched.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lanternfly::test {

// Processes that connect to a socket as fast as they can, each a single
// thread in a loop (forked: only system calls run in them), until the
// object goes. Their successful connects are counted in shared memory.
class ConnectStorm {
public:
  ConnectStorm(const std::filesystem::path& socket, int processes) {
    attempts_ = static_cast<std::atomic<uint64_t>*>(
        ::mmap(nullptr, sizeof(std::atomic<uint64_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
    new (attempts_) std::atomic<uint64_t>(0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socket.c_str(), sizeof addr.sun_path - 1);
    for (int i = 0; i < processes; ++i) {
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        for (;;) {
          const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
          if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0) {
            attempts_->fetch_add(1, std::memory_order_relaxed);
          } else {
            ::sched_yield(); // the backlog is full for a moment
          }
          ::close(fd);
        }
      }
      pids_.push_back(pid);
    }
  }
  ~ConnectStorm() {
    stop();
    ::munmap(attempts_, sizeof(std::atomic<uint64_t>));
  }
  void stop() {
    for (pid_t pid : pids_) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
    pids_.clear();
  }
  uint64_t attempts() const { return attempts_->load(); }

private:
  std::atomic<uint64_t>* attempts_ = nullptr;
  std::vector<pid_t> pids_;
};

} // namespace lanternfly::test
