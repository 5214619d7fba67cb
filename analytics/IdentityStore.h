#pragma once
// The analytics identity of one installation, kept in "identity.json": a
// client identifier made once, an anonymous identifier that reset() renews,
// an optional user identifier, and the counter that numbers every record.
//
// Thread-safe: one mutex guards the state and the file; the accessors hold it
// only for a copy. Every change also holds the lock file "identity.lock" in
// the same directory and starts from what the file holds, so two processes
// on one directory (the relaunch overlap) never hand out the same sequence
// number.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "analytics/FileLock.h"

namespace lanternfly {

class IdentityStore final {
public:
  struct State {
    std::string clientID;
    std::string anonymousID;
    std::optional<std::string> userID;
    int64_t nextSequence = 0;
    friend bool operator==(const State&, const State&) = default;
  };

  // The file form: a compact JSON object; "userID" left out when none.
  static std::string encode(const State& state);
  // Accepts an object whose "clientID" and "anonymousID" are strings, whose
  // "nextSequence" is an integer in the signed 64-bit range, and whose
  // "userID" is a string, null or absent. Other keys are ignored.
  static std::optional<State> decode(std::string_view bytes);

  // Creates `directory` with its parents, then reads "identity.json"; when
  // that is missing or not decodable, starts a new identity (two new UUIDs,
  // counter 0) and writes it. A file that is there but unusable (truncated,
  // not a regular file, over RegularFile::maxBytes) is logged and moved aside
  // to "identity.json.corrupt-<UTC timestamp>" first. Throws std::system_error (or its
  // std::filesystem::filesystem_error) when the directory cannot be created
  // or the new identity cannot be written.
  explicit IdentityStore(std::filesystem::path directory);
  IdentityStore(const IdentityStore&) = delete;
  IdentityStore& operator=(const IdentityStore&) = delete;

  const std::filesystem::path& stateURL() const { return stateURL_; }

  std::string clientID() const;
  std::string anonymousID() const;
  std::optional<std::string> userID() const;

  // The number for the next record (a new identity's first is 0); the file
  // is saved on every call. A failed save is ignored.
  int64_t nextSequence();
  void setUserID(std::string userID);
  // Clears the user identifier and draws a new anonymous identifier; the
  // client identifier and the counter stay.
  void reset();

private:
  // The file's state; nothing when missing or unusable, and then `problem`
  // (when given) says why for a file that is there.
  std::optional<State> readFile(std::string* problem = nullptr) const;
  template <class Change> auto change(Change&& apply);

  const std::filesystem::path directory_;
  const std::filesystem::path stateURL_;
  mutable std::mutex mutex_;
  FileLock fileLock_; // guarded by mutex_
  State state_;       // guarded by mutex_
};

} // namespace lanternfly
