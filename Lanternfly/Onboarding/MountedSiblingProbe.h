#pragma once
// Finds other copies of the application's install tree at the top level of
// mounted removable volumes (a stick still mounted after installing from it)
// and ejects them on request. The setup sheet lists every volume it holds.
// The list stays current by itself: a rescan when created, whenever mounts
// change, and after each eject.
//
// Main thread only; the blocking eject runs on the probe's worker queue,
// touches none of its fields, and comes back through the main executor (and
// not at all once the probe is gone).

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Lanternfly/Onboarding/InstallLocation.h"
#include "Lanternfly/Onboarding/VolumeServices.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

struct Sibling {
  std::filesystem::path volume; // the volume's mount point
  std::string device;           // what the mount table says is mounted there

  std::string volumeName() const { return volume.filename().string(); }
  // A sibling is its volume.
  bool operator==(const Sibling& other) const { return volume == other.volume; }
};

class MountedSiblingProbe final {
public:
  // The folder that holds a copy at a volume's top level, and the file that
  // makes it one.
  static constexpr const char* kTreeName = "Lanternfly";
  static constexpr const char* kExecutable = "bin/lanternfly";

  struct Places {
    std::filesystem::path selfTree;                  // the running install tree
    std::vector<std::filesystem::path> volumeRoots;  // /media/$USER, /run/media/$USER, /mnt
    std::filesystem::path mountInfo = "/proc/self/mountinfo";

    // The running tree and the volume roots of `roots`.
    static Places of(const InstallRoots& roots);
  };

  MountedSiblingProbe(Places places, platform::MainExecutor& main, MountWatcher& watcher, VolumeEjector& ejector);
  ~MountedSiblingProbe();
  MountedSiblingProbe(const MountedSiblingProbe&) = delete;
  MountedSiblingProbe& operator=(const MountedSiblingProbe&) = delete;

  // Sorted by volume name; observable.
  std::vector<Sibling> siblings() const { return siblings_.get(); }
  platform::Observable<std::vector<Sibling>>& siblingsObservable() { return siblings_; }

  void rescan();
  // Ejects the listed volume `sibling` names; ignored when it is not listed
  // or an eject of it is already running.
  void eject(const Sibling& sibling);
  bool isEjecting(const Sibling& sibling) const { return ejecting_.count(sibling.volume) != 0; }

  // Waits until the worker has finished what it was given (tests).
  void waitForWorker();

private:
  void publish(std::vector<Sibling> list);

  const Places places_;
  platform::MainExecutor& main_;
  VolumeEjector& ejector_;
  const std::shared_ptr<MountedSiblingProbe*> self_;
  platform::Observable<std::vector<Sibling>> siblings_;
  std::set<std::filesystem::path> ejecting_;
  platform::SerialQueue worker_{"studio.quillmere.Lanternfly.MountedSiblings"};
  platform::Subscription watch_;
};

} // namespace lanternfly
