/*
 * Keeps records as files whose sorted names form the queue. enqueue() adds a file and trims the
 * oldest, readBatch() returns the front without deleting valid records, and remove() deletes what
 * the caller names, so a record stays until it is removed or pushed out by the cap. All three take
 * the mutex first and the file lock second. They share an in-memory index of names, which is valid
 * as long as the directory's modification time equals the one noted after the queue's own last
 * change.
 */
#include "analytics/EventQueue.h"

#include "platform/files/AtomicFile.h"
#include "platform/files/RegularFile.h"
#include "platform/json/JsonNesting.h"
#include "platform/uuid/Uuid.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

namespace lanternfly {

namespace fs = std::filesystem;

namespace {

// Without a trailing separator, so that a listed file's parent compares equal.
fs::path withoutTrailingSeparator(const fs::path& directory) {
  // "/a/queue/" has no file name after its last separator, so its parent, "/a/queue", is taken.
  fs::path dir = directory.lexically_normal();
  return dir.has_filename() ? dir : dir.parent_path();
}

} // namespace

// A maximum of 0 is raised to 1, as otherwise each enqueue would delete the record it had just
// written. The lock file sits beside the directory, so listings never meet it.
EventQueue::EventQueue(fs::path directory, size_t maxRecords)
    : directory_(withoutTrailingSeparator(directory)), maxRecords_(std::max<size_t>(maxRecords, 1)),
      fileLock_(directory_.parent_path() / (directory_.filename().string() + ".lock")) {
  fs::create_directories(directory_);
  if (!fs::is_directory(directory_)) {
    throw fs::filesystem_error("not a directory", directory_, std::make_error_code(std::errc::not_a_directory));
  }
}

// Zero padding makes text order match number order: unpadded, "10" would sort before "9". Twenty
// digits hold any non-negative int64_t, and 42 becomes "00000000000000000042-<uuid>.json".
std::string EventQueue::fileName(int64_t sequence, std::string_view uuid) {
  return fmt::format("{:020}-{}.json", sequence, uuid);
}

void EventQueue::enqueue(std::string_view bytes, int64_t sequence) {
  std::lock_guard lock(mutex_);
  FileLock::Guard guard(fileLock_);
  // Must come before the write, which itself changes the directory's time and would make a good
  // index look outdated.
  refreshIndex();
  std::string name = fileName(sequence, platform::Uuid::random().text());
  if (std::error_code ec = platform::AtomicFile::write(directory_ / name, bytes)) {
    noteDirectoryTime();
    throw std::system_error(ec, "cannot write " + (directory_ / name).string());
  }
  index_.insert(std::move(name));
  // Name order puts the oldest first: with a maximum of 10,000, the 10,001st file pushes out the
  // first name. The loop also shrinks a directory that was already over the maximum.
  while (index_.size() > maxRecords_) {
    discard(directory_ / *index_.begin());
    index_.erase(index_.begin());
  }
  noteDirectoryTime();
}

std::optional<timespec> EventQueue::directoryTime() const {
  struct stat st {};
  if (::stat(directory_.c_str(), &st) != 0) {
    return std::nullopt;
  }
  return st.st_mtim;
}

void EventQueue::noteDirectoryTime() {
  knownTime_ = directoryTime();
}

// A time that could not be read, now or earlier, counts as a mismatch and leads to a new listing.
bool EventQueue::indexIsCurrent() const {
  const std::optional<timespec> now = directoryTime();
  return indexed_ && now && knownTime_ && now->tv_sec == knownTime_->tv_sec &&
         now->tv_nsec == knownTime_->tv_nsec;
}

void EventQueue::refreshIndex() {
  if (!indexIsCurrent()) {
    indexListing(listed());
  }
}

void EventQueue::indexListing(const std::vector<fs::path>& entries) {
  index_.clear();
  for (const fs::path& entry : entries) {
    // The entries arrive sorted, so the end is the right hint and each insertion avoids a search.
    index_.insert(index_.end(), entry.filename().native());
  }
  indexed_ = true;
}

std::vector<fs::path> EventQueue::listed() const {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(directory_, ec), end; !ec && it != end; it.increment(ec)) {
    entries.push_back(it->path());
  }
  // An error partway drops what was gathered, so a partial listing is never taken for the whole
  // queue.
  if (ec) {
    return {};
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const fs::path& a, const fs::path& b) { return a.filename().native() < b.filename().native(); });
  return entries;
}

std::vector<EventQueue::Entry> EventQueue::readBatch(int64_t limit) {
  if (limit <= 0) {
    return {};
  }
  std::lock_guard lock(mutex_);
  FileLock::Guard guard(fileLock_);

  std::vector<Entry> batch;
  // Lists without asking whether the index is current, which also corrects an index that missed a
  // change.
  const std::vector<fs::path> entries = listed();
  indexListing(entries);
  for (const fs::path& path : entries) {
    // Counts records, not files looked at: with a limit of 50 and three corrupt files in front,
    // those three are deleted and 50 records can still be returned.
    if (static_cast<int64_t>(batch.size()) >= limit) {
      break;
    }
    nlohmann::json payload;
    switch (readEntry(path, payload)) {
    case ReadOutcome::Record:
      batch.push_back({path, std::move(payload)});
      break;
    case ReadOutcome::Corrupt:
      discard(path);
      index_.erase(path.filename().native());
      break;
    // The file and its index entry both stay, so it still counts towards the maximum and is tried
    // again by a later batch.
    case ReadOutcome::Unreadable:
      break;
    }
  }
  noteDirectoryTime();
  return batch;
}

EventQueue::ReadOutcome EventQueue::readEntry(const fs::path& path, nlohmann::json& payload) const {
  struct stat st {};
  // lstat looks at the entry itself, so a link is seen as a link and not as its target. A vanished
  // file counts as corrupt, which clears its name from the index; deleting it again does no harm.
  if (::lstat(path.c_str(), &st) != 0) {
    return errno == ENOENT ? ReadOutcome::Corrupt : ReadOutcome::Unreadable;
  }
  if (!S_ISREG(st.st_mode)) {
    return ReadOutcome::Corrupt; // a directory, link, pipe or device is never a record
  }
  std::string bytes;
  if (std::error_code ec = platform::RegularFile::read(path, bytes)) {
    // Gone, replaced by a non-file, or too large to be a record of ours.
    const bool corrupt = ec == std::errc::no_such_file_or_directory ||
                         ec == platform::RegularFile::Error::notRegular ||
                         ec == platform::RegularFile::Error::tooLarge;
    return corrupt ? ReadOutcome::Corrupt : ReadOutcome::Unreadable;
  }
  // Deeper than any record of ours: recursive code would exhaust the stack on it.
  if (!platform::JsonNesting::within(bytes)) {
    return ReadOutcome::Corrupt;
  }
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so ends up
  // as Corrupt.
  payload = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  return payload.is_object() ? ReadOutcome::Record : ReadOutcome::Corrupt;
}

// Removes recursively because a corrupt entry may be a directory with contents. Errors are
// ignored.
void EventQueue::discard(const fs::path& path) const {
  std::error_code ec;
  fs::remove_all(path, ec); // does not follow links: a link goes, its target stays
}

void EventQueue::remove(const std::vector<fs::path>& urls) {
  std::lock_guard lock(mutex_);
  FileLock::Guard guard(fileLock_);
  // An index that missed someone else's change is listed again when next
  // needed, rather than now.
  const bool current = indexIsCurrent();
  for (const fs::path& url : urls) {
    // The parent is compared as a path, without resolving links or "..", so pass the paths as
    // readBatch() returned them.
    if (url.parent_path() != directory_ || !url.has_filename()) {
      continue;
    }
    std::error_code ec;
    fs::remove(url, ec);
    index_.erase(url.filename().native());
  }
  // The time noted next includes any foreign change, which would make an outdated index look
  // current. Carrying over the state from before the deletions forces a new listing in that case.
  indexed_ = current;
  noteDirectoryTime();
}

} // namespace lanternfly
