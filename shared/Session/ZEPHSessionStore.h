#pragma once
// One ZEPH manifest per session, kept as "<session id>.zeph" in
// "$XDG_DATA_HOME/Lanternfly/sessions" (~/.local/share when unset). Writes are
// atomic: a reader never sees half a file, and a failed write leaves the
// previous file untouched. Identifiers that could name anything but a file in
// that directory are refused (StoreError), never turned into a path.
//
// Stateless: every call resolves the directory again; any thread, no lock.
// Failures are thrown as StoreError, nothing is logged.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "document-format/Manifest.h"

namespace lanternfly {

class StoreError final : public std::runtime_error {
public:
  enum class Kind { directoryCreateFailed, writeFailed, readFailed, encodeFailed, decodeFailed };

  // `cause` is the underlying error's text; `path` is empty for encodeFailed.
  StoreError(Kind kind, std::filesystem::path path, std::string cause);
  // The same for a system error, which is kept (`code()`), its text the cause.
  StoreError(Kind kind, std::filesystem::path path, std::error_code code);

  Kind kind() const { return kind_; }
  const std::filesystem::path& path() const { return path_; }
  const std::string& cause() const { return cause_; }
  // The system error behind the failure; empty when there was none (an
  // encoding or decoding error, an unsafe identifier).
  std::error_code code() const { return code_; }
  // "ZEPHSessionStore: failed to write manifest to <path>: <cause>" and kin:
  // the detail for the log.
  std::string description() const { return what(); }
  // The same for the presenter, in plain words: what could not be done to the
  // deck's layout and why, e.g. "The deck's layout couldn't be saved: the
  // disk is full". Names a folder only where the presenter can act on it.
  std::string plainDescription() const;

private:
  Kind kind_;
  std::filesystem::path path_;
  std::string cause_;
  std::error_code code_;
};

struct ZEPHSessionStore final {
  ZEPHSessionStore() = delete;

  static constexpr std::string_view fileExtension = "zeph";

  // The sessions directory, created with its parents when missing.
  static std::filesystem::path sessionsDirectory();
  // The session's file (its directory created when missing). An unsafe
  // identifier throws readFailed.
  static std::filesystem::path defaultURL(std::string_view sessionID);
  // encodeFailed or writeFailed (also for a document over
  // RegularFile::maxBytes, which could not be read back); creates no directory.
  static void write(const zeph::Manifest& manifest, const std::filesystem::path& file);
  // readFailed (also for anything but a regular file of at most
  // RegularFile::maxBytes) or decodeFailed.
  static zeph::Manifest read(const std::filesystem::path& file);
  // Identifiers of the stored sessions that isSafeSessionID accepts,
  // ascending by byte order.
  static std::vector<std::string> listSessionIDs();
  // Removes the session's file; nothing to remove is no error. An unsafe
  // identifier or a failed removal throws writeFailed.
  static void deleteSession(std::string_view sessionID);
};

} // namespace lanternfly
