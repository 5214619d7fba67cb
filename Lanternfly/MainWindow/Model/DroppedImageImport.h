#pragma once
// Image bytes dropped on the main view (an image dragged out of a web page,
// say) become a file the slide loaders can open: "lanternfly-drop-<UUID>.<ext>"
// with the extension the bytes' first bytes name ("png" when they name none),
// mode 0600, created exclusively and never through a symbolic link, in a
// private directory of this user (0700, owned by us, not a link) under
// $XDG_RUNTIME_DIR/lanternfly, or under $XDG_CACHE_HOME/Lanternfly where
// there is no runtime directory. Files left by an earlier run are removed
// when the import is made and when it goes away. More than maxBytes is
// refused like a failed write.
//
// Thread contract: made, used and destroyed on the main thread; files are
// written on a worker queue of the import's own and answers come on the
// MainExecutor. Destruction finishes the writes already asked for (their
// answers may still arrive: callers guard their completions).

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/SerialQueue.h"

namespace lanternfly {

class DroppedImageImport final {
public:
  static constexpr size_t maxBytes = size_t{256} << 20;
  static constexpr std::string_view filePrefix = "lanternfly-drop-";

  struct Result {
    std::optional<std::filesystem::path> file; // the written file
    std::string error;                          // why not, when there is no file
  };
  using Completion = std::function<void(Result)>;

  // `directory` holds the files (see defaultDirectory()).
  DroppedImageImport(std::filesystem::path directory, platform::MainExecutor& main);
  ~DroppedImageImport();
  DroppedImageImport(const DroppedImageImport&) = delete;
  DroppedImageImport& operator=(const DroppedImageImport&) = delete;

  // Writes `bytes` to a new file on the worker; `done` runs on the main
  // executor with the file or the reason it could not be written.
  void importBytes(std::string bytes, Completion done);

  const std::filesystem::path& directory() const { return directory_; }

  // $XDG_RUNTIME_DIR/lanternfly/drops, else $XDG_CACHE_HOME/Lanternfly/drops
  // (~/.cache when XDG_CACHE_HOME is unset); relative settings are ignored.
  static std::filesystem::path defaultDirectory();

  // The steps, synchronous (any thread). write() makes the directory when
  // missing (0700) and refuses one that is not a private directory of ours.
  static Result write(const std::filesystem::path& directory, std::string_view bytes, size_t cap = maxBytes);
  // Removes the files this import names in `directory`; leaves anything
  // else, and a directory that is not ours, alone.
  static void removeLeftovers(const std::filesystem::path& directory);

private:
  const std::filesystem::path directory_;
  platform::MainExecutor& main_;
  platform::SerialQueue worker_{"lanternfly.drop-import"};
};

} // namespace lanternfly
