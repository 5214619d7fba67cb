/*
 * Saves, loads, lists and deletes session manifests as files in one directory. Calls that take an
 * identifier go through sessionFile(), which checks it before any path is handed out, while
 * write() and read() take the path as given, normally from defaultURL(). Failures of the path,
 * file and document layers are turned into StoreError, which keeps the kind, path and cause and
 * words them once for the log and once for the presenter.
 */
#include "shared/Session/ZEPHSessionStore.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"
#include "platform/paths/StandardPaths.h"
#include "shared/Session/SessionID.h"

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

// The encoding text leaves out the path, which is empty for that kind.
std::string describe(StoreError::Kind kind, const fs::path& path, const std::string& cause) {
  const std::string p = path.string();
  switch (kind) {
  case StoreError::Kind::directoryCreateFailed:
    return "ZEPHSessionStore: failed to create directory at " + p + ": " + cause;
  case StoreError::Kind::writeFailed:
    return "ZEPHSessionStore: failed to write manifest to " + p + ": " + cause;
  case StoreError::Kind::readFailed:
    return "ZEPHSessionStore: failed to read manifest from " + p + ": " + cause;
  case StoreError::Kind::encodeFailed:
    return "ZEPHSessionStore: failed to encode manifest: " + cause;
  case StoreError::Kind::decodeFailed:
    return "ZEPHSessionStore: failed to decode manifest from " + p + ": " + cause;
  }
  return cause;
}

// The session's file; `unsafeKind` is thrown for an identifier that could
// name anything but a file directly inside the sessions directory.
fs::path sessionFile(std::string_view sessionID, StoreError::Kind unsafeKind) {
  // Resolved before the identifier is checked, so a directory failure is the one reported when
  // both are wrong.
  fs::path dir = ZEPHSessionStore::sessionsDirectory();
  // Joined as text, so an unsafe identifier shows in the error as given.
  fs::path file =
      dir.string() + "/" + std::string(sessionID) + "." + std::string(ZEPHSessionStore::fileExtension);
  if (!isSafeSessionID(sessionID)) {
    throw StoreError(unsafeKind, file, "invalid session identifier");
  }
  return file;
}

} // namespace

// The base class is initialized first, so describe() reads `path` and `cause` before they are
// moved into the members.
StoreError::StoreError(Kind kind, fs::path path, std::string cause)
    : std::runtime_error(describe(kind, path, cause)), kind_(kind), path_(std::move(path)),
      cause_(std::move(cause)) {}

StoreError::StoreError(Kind kind, fs::path path, std::error_code code)
    : StoreError(kind, std::move(path), code.message()) {
  // Assigned in the body because a constructor that delegates can initialize no members itself.
  code_ = code;
}

// Goes from the specific to the general: the store's own file errors, then well-known system
// errors, then the kind of failure, and last the cause as it stands.
std::string StoreError::plainDescription() const {
  const bool saving =
      kind_ == Kind::writeFailed || kind_ == Kind::encodeFailed || kind_ == Kind::directoryCreateFailed;
  const std::string what =
      saving ? "The deck's layout couldn't be saved: " : "The deck's saved layout couldn't be read: ";
  if (code_ == platform::RegularFile::Error::tooLarge) {
    return what + "it is larger than Lanternfly can read back";
  }
  if (code_ == platform::RegularFile::Error::notRegular) {
    return what + "something other than a file is in its place, " + path_.string();
  }
  // The numbers below mean errno values only in these two categories. A default error_code has the
  // system category and value 0, which matches no case and so falls through to the kinds.
  if (code_.category() == std::generic_category() || code_.category() == std::system_category()) {
    switch (code_.value()) {
    case ENOSPC:
      return what + "the disk is full";
    case EDQUOT:
      return what + "your disk quota is used up";
    case EROFS:
      return what + "the disk is read-only";
    case EACCES:
    case EPERM:
      return what + "Lanternfly isn't allowed to write to " +
             (kind_ == Kind::directoryCreateFailed ? path_ : path_.parent_path()).string();
    case ENOENT:
      return what + (saving ? "its folder is gone, " + path_.parent_path().string() : "there is none");
    case EIO:
      return what + "the disk reported an error";
    default:
      break;
    }
  }
  switch (kind_) {
  case Kind::encodeFailed:
    return what + "it could not be written out as a document (" + cause_ + ")";
  case Kind::decodeFailed:
    return what + "the file is damaged or from a newer Lanternfly";
  case Kind::directoryCreateFailed:
    return what + "its folder couldn't be made" + (path_.empty() ? "" : ", " + path_.string()) + " (" +
           cause_ + ")";
  default:
    break;
  }
  std::string why = cause_;
  if (!why.empty()) {
    // The cause follows a colon, so "Is a directory" becomes "is a directory". The cast matters
    // because tolower() is undefined for a negative char.
    why.front() = static_cast<char>(std::tolower(static_cast<unsigned char>(why.front())));
  }
  return what + why;
}

fs::path ZEPHSessionStore::sessionsDirectory() {
  fs::path base;
  try {
    base = platform::applicationDataDirectory();
  } catch (const platform::StandardPathError& e) {
    // Translated so that callers have only StoreError to catch.
    throw StoreError(StoreError::Kind::directoryCreateFailed, e.path(), e.what());
  }
  fs::path dir = base / "sessions";
  std::error_code ec;
  // exists() also returns false when the check itself fails; create_directories() then meets the
  // problem and sets `ec`. It reports no error if another process has made the directory in the
  // meantime.
  if (!fs::exists(dir, ec)) {
    fs::create_directories(dir, ec);
    if (ec) {
      throw StoreError(StoreError::Kind::directoryCreateFailed, dir, ec);
    }
  }
  return dir;
}

fs::path ZEPHSessionStore::defaultURL(std::string_view sessionID) {
  return sessionFile(sessionID, StoreError::Kind::readFailed);
}

void ZEPHSessionStore::write(const zeph::Manifest& manifest, const fs::path& file) {
  std::string bytes;
  try {
    bytes = zeph::encode(manifest);
  } catch (const zeph::EncodingError& e) {
    throw StoreError(StoreError::Kind::encodeFailed, fs::path(), e.what());
  }
  // What the store could not read back is not written.
  if (bytes.size() > platform::RegularFile::maxBytes) {
    throw StoreError(StoreError::Kind::writeFailed, file,
                     std::error_code(platform::RegularFile::Error::tooLarge));
  }
  if (std::error_code ec = platform::AtomicFile::write(file, bytes)) {
    throw StoreError(StoreError::Kind::writeFailed, file, ec);
  }
}

// Bytes that cannot be read and bytes that cannot be decoded give different kinds, so a caller can
// tell a missing file from a damaged one.
zeph::Manifest ZEPHSessionStore::read(const fs::path& file) {
  std::string bytes;
  if (std::error_code ec = platform::RegularFile::read(file, bytes)) {
    throw StoreError(StoreError::Kind::readFailed, file, ec);
  }
  try {
    return zeph::decodeManifest(bytes);
  } catch (const zeph::DecodingError& e) {
    throw StoreError(StoreError::Kind::decodeFailed, file, e.what());
  }
}

std::vector<std::string> ZEPHSessionStore::listSessionIDs() {
  fs::path dir = sessionsDirectory();
  std::vector<std::string> ids;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // increment(ec) is used because ++ would throw filesystem_error. A failed open or step ends the
  // loop with `ec` set.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path name = it->path().filename();
    const std::string text = name.string();
    // stem() drops only the last extension, so "a.b.zeph" gives the identifier "a.b".
    if (text.empty() || text.front() == '.' || name.extension() != ".zeph" ||
        !isSafeSessionID(name.stem().string())) {
      continue; // only what defaultURL and deleteSession accept
    }
    ids.push_back(name.stem().string());
  }
  // A scan that broke off throws, so a partial list is never returned as if it were complete.
  if (ec) {
    throw StoreError(StoreError::Kind::readFailed, dir, ec);
  }
  // Directory iteration has no defined order.
  std::sort(ids.begin(), ids.end());
  return ids;
}

void ZEPHSessionStore::deleteSession(std::string_view sessionID) {
  fs::path file = sessionFile(sessionID, StoreError::Kind::writeFailed);
  std::error_code ec;
  // symlink_status() looks at the link itself, so a link whose target is missing still counts as
  // present and is removed.
  if (!fs::exists(fs::symlink_status(file, ec))) {
    return;
  }
  // Removes a link without following it, and a directory of that name with its contents. A file
  // that vanished after the check is no error.
  fs::remove_all(file, ec);
  if (ec) {
    throw StoreError(StoreError::Kind::writeFailed, file, ec);
  }
}

} // namespace lanternfly
