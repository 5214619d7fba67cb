/*
 * Settles at construction where the executable lives, then carries out the move on request.
 * relocate() publishes the moving state, copies on the worker queue and posts the outcome to the
 * main executor, where launchRelocatedApp() starts the copy and schedules the exit, or the status
 * becomes failed.
 */
#include "Lanternfly/Onboarding/InstallLocationProbe.h"

#include "Lanternfly/Onboarding/InstallTreeCopier.h"
#include "platform/Log.h"

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

const platform::Logger& installLocationLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "InstallLocation");
  return logger;
}

} // namespace

std::string InstallLocationProbe::buildTreeExplanation(const fs::path& buildTree) {
  return "This Lanternfly runs from the build folder \u201c" + buildTree.string() +
         "\u201d, which holds no installed copy to move. Install it first (make run, or cmake --install \u201c" +
         buildTree.string() + "\u201d --prefix ~/.local), then open ~/.local/bin/lanternfly.";
}

namespace {

// Links are resolved before climbing two folders, so a linked executable leads to the tree that
// really holds it.
fs::path resolvedTree(const fs::path& executable) {
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(executable, ec);
  return installTreeOf(ec ? executable : resolved);
}

} // namespace

// The initializers read roots_, not the moved-from parameter; this relies on roots_ being declared
// before the members computed from it.
InstallLocationProbe::InstallLocationProbe(InstallRoots roots, platform::MainExecutor& main,
                                           InstallHandoff& handoff)
    : roots_(std::move(roots)), main_(main), handoff_(handoff), location_(classifyInstallLocation(roots_)),
      sourceTree_(resolvedTree(roots_.executable)), buildTree_(buildTreeOf(roots_.executable)), self_(std::make_shared<InstallLocationProbe*>(this)),
      relocation_(RelocationStatus::idle()) {}

InstallLocationProbe::~InstallLocationProbe() { worker_.shutdown(); }

std::optional<fs::path> InstallLocationProbe::buildTreeOf(const fs::path& executable) {
  std::error_code ec;
  fs::path folder = fs::weakly_canonical(executable, ec).parent_path();
  if (ec) {
    folder = executable.parent_path();
  }
  // Looks in at most four folders: for /b/app/bin/lanternfly these are /b/app/bin, /b/app, /b and
  // /.
  for (int level = 0; level < 4 && !folder.empty(); ++level) {
    if (fs::is_regular_file(folder / "CMakeCache.txt", ec)) {
      return folder;
    }
    if (folder == folder.parent_path()) {
      break;
    }
    folder = folder.parent_path();
  }
  return std::nullopt;
}

void InstallLocationProbe::relocate() {
  if (relocation_.get().isBusy()) {
    return;
  }
  // A failed status is not busy, so the user may ask again and gets the same explanation.
  if (buildTree_) {
    relocation_.set(RelocationStatus::failed(buildTreeExplanation(*buildTree_)));
    return;
  }
  relocation_.set(RelocationStatus::moving());
  fs::path source = sourceTree_;
  fs::path destination = roots_.userPrefix;
  fs::path executable = destination / "bin" / roots_.executable.filename();
  // The weak pointer is locked on the main executor, the thread that also destroys the probe, so
  // the probe cannot vanish between the check and the use.
  std::weak_ptr<InstallLocationProbe*> weak = self_;
  platform::MainExecutor& main = main_;
  worker_.async([source, destination, executable, weak, &main] {
    std::optional<std::string> error;
    if (destination.empty()) {
      error = "There is no home folder to install into.";
    } else {
      error = InstallTreeCopier::copy(source, destination);
    }
    if (!error) {
      installLocationLog().info("Copied bundle to {}", destination.string());
      main.post([weak, executable] {
        if (auto self = weak.lock()) {
          (*self)->launchRelocatedApp(executable);
        }
      });
      return;
    }
    installLocationLog().error("Relocation failed: {}", *error);
    main.post([weak, text = *error] {
      if (auto self = weak.lock()) {
        (*self)->relocation_.set(RelocationStatus::failed(text));
      }
    });
  });
}

void InstallLocationProbe::launchRelocatedApp(const fs::path& executable) {
  // Relaunching counts as busy, so after a successful launch further relocate() calls are ignored
  // until the exit.
  relocation_.set(RelocationStatus::relaunching());
  if (auto error = handoff_.launch(executable)) {
    // Leaving now would close the only running copy and start none: stay,
    // and say so where the move was asked for.
    installLocationLog().error("Failed to launch relocated app: {}", *error);
    relocation_.set(RelocationStatus::failed("Couldn't open the moved copy: " + *error));
    return;
  }
  // Captures the handoff and not the probe, so the exit goes ahead even if the probe is destroyed
  // during the delay. The handoff must outlive that delay.
  InstallHandoff& handoff = handoff_;
  main_.postAfter(kTerminateDelay, [&handoff] { handoff.terminate(); });
}

void InstallLocationProbe::revealInFinder() {
  handoff_.revealItem(sourceTree_);
  handoff_.openFolder(roots_.userPrefix);
}

void InstallLocationProbe::waitForWorker() {
  // The queue is serial, so an empty synchronous task returns after the earlier ones. Results they
  // posted to the main executor may still be pending.
  worker_.sync([] {});
}

} // namespace lanternfly
