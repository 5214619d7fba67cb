#pragma once
// Analytics records on disk, one file per record, from the moment they are
// tracked until a batch holding them is delivered. File names begin with the
// zero-padded sequence number, so name order is creation order.
//
// Thread-safe: every operation holds the queue's mutex for its whole
// duration, file input and output included, and the lock file beside the
// directory ("<directory>.lock") so that a second process on the same
// directory (the relaunch overlap) never sees a file half written or deletes
// it from under the writer. The files outlive the object.
//
// The queue holds at most maxRecords files: while the records cannot be
// delivered (offline for months) the oldest make room for the newest
// rather than the directory growing without end.
//
// An enqueue neither lists nor sorts the directory: the queue keeps the
// names of its entries in memory, listed once, and lists again only when the
// directory's modification time says someone else changed it (the other
// process of a relaunch, a file put there by hand). A kernel whose directory
// times are coarser than two changes in a row may hide such a change until
// the next readBatch(), which always lists; the cap is then off by those
// few files for that long.

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "analytics/FileLock.h"

namespace lanternfly {

class EventQueue final {
public:
  // One queued record as a batch carries it.
  struct Entry {
    std::filesystem::path url;  // the record's file
    nlohmann::json payload;     // its top-level JSON object
  };

  // About 2,000 launches' worth of records, a few megabytes.
  static constexpr size_t defaultMaxRecords = 10'000;

  // Creates `directory` with its parents if missing. Throws
  // std::filesystem::filesystem_error when it cannot.
  explicit EventQueue(std::filesystem::path directory, size_t maxRecords = defaultMaxRecords);
  EventQueue(const EventQueue&) = delete;
  EventQueue& operator=(const EventQueue&) = delete;

  const std::filesystem::path& directory() const { return directory_; }

  // "%020lld-<UUID>.json": 62 characters for a non-negative sequence.
  static std::string fileName(int64_t sequence, std::string_view uuid);

  // Writes `bytes` atomically as a new file named from `sequence` and a new
  // UUID, then deletes the entries that sort first until at most maxRecords
  // remain. Throws std::system_error when the write fails; the record is
  // then not queued.
  void enqueue(std::string_view bytes, int64_t sequence);

  // Up to `limit` records, oldest name first. Entries in front of the limit
  // that are provably not records (not JSON, not a JSON object, nested deeper
  // than JsonNesting::maxDepth, over RegularFile::maxBytes, a directory, a
  // link or another non-file) are deleted and not counted; a regular file
  // that cannot be read right now is skipped and kept. A limit of 0 or less
  // reads nothing. Never throws: a directory that cannot be listed gives an
  // empty batch.
  std::vector<Entry> readBatch(int64_t limit);

  // Deletes the given files in order, ignoring files already gone and any
  // path that does not lie directly in the queue directory. Never throws.
  void remove(const std::vector<std::filesystem::path>& urls);

private:
  enum class ReadOutcome { Record, Corrupt, Unreadable };
  ReadOutcome readEntry(const std::filesystem::path& path, nlohmann::json& payload) const;
  void discard(const std::filesystem::path& path) const;
  // The directory's entries, in queue order; empty when it cannot be listed.
  std::vector<std::filesystem::path> listed() const;
  // The index made to hold the directory's entries: listed again when it was
  // never listed or the directory changed since this queue last touched it.
  void refreshIndex();
  // The index holds the directory as it is: built, and nobody else changed
  // the directory since this queue last did.
  bool indexIsCurrent() const;
  // The index taken from a listing just made.
  void indexListing(const std::vector<std::filesystem::path>& entries);
  // Remembers the directory's modification time as one this queue knows.
  void noteDirectoryTime();
  std::optional<timespec> directoryTime() const;

  const std::filesystem::path directory_;
  const size_t maxRecords_;
  std::mutex mutex_;
  FileLock fileLock_; // guarded by mutex_

  // The following members are guarded by mutex_ and built on first use.
  // The names of the directory's entries; their order is queue order.
  std::set<std::string> index_;
  bool indexed_ = false;
  // The directory's modification time after this queue's last change.
  std::optional<timespec> knownTime_;
};

} // namespace lanternfly
