/*
 * Builds the list of volumes holding another install tree and ejects one on request. rescan()
 * reads the mount table, keeps mount points directly below a volume root, drops those without the
 * executable and the running copy, and hands the rest to publish(), which stores and logs them
 * only when they differ. eject() runs on the worker queue and posts its end to the main executor,
 * where the volume is released and the list rebuilt. Queued callbacks reach the probe through a
 * weak pointer to self_, which expires with it.
 */
#include "Lanternfly/Onboarding/MountedSiblingProbe.h"

#include <algorithm>
#include <map>

#include "Lanternfly/Onboarding/MountTable.h"
#include "platform/Log.h"

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

const platform::Logger& siblingProbeLog() {
  static const auto& logger = platform::Log::get("studio.quillmere.Lanternfly", "MountedSiblings");
  return logger;
}

// A path that cannot be resolved, for example because it does not exist, is compared by its
// normalized spelling instead of failing the scan.
fs::path canonicalPath(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::canonical(path, ec);
  return ec ? path.lexically_normal() : out;
}

// With root "/mnt", "/mnt/stick" passes and "/mnt/stick/data" does not, its parent being
// "/mnt/stick". The filename check rejects "/mnt/", whose parent is also "/mnt" although it is the
// root itself.
bool isDirectChild(const fs::path& path, const fs::path& root) {
  return !path.filename().empty() && path.parent_path() == root;
}

} // namespace

MountedSiblingProbe::Places MountedSiblingProbe::Places::of(const InstallRoots& roots) {
  return {installTreeOf(canonicalPath(roots.executable)), roots.volumeRoots};
}

MountedSiblingProbe::MountedSiblingProbe(Places places, platform::MainExecutor& main, MountWatcher& watcher,
                                         VolumeEjector& ejector)
    : places_(std::move(places)), main_(main), ejector_(ejector),
      self_(std::make_shared<MountedSiblingProbe*>(this)) {
  // The callbacks capture the executor and this weak pointer but not `this`, so a rescan still
  // queued when the probe is destroyed does nothing.
  std::weak_ptr<MountedSiblingProbe*> weak = self_;
  platform::MainExecutor& mainExecutor = main_;
  watch_ = watcher.watch([weak, &mainExecutor] {
    mainExecutor.post([weak] {
      if (auto self = weak.lock()) {
        (*self)->rescan();
      }
    });
  });
  rescan();
}

MountedSiblingProbe::~MountedSiblingProbe() {
  watch_.cancel();
  worker_.shutdown();
}

void MountedSiblingProbe::rescan() {
  fs::path self = canonicalPath(places_.selfTree);
  std::vector<fs::path> roots;
  for (const fs::path& root : places_.volumeRoots) {
    roots.push_back(root.lexically_normal());
  }
  // A mount point mounted over later hides the earlier mount: the last line wins.
  std::map<fs::path, std::string> volumes;
  for (const MountEntry& entry : readMountInfo(places_.mountInfo)) {
    fs::path point = entry.mountPoint.lexically_normal();
    for (const fs::path& root : roots) {
      if (isDirectChild(point, root)) {
        volumes[point] = entry.source;
      }
    }
  }
  std::vector<Sibling> found;
  for (const auto& [volume, device] : volumes) {
    fs::path candidate = volume / kTreeName;
    std::error_code ec;
    // The error code overload keeps an unreadable volume from throwing; it counts as having no
    // copy.
    if (!fs::is_regular_file(candidate / kExecutable, ec)) {
      continue;
    }
    // Both sides are canonical, so a running tree reached through a symbolic link is still
    // recognized.
    if (canonicalPath(candidate) == self) {
      continue; // the running copy
    }
    found.push_back({volume, device});
  }
  // The map is ordered by full path, which differs from name order once volumes lie under several
  // roots.
  std::sort(found.begin(), found.end(),
            [](const Sibling& a, const Sibling& b) { return a.volumeName() < b.volumeName(); });
  publish(std::move(found));
}

void MountedSiblingProbe::publish(std::vector<Sibling> list) {
  std::vector<Sibling> current = siblings_.get();
  // Compares the device too, since Sibling's == looks at the volume alone and would miss another
  // stick at the same mount point. The size test comes first because std::equal does not check the
  // length of the second range.
  bool differs = current.size() != list.size() ||
                 !std::equal(current.begin(), current.end(), list.begin(),
                             [](const Sibling& a, const Sibling& b) { return a.volume == b.volume && a.device == b.device; });
  if (!differs) {
    return;
  }
  if (list.empty()) {
    siblingProbeLog().info("No mounted Lanternfly.app siblings");
  } else {
    std::string names;
    for (const Sibling& s : list) {
      names += (names.empty() ? "" : ", ") + s.volumeName();
    }
    siblingProbeLog().info("Mounted Lanternfly.app siblings: {}", names);
  }
  siblings_.set(std::move(list));
}

void MountedSiblingProbe::eject(const Sibling& sibling) {
  // Only a volume the mount table listed, by the device mounted there: the
  // request names the volume, never a path or device to act on.
  std::vector<Sibling> listed = siblings_.get();
  // Matches by volume only and goes on with the listed entry, so a device in the caller's copy is
  // ignored. The insert fails when the volume is already in ejecting_, which stops a second eject.
  auto it = std::find(listed.begin(), listed.end(), sibling);
  if (it == listed.end() || !ejecting_.insert(it->volume).second) {
    return;
  }
  Sibling target = *it;
  std::weak_ptr<MountedSiblingProbe*> weak = self_;
  platform::MainExecutor& main = main_;
  VolumeEjector& ejector = ejector_;
  worker_.async([target, weak, &main, &ejector] {
    std::optional<std::string> error;
    // A source such as "tmpfs" ends here with an error and never reaches the ejector.
    if (target.device.rfind("/dev/", 0) != 0) {
      error = "\u201c" + target.device + "\u201d is not a device that can be ejected";
    } else {
      error = ejector.eject(target.device);
    }
    if (error) {
      siblingProbeLog().error("Eject failed for {}: {}", target.volumeName(), *error);
    } else {
      siblingProbeLog().info("Ejected {}", target.volumeName());
    }
    // Runs after a failure as well, so the volume leaves ejecting_ and can be tried again.
    main.post([weak, volume = target.volume] {
      if (auto self = weak.lock()) {
        (*self)->ejecting_.erase(volume);
        (*self)->rescan();
      }
    });
  });
}

void MountedSiblingProbe::waitForWorker() {
  // On a serial queue an empty synchronous task returns only after the earlier ones; the work they
  // posted to the main executor may still be waiting.
  worker_.sync([] {});
}

} // namespace lanternfly
