// lanternfly-camera-setup: the one privileged step of the virtual camera,
// run as root through pkexec. It does only these fixed things:
//
//   lanternfly-camera-setup load     configure v4l2loopback with our device
//                                    (and at boot), then (re)load the module
//   lanternfly-camera-setup unload   unload the module, remove our configuration
//
// It takes no other argument, reads no environment and runs modprobe by its
// absolute path. Exit status: 0 done; 1 failed; 2 usage; 3 the module is not
// installed (package v4l2loopback-dkms); 4 Secure Boot rejected the module's
// key (enrolment completes at the next boot); 5 the module is in use.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int exitDone = 0;
constexpr int exitFailed = 1;
constexpr int exitUsage = 2;
constexpr int exitModuleMissing = 3;
constexpr int exitSecureBoot = 4;
constexpr int exitInUse = 5;

constexpr const char* modprobeConf = "/etc/modprobe.d/lanternfly.conf";
constexpr const char* modulesLoadConf = "/etc/modules-load.d/lanternfly.conf";
constexpr const char* moduleOptions = "options v4l2loopback devices=1 exclusive_caps=1 card_label=Lanternfly\n";
constexpr const char* moduleName = "v4l2loopback";

const char* modprobePath() {
  for (const char* path : {"/usr/sbin/modprobe", "/sbin/modprobe"}) {
    if (::access(path, X_OK) == 0) {
      return path;
    }
  }
  return nullptr;
}

struct Run {
  int status = -1;
  std::string output;
};

// Runs modprobe with `args` in an empty environment, collecting its output.
Run modprobe(std::initializer_list<const char*> args) {
  Run run;
  const char* program = modprobePath();
  if (!program) {
    run.output = "modprobe not found";
    return run;
  }
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, fds[1], STDERR_FILENO);
  const char* argv[8] = {program};
  size_t n = 1;
  for (const char* a : args) {
    argv[n++] = a;
  }
  argv[n] = nullptr;
  char* env[] = {const_cast<char*>("PATH=/usr/sbin:/usr/bin:/sbin:/bin"), nullptr};
  pid_t pid = -1;
  const int error = ::posix_spawn(&pid, program, &actions, nullptr, const_cast<char**>(argv), env);
  posix_spawn_file_actions_destroy(&actions);
  ::close(fds[1]);
  if (error == 0) {
    char buffer[1024];
    ssize_t got;
    while ((got = ::read(fds[0], buffer, sizeof buffer)) > 0 || (got < 0 && errno == EINTR)) {
      if (got > 0) {
        run.output.append(buffer, static_cast<size_t>(got));
      }
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  ::close(fds[0]);
  return run;
}

bool writeFile(const char* path, const char* text) {
  const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "lanternfly-camera-setup: cannot write %s: %s\n", path, std::strerror(errno));
    return false;
  }
  const size_t length = std::strlen(text);
  const bool ok = ::write(fd, text, length) == static_cast<ssize_t>(length) && ::fchmod(fd, 0644) == 0;
  ::close(fd);
  return ok;
}

bool moduleLoaded() {
  struct stat st {};
  return ::stat("/sys/module/v4l2loopback", &st) == 0;
}

int classify(const Run& run) {
  if (run.output.find("Key was rejected by service") != std::string::npos) {
    return exitSecureBoot;
  }
  if (run.output.find("not found") != std::string::npos) {
    return exitModuleMissing;
  }
  if (run.output.find("in use") != std::string::npos) {
    return exitInUse;
  }
  return exitFailed;
}

int load() {
  if (!writeFile(modprobeConf, moduleOptions) || !writeFile(modulesLoadConf, "v4l2loopback\n")) {
    return exitFailed;
  }
  // Options are fixed at load time: a module loaded without our device must
  // be reloaded, which works only while no program uses it.
  if (moduleLoaded()) {
    const Run removal = modprobe({"-r", moduleName});
    if (removal.status != 0) {
      std::fprintf(stderr, "lanternfly-camera-setup: %s", removal.output.c_str());
      return exitInUse;
    }
  }
  const Run run = modprobe({moduleName});
  if (run.status != 0) {
    std::fprintf(stderr, "lanternfly-camera-setup: %s", run.output.c_str());
    return classify(run);
  }
  return exitDone;
}

int unload() {
  if (moduleLoaded()) {
    const Run run = modprobe({"-r", moduleName});
    if (run.status != 0) {
      std::fprintf(stderr, "lanternfly-camera-setup: %s", run.output.c_str());
      return classify(run);
    }
  }
  for (const char* path : {modprobeConf, modulesLoadConf}) {
    if (::unlink(path) != 0 && errno != ENOENT) {
      std::fprintf(stderr, "lanternfly-camera-setup: cannot remove %s: %s\n", path, std::strerror(errno));
      return exitFailed;
    }
  }
  return exitDone;
}

} // namespace

int main(int argc, char** argv) {
  const std::string_view action = argc == 2 ? argv[1] : "";
  if (action != "load" && action != "unload") {
    std::fprintf(stderr, "usage: lanternfly-camera-setup load|unload\n");
    return exitUsage;
  }
  if (::geteuid() != 0) {
    std::fprintf(stderr, "lanternfly-camera-setup: must run as root (through pkexec)\n");
    return exitFailed;
  }
  ::umask(022);
  return action == "load" ? load() : unload();
}
