/*
 * Runs an X server as a child process for as long as one object lives. start() spawns it with the
 * writing end of a pipe, waits for the display number to arrive there and hands out the object,
 * whose display() is what clients connect to. The destructor ends the process and reaps it, so
 * clients should be gone before the object is. A failed start gives null and leaves no server
 * running.
 */
#pragma once
// A private X server for one test: Xvfb on a free display number (it picks
// one and reports it through -displayfd), no TCP listener, stopped by pid.
// Header-only so any test folder can use it.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

extern char** environ;

namespace lanternfly::testing {

class XvfbServer final {
public:
  // Nothing when Xvfb is not installed or does not come up within 10 s.
  static std::unique_ptr<XvfbServer> start(const std::string& screen = "1280x800x24") {
    if (access("/usr/bin/Xvfb", X_OK) != 0) {
      return nullptr;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
      return nullptr;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both pipe ends are close-on-exec, but the copy that dup2 makes at descriptor 3 is not, so
    // the server inherits just the end named by -displayfd 3.
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-screen", "0", screen.c_str(),
                          "+extension", "Composite", "+extension", "DAMAGE", "+extension", "RANDR",
                          "-noreset", nullptr};
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/usr/bin/Xvfb", &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With the parent's copy closed, a server that dies early leaves the pipe without a writer,
    // and the read below sees the end at once instead of waiting out the 10 s.
    close(fds[1]);
    if (rc != 0) {
      close(fds[0]);
      return nullptr;
    }
    std::unique_ptr<XvfbServer> server(new XvfbServer(pid));
    std::string number;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) {
        continue;
      }
      char buf[16];
      const ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) {
        break;
      }
      number.append(buf, static_cast<size_t>(n));
      // The number may arrive in pieces, so it counts as complete only with its newline: "1" could
      // still become "12".
      if (number.find('\n') != std::string::npos) {
        break;
      }
    }
    close(fds[0]);
    if (number.empty() || number.find('\n') == std::string::npos) {
      return nullptr; // the destructor stops it
    }
    server->display_ = ":" + number.substr(0, number.find('\n'));
    return server;
  }

  ~XvfbServer() {
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The server gets 5 s to leave after SIGTERM, checked every 5 ms. After that it is killed and
    // reaped with a blocking wait, so no zombie stays behind.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  const std::string& display() const { return display_; }
  pid_t pid() const { return pid_; }

private:
  explicit XvfbServer(pid_t pid) : pid_(pid) {}
  const pid_t pid_;
  std::string display_;
};

} // namespace lanternfly::testing
