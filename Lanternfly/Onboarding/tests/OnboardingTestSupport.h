/*
 * Provides a throwaway folder, whole-file reading and writing, a filtered view of new log
 * messages, and fakes that replace camera, mount watching and ejecting. The fakes keep calls or
 * callbacks for the test, which decides when an access answer or a mount change arrives. The
 * ejector guards its record with a mutex, because it is written on the worker while the test may
 * read it.
 */
#pragma once
// Fakes and helpers shared by the onboarding tests.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Lanternfly/Onboarding/VolumeServices.h"
#include "platform/Log.h"
#include "platform/camera/CameraBackend.h"

namespace lanternfly::testing {

namespace fs = std::filesystem;

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "lf-onboarding-XXXXXX").string();
    // mkdtemp overwrites the XXXXXX in place, hence the mutable string. The path is made canonical
    // so that it equals the resolved paths the tests compare with, even if the temporary folder is
    // reached through a link.
    path = fs::canonical(::mkdtemp(pattern.data()));
  }
  // Uses the error_code overloads because a destructor must not throw; access to the folder is
  // restored first in case a test took it away.
  ~TempDir() {
    std::error_code ec;
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path, ec);
  }
};

// Missing parent folders are made and old content is replaced. The stream is a temporary, so the
// file is closed when the statement ends and can be read straight after.
inline void writeFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p) << text;
}

inline std::string readFile(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Messages logged under one category of the application's subsystem since
// the watch was made (the tests of one executable share the process's log;
// they write far fewer entries than the log keeps).
class LogWatch {
public:
  // start_ is the number of entries now, and lines() begins at that index, so create the watch
  // before the object whose messages are wanted.
  explicit LogWatch(std::string category)
      : category_(std::move(category)), start_(platform::Log::recentEntries(platform::Log::ringCapacity).size()) {}
  std::vector<std::string> lines() const {
    auto entries = platform::Log::recentEntries(platform::Log::ringCapacity);
    std::vector<std::string> out;
    for (size_t i = start_; i < entries.size(); ++i) {
      const auto& e = entries[i];
      if (e.subsystem == "studio.quillmere.Lanternfly" && e.category == category_) out.push_back(e.message);
    }
    return out;
  }

private:
  const std::string category_;
  const size_t start_;
};

class FakeCameraBackend final : public platform::CameraBackend {
public:
  platform::CameraAuthorization status = platform::CameraAuthorization::notDetermined;
  platform::CameraDenial denial = platform::CameraDenial::unknown;
  std::vector<std::function<void(bool)>> pendingRequests;

  // What devices() lists (one ordinary camera unless a test says otherwise).
  std::vector<platform::CameraDevice> listed = {platform::CameraDevice{.uniqueID = "usb-1", .localizedName = "Camera"}};

  std::vector<platform::CameraDevice> devices() override { return listed; }
  platform::CameraAuthorization authorizationStatus() override { return status; }
  platform::CameraDenial denialReason() override { return denial; }
  void requestAccess(std::function<void(bool)> done) override { pendingRequests.push_back(std::move(done)); }
  std::unique_ptr<platform::CameraStream> open(const platform::CameraDevice&, std::string& error) override {
    error = "fake";
    return nullptr;
  }
  platform::Subscription observeDevices(DeviceEventHandler) override { return {}; }
};

class FakeMountWatcher final : public MountWatcher {
public:
  std::function<void()> changed;
  platform::Subscription watch(std::function<void()> callback) override {
    changed = std::move(callback);
    // The cancel action points at this watcher, so the watcher must outlive the subscription.
    return platform::Subscription([this] { changed = nullptr; });
  }
};

// Ejects by running a callback on the worker thread; records each device.
class FakeEjector final : public VolumeEjector {
public:
  std::function<std::optional<std::string>(const std::string&)> behaviour = [](const std::string&) {
    return std::optional<std::string>();
  };
  std::optional<std::string> eject(const std::string& device) override {
    {
      // The lock ends before behaviour runs, so a blocked behaviour does not block ejected(). The
      // device is recorded first and counts even if the eject fails.
      std::lock_guard lock(mutex);
      devices.push_back(device);
    }
    return behaviour(device);
  }
  std::vector<std::string> ejected() {
    std::lock_guard lock(mutex);
    return devices;
  }

private:
  std::mutex mutex;
  std::vector<std::string> devices;
};

} // namespace lanternfly::testing
