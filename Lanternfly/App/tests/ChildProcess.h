#pragma once
// A child process for the system tests and benchmarks that run the installed
// programs: spawned with an explicit environment, its output collected
// without blocking, ended on destruction.

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace lanternfly::testing {

// A child process with its stderr (and optionally stdout) in a pipe this side
// reads. Ending it: SIGTERM, then SIGKILL after five seconds.
class ChildProcess {
public:
  ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool captureStdout = false) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 2);
    if (captureStdout) {
      posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    }
    std::vector<char*> args, envp;
    for (const auto& a : argv) {
      args.push_back(const_cast<char*>(a.c_str()));
    }
    args.push_back(nullptr);
    for (const auto& e : env) {
      envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    if (posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
  }
  ~ChildProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGTERM);
      if (!wait(std::chrono::seconds(5))) {
        ::kill(pid_, SIGKILL);
        wait(std::chrono::seconds(5));
      }
    }
    if (out_ >= 0) {
      ::close(out_);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  pid_t pid() const { return pid_; }

  // Reads what the child wrote, waiting up to `timeout` for `text` to appear
  // at or after offset `from` of the output.
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (output_.find(text, from) == std::string::npos) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
      if (left <= 0) {
        return false;
      }
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(std::min<long>(left, 100))) > 0 && !readSome()) {
        return output_.find(text, from) != std::string::npos;
      }
    }
    return true;
  }
  // The exit status, or nothing when the child is still running after `timeout`.
  std::optional<int> wait(std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!status_) {
      int status = 0;
      const pid_t r = ::waitpid(pid_, &status, WNOHANG);
      if (r == pid_) {
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= end) {
        return std::nullopt;
      }
      readSome();
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    while (readSome()) {
    }
    return status_;
  }
  const std::string& output() const { return output_; }

private:
  // False at the end of the stream (or when nothing is there now).
  bool readSome() {
    char buffer[4096];
    const ssize_t n = ::read(out_, buffer, sizeof buffer);
    if (n > 0) {
      output_.append(buffer, static_cast<size_t>(n));
      return true;
    }
    return false;
  }

  pid_t pid_ = -1;
  int out_ = -1;
  std::string output_;
  std::optional<int> status_;
};

// Starts Xvfb with `env` on a display it picks itself (-displayfd) into
// `xvfb`, its screen `screen` (WxHxDepth); returns ":N", or an empty string
// when it names none within 20 s.
inline std::string startXvfb(std::unique_ptr<ChildProcess>& xvfb, const std::vector<std::string>& env,
                             const std::string& screen = "1600x1200x24") {
  int fds[2];
  if (::pipe(fds) != 0) {
    return {};
  }
  xvfb = std::make_unique<ChildProcess>(
      std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]), "-screen", "0", screen,
                               "-nolisten", "tcp"},
      env);
  ::close(fds[1]);
  std::string number;
  pollfd p{fds[0], POLLIN, 0};
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < end && number.find('\n') == std::string::npos) {
    if (::poll(&p, 1, 100) > 0) {
      char c;
      if (::read(fds[0], &c, 1) != 1) {
        break;
      }
      number.push_back(c);
    }
  }
  ::close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) {
    number.pop_back();
  }
  return number.empty() ? std::string() : ":" + number;
}

} // namespace lanternfly::testing
