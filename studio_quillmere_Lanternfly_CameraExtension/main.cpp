// lanternfly-camd: the per-user virtual camera daemon.
//
//   lanternfly-camd [--publishers=tap,v4l2,pipewire] [--version]

#include <csignal>
#include <cstdio>
#include <sstream>
#include <string>
#include <string_view>

#include "platform/ipc/IpcError.h"
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraDaemon.h"

namespace {

constexpr int exitUsage = 2;
constexpr int exitAlreadyRunning = 3;
constexpr int exitSetupFailed = 1;

} // namespace

int main(int argc, char** argv) {
  lanternfly::CameraDaemonOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--version") {
      std::printf("%s\n", LF_CAMD_BUNDLE_VERSION);
      return 0;
    }
    if (arg.starts_with("--publishers=")) {
      // Clears whatever the options held, so the list replaces it and a repeated option replaces
      // the earlier one. An empty list leaves no names, and "tap,,v4l2" gives tap and v4l2 because
      // empty names are dropped. Names are passed on unchecked.
      options.publishers.clear();
      std::stringstream list(std::string(arg.substr(13)));
      for (std::string name; std::getline(list, name, ',');) {
        if (!name.empty()) {
          options.publishers.insert(name);
        }
      }
      continue;
    }
    // Arguments are handled in order, so an unknown one ends the run here even when --version
    // follows it.
    std::fprintf(stderr, "usage: lanternfly-camd [--publishers=tap,v4l2,pipewire] [--version]\n");
    return exitUsage;
  }
  // Every send uses MSG_NOSIGNAL; this also covers writes inside libraries.
  std::signal(SIGPIPE, SIG_IGN);
  // Construction and the run share this try, so an IpcError from either exits with 1, while
  // AlreadyRunning has its own code, 3.
  try {
    lanternfly::CameraDaemon daemon(options);
    daemon.run();
  } catch (const lanternfly::InstanceLock::AlreadyRunning& e) {
    std::fprintf(stderr, "lanternfly-camd: %s\n", e.what());
    return exitAlreadyRunning;
  } catch (const lanternfly::platform::IpcError& e) {
    std::fprintf(stderr, "lanternfly-camd: %s\n", e.what());
    return exitSetupFailed;
  }
  return 0;
}
