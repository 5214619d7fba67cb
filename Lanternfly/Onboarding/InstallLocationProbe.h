#pragma once
// Finds out once, at start-up, where the running application is installed,
// and offers the one repair it makes itself: copying its install tree into
// the user's prefix (~/.local), starting that copy and leaving. It also
// offers the manual way: the file manager showing the running copy and the
// destination folder.
//
// Main thread only, apart from the copy, which runs on the probe's own worker
// queue and sees nothing of the probe but copies of the two paths; it comes
// back through the main executor and does nothing once the probe is gone.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Lanternfly/Onboarding/InstallLocation.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Observable.h"

namespace lanternfly {

// How the probe hands over to the moved copy and shows folders; the shell
// gives the real one (relaunch, file manager), tests a fake.
class InstallHandoff {
public:
  virtual ~InstallHandoff() = default;
  // Starts a new instance from `executable`. Returns the reason when it
  // could not be started.
  virtual std::optional<std::string> launch(const std::filesystem::path& executable) = 0;
  // Leaves through the application's ordinary quit path.
  virtual void terminate() = 0;
  // Shows `item` selected in the file manager; opens `folder` in it.
  virtual void revealItem(const std::filesystem::path& item) = 0;
  virtual void openFolder(const std::filesystem::path& folder) = 0;
};

struct RelocationStatus {
  enum class Kind { idle, moving, relaunching, failed };
  Kind kind = Kind::idle;
  std::string message; // failed only

  static RelocationStatus idle() { return {Kind::idle, {}}; }
  static RelocationStatus moving() { return {Kind::moving, {}}; }
  static RelocationStatus relaunching() { return {Kind::relaunching, {}}; }
  static RelocationStatus failed(std::string text) { return {Kind::failed, std::move(text)}; }
  bool isBusy() const { return kind == Kind::moving || kind == Kind::relaunching; }
  bool operator==(const RelocationStatus&) const = default;
};

class InstallLocationProbe final {
public:
  // How long the running instance stays after the new one was started.
  static constexpr std::chrono::milliseconds kTerminateDelay{400};

  InstallLocationProbe(InstallRoots roots, platform::MainExecutor& main, InstallHandoff& handoff);
  ~InstallLocationProbe();
  InstallLocationProbe(const InstallLocationProbe&) = delete;
  InstallLocationProbe& operator=(const InstallLocationProbe&) = delete;

  // Fixed at construction.
  const InstallLocation& location() const { return location_; }
  RelocationStatus relocation() const { return relocation_.get(); }
  platform::Observable<RelocationStatus>& relocationObservable() { return relocation_; }

  // The running install tree and where relocate() puts it.
  const std::filesystem::path& sourceTree() const { return sourceTree_; }
  // The CMake build folder the executable runs from (one holding
  // CMakeCache.txt a few levels above it), if it runs from one: a build
  // holds no install set to copy, so it has to be installed first.
  const std::optional<std::filesystem::path>& buildTree() const { return buildTree_; }
  static std::optional<std::filesystem::path> buildTreeOf(const std::filesystem::path& executable);
  // What the user reads instead of a move from a build folder.
  static std::string buildTreeExplanation(const std::filesystem::path& buildTree);
  const std::filesystem::path& destination() const { return roots_.userPrefix; }

  // Starts the move (ignored while moving or relaunching); returns at once.
  void relocate();
  void revealInFinder();

  // Waits until the worker has finished what it was given (tests).
  void waitForWorker();

private:
  void launchRelocatedApp(const std::filesystem::path& executable);

  const InstallRoots roots_;
  platform::MainExecutor& main_;
  InstallHandoff& handoff_;
  const InstallLocation location_;
  const std::filesystem::path sourceTree_;
  const std::optional<std::filesystem::path> buildTree_;
  const std::shared_ptr<InstallLocationProbe*> self_;
  platform::Observable<RelocationStatus> relocation_;
  platform::SerialQueue worker_{"studio.quillmere.Lanternfly.Relocation"};
};

} // namespace lanternfly
