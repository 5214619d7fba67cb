/*
 * Holds one analytics identity in memory and in a JSON file, and keeps the two in step. The
 * constructor loads the file through readFile() and decode(), or writes a fresh identity when that
 * yields nothing. After that, nextSequence(), setUserID() and reset() all run through change(),
 * which takes the mutex, then the file lock, re-reads the file, applies the edit and writes the
 * result back. The getters take only the mutex and copy from memory, so an edit by another process
 * shows there only after this store's next change().
 */
#include "analytics/IdentityStore.h"

#include "platform/Log.h"
#include "platform/files/AtomicFile.h"
#include "platform/files/MoveAside.h"
#include "platform/files/RegularFile.h"
#include "platform/uuid/Uuid.h"

#include <algorithm>
#include <limits>

#include <nlohmann/json.hpp>

namespace lanternfly {

namespace fs = std::filesystem;

std::string IdentityStore::encode(const State& state) {
  nlohmann::json json = {{"clientID", state.clientID},
                         {"anonymousID", state.anonymousID},
                         {"nextSequence", state.nextSequence}};
  if (state.userID) {
    json["userID"] = *state.userID;
  }
  // The replace handler swaps invalid UTF-8, which a caller's user identifier could contain, for
  // U+FFFD; the strict default would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<IdentityStore::State> IdentityStore::decode(std::string_view bytes) {
  nlohmann::json json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // With exceptions off, malformed text parses to a discarded value, which is not an object
  // either, so this one test covers both cases.
  if (!json.is_object()) {
    return std::nullopt;
  }
  auto client = json.find("clientID");
  auto anonymous = json.find("anonymousID");
  auto sequence = json.find("nextSequence");
  auto user = json.find("userID");
  if (client == json.end() || !client->is_string() || anonymous == json.end() || !anonymous->is_string() ||
      sequence == json.end()) {
    return std::nullopt;
  }
  State state{client->get<std::string>(), anonymous->get<std::string>(), std::nullopt, 0};
  // The parser stores non-negative integers as unsigned, so this branch takes the negative ones.
  // The next takes values up to 9223372036854775807; 9223372036854775808 fails its bound and 5.0
  // is a float, so both are refused.
  if (sequence->is_number_integer() && !sequence->is_number_unsigned()) {
    state.nextSequence = sequence->get<int64_t>();
  } else if (sequence->is_number_unsigned() &&
             sequence->get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    state.nextSequence = static_cast<int64_t>(sequence->get<uint64_t>());
  } else {
    return std::nullopt;
  }
  if (user != json.end() && !user->is_null()) {
    if (!user->is_string()) {
      return std::nullopt;
    }
    state.userID = user->get<std::string>();
  }
  return state;
}

IdentityStore::IdentityStore(fs::path directory)
    : directory_(std::move(directory)), stateURL_(directory_ / "identity.json"),
      fileLock_(directory_ / "identity.lock") {
  fs::create_directories(directory_);
  std::lock_guard lock(mutex_);
  // Held from the read to the write, so when two processes start on an empty directory the second
  // loads the identity the first wrote.
  FileLock::Guard guard(fileLock_);
  std::string problem;
  if (auto saved = readFile(&problem)) {
    state_ = *saved;
    return;
  }
  if (!problem.empty()) {
    // Kept for a person to look at: a new identity is about to replace it.
    static const auto& log = platform::Log::get("studio.quillmere.Lanternfly", "Analytics");
    std::string error;
    if (auto aside = platform::moveAside(stateURL_, error)) {
      log.error("analytics identity in {} {}; kept the file as {} and started a new identity",
                platform::Log::priv(stateURL_.string()), problem, platform::Log::priv(aside->string()));
    } else {
      log.error("analytics identity in {} {}, and the file could not be kept aside ({}); starting a new identity",
                platform::Log::priv(stateURL_.string()), problem, platform::Log::priv(error));
    }
  }
  state_ = State{platform::Uuid::random().text(), platform::Uuid::random().text(), std::nullopt, 0};
  if (std::error_code ec = platform::AtomicFile::write(stateURL_, encode(state_))) {
    throw std::system_error(ec, "cannot write " + stateURL_.string());
  }
}

std::optional<IdentityStore::State> IdentityStore::readFile(std::string* problem) const {
  std::string bytes;
  if (std::error_code ec = platform::RegularFile::read(stateURL_, bytes)) {
    if (problem && ec != std::errc::no_such_file_or_directory) {
      *problem = "could not be read (" + ec.message() + ")";
    }
    return std::nullopt;
  }
  auto state = decode(bytes);
  if (!state && problem) {
    *problem = "is not an identity";
  }
  return state;
}

// Runs `apply` on the newest state: what the file holds (another process may
// have moved on), with the counter never below the one in memory (a save of
// ours may have failed). Saves the result; a failed save is ignored.
template <class Change> auto IdentityStore::change(Change&& apply) {
  std::lock_guard lock(mutex_);
  FileLock::Guard guard(fileLock_);
  // When the file cannot be used, the state in memory stands and is written back below.
  if (auto saved = readFile()) {
    // With 7 in the file and 9 in memory the counter goes on from 9; with 12 in the file, from 12.
    int64_t counter = std::max(saved->nextSequence, state_.nextSequence);
    state_ = *saved;
    state_.nextSequence = counter;
  }
  // The result is kept until after the save, so `apply` must return a value; edits with nothing to
  // report return 0.
  auto result = apply(state_);
  platform::AtomicFile::write(stateURL_, encode(state_));
  return result;
}

std::string IdentityStore::clientID() const {
  std::lock_guard lock(mutex_);
  return state_.clientID;
}

std::string IdentityStore::anonymousID() const {
  std::lock_guard lock(mutex_);
  return state_.anonymousID;
}

std::optional<std::string> IdentityStore::userID() const {
  std::lock_guard lock(mutex_);
  return state_.userID;
}

int64_t IdentityStore::nextSequence() {
  // Hands out the current number and saves the one after it: on a new identity the first call
  // returns 0 and stores 1.
  return change([](State& state) { return state.nextSequence++; });
}

void IdentityStore::setUserID(std::string userID) {
  change([&](State& state) {
    state.userID = std::move(userID);
    return 0;
  });
}

void IdentityStore::reset() {
  change([](State& state) {
    state.userID.reset();
    state.anonymousID = platform::Uuid::random().text();
    return 0;
  });
}

} // namespace lanternfly
