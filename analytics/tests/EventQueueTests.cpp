/*
 * Exercises the on-disk event queue with real files in temporary directories: naming and order,
 * the cap, what a read deletes, two queues on one directory, and a writer process killed while it
 * works. Most tests write with enqueue() and read back with readBatch(), but some place files by
 * hand or count directory entries, since a batch shows only valid records. The first 20 characters
 * of a file name are the padded sequence, so several checks compare just that part.
 */
#include "analytics/EventQueue.h"
#include "analytics/IdentityStore.h"
#include "analytics/tests/TempDirectory.h"

#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

using namespace lanternfly;
using lanternfly::testing::readFile;
using lanternfly::testing::TempDirectory;
using lanternfly::testing::writeFile;
namespace fs = std::filesystem;

namespace {

// Reduces a batch to its file names, which hold sequence and UUID, so comparing two lists checks
// both which records came and in what order.
std::vector<std::string> names(const std::vector<EventQueue::Entry>& batch) {
  std::vector<std::string> result;
  for (const auto& entry : batch) {
    result.push_back(entry.url.filename().string());
  }
  return result;
}

// Counts whatever lies directly in the directory, hidden files and subdirectories included, so it
// also sees strays that a batch would leave out.
size_t entriesIn(const fs::path& dir) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

} // namespace

TEST(EventQueue, FileNamesCarryTheZeroPaddedSequenceAndAUuid) {
  const std::string uuid = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";
  EXPECT_EQ(EventQueue::fileName(7, uuid), "00000000000000000007-" + uuid + ".json");
  // 20 digits, a hyphen, 36 UUID characters and ".json" add up to 62.
  EXPECT_EQ(EventQueue::fileName(7, uuid).size(), 62u);
  // The minus sign takes one of the 20 places, so the name keeps its length.
  EXPECT_EQ(EventQueue::fileName(-7, uuid), "-0000000000000000007-" + uuid + ".json");

  TempDirectory tmp;
  EventQueue queue(tmp.path() / "events");
  queue.enqueue(R"({"n":1})", 7);
  auto batch = queue.readBatch(10);
  ASSERT_EQ(batch.size(), 1u);
  // The pattern demands upper-case digits, a 4 at the start of the third group and 8, 9, A or B at
  // the start of the fourth, the form Uuid::make() yields.
  EXPECT_THAT(batch[0].url.filename().string(),
              ::testing::MatchesRegex("00000000000000000007-[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-"
                                      "[0-9A-F]{12}\\.json"));
  EXPECT_EQ(readFile(batch[0].url), R"({"n":1})");
  EXPECT_FALSE(fs::exists(tmp.path() / "events" / "events.lock")) << "the lock file never lies in the queue";
}

TEST(EventQueue, ReadsOldestFirstUpToTheLimit) {
  TempDirectory tmp;
  EventQueue queue(tmp.path() / "events");
  // Written out of order and with 9 twice, so the result shows sorting by name and not by time of
  // writing.
  queue.enqueue(R"({"s":10})", 10);
  queue.enqueue(R"({"s":9})", 9);
  queue.enqueue(R"({"s":"9b"})", 9);
  queue.enqueue(R"({"s":11})", 11);

  auto all = queue.readBatch(100);
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].url.filename().string().substr(0, 20), "00000000000000000009");
  EXPECT_EQ(all[1].url.filename().string().substr(0, 20), "00000000000000000009");
  EXPECT_LT(all[0].url.filename().string(), all[1].url.filename().string()) << "equal sequences in UUID order";
  EXPECT_EQ(all[2].payload, nlohmann::json({{"s", 10}}));
  EXPECT_EQ(all[3].payload, nlohmann::json({{"s", 11}}));

  // The order of the two records numbered 9 hangs on their random UUIDs, so the names are read
  // once and serve as the reference for the later batches.
  const std::vector<std::string> allNames = names(all);
  EXPECT_EQ(names(queue.readBatch(2)), std::vector<std::string>(allNames.begin(), allNames.begin() + 2));
  // Zero and negative limits, down to the smallest int64, must give an empty batch and not wrap
  // round into a huge count.
  for (int64_t limit : {int64_t{0}, int64_t{-1}, INT64_MIN}) {
    EXPECT_TRUE(queue.readBatch(limit).empty()) << limit;
  }
  // Removal has to put up with a URL given twice and with one that names no file; the records
  // numbered 10 and 11 remain.
  queue.remove({all[0].url, all[1].url, all[1].url, tmp.path() / "not-ours.json"});
  EXPECT_EQ(names(queue.readBatch(100)), std::vector<std::string>(allNames.begin() + 2, allNames.end()));
}

TEST(EventQueue, HoldsAtMostItsLimitTheOldestMakingRoom) {
  TempDirectory tmp;
  EventQueue queue(tmp.path() / "events", 3);
  for (int64_t s = 1; s <= 3; ++s) {
    queue.enqueue(R"({})", s);
  }
  EXPECT_EQ(entriesIn(tmp.path() / "events"), 3u) << "at the limit nothing goes";
  writeFile(tmp.path() / "events" / ".stray", "x"); // sorts first, counted as an entry
  queue.enqueue(R"({})", 4);
  queue.enqueue(R"({})", 5);
  EXPECT_EQ(entriesIn(tmp.path() / "events"), 3u);
  // Six entries were written for three places. The dot sorts before the digits, so ".stray", 1 and
  // 2 have gone and 3, 4 and 5 are left.
  auto batch = queue.readBatch(10);
  ASSERT_EQ(batch.size(), 3u);
  for (size_t i = 0; i < batch.size(); ++i) {
    EXPECT_EQ(batch[i].url.filename().string().substr(0, 20), EventQueue::fileName(static_cast<int64_t>(i) + 3, "").substr(0, 20));
  }
}

// At the default cap of 10,000 the queue stays at exactly that many, each
// new record pushing out the oldest.
TEST(EventQueue, AtTheDefaultCapEachNewRecordPushesOutTheOldest) {
  TempDirectory tmp;
  const fs::path dir = tmp.path() / "events";
  fs::create_directories(dir);
  constexpr int64_t cap = static_cast<int64_t>(EventQueue::defaultMaxRecords);
  for (int64_t s = 0; s < cap; ++s) { // plain calls: 10,000 files are written quickly
    const fs::path name = dir / EventQueue::fileName(s, "00000000-0000-4000-8000-000000000000");
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0) << name;
    ASSERT_EQ(::write(fd, "{}", 2), 2);
    ::close(fd);
  }
  // Created after the files exist, so the queue has to count records it did not write itself.
  EventQueue queue(dir);
  for (int64_t s = cap; s < cap + 3; ++s) {
    queue.enqueue("{}", s);
  }
  std::vector<std::string> kept;
  for (const auto& entry : fs::directory_iterator(dir)) {
    kept.push_back(entry.path().filename().string().substr(0, 20));
  }
  // A directory iterator gives no particular order; sorting puts the lowest sequence first and the
  // highest last.
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), EventQueue::defaultMaxRecords);
  // The directory held 0 to 9,999; adding 10,000 to 10,002 pushes out 0, 1 and 2, which makes 3
  // the lowest left.
  EXPECT_EQ(kept.front(), EventQueue::fileName(3, "").substr(0, 20)) << "the three oldest made room";
  EXPECT_EQ(kept.back(), EventQueue::fileName(cap + 2, "").substr(0, 20)) << "the newest is kept";
}

// Two queues on one directory (the two processes of a relaunch): each sees
// what the other wrote or sent, so together they stay at the cap and never
// delete a newer record in place of an older one.
TEST(EventQueue, ChangesBySomeoneElseCountTowardsTheCap) {
  TempDirectory tmp;
  const fs::path dir = tmp.path() / "events";
  EventQueue queue(dir, 3);
  EventQueue otherProcess(dir, 3);
  queue.enqueue("{}", 1);
  otherProcess.enqueue("{}", 2);
  queue.enqueue("{}", 3);
  // 1, 2 and 3 already fill the cap. This record pushes out 1, which the first queue wrote, and
  // the next one pushes out 2, which this queue wrote.
  otherProcess.enqueue("{}", 4);
  queue.enqueue("{}", 5);
  auto sequences = [&] {
    std::vector<std::string> result;
    for (const auto& entry : queue.readBatch(10)) {
      // The last three of the 20 sequence digits.
      result.push_back(entry.url.filename().string().substr(17, 3));
    }
    return result;
  };
  EXPECT_EQ(sequences(), (std::vector<std::string>{"003", "004", "005"}));
  otherProcess.remove({otherProcess.readBatch(2)[0].url}); // the other one sent the oldest
  // Removing 3 left 4 and 5, so 6 fits without loss and 7 pushes out 4. A queue relying on its own
  // earlier count of three would already drop 4 for 6, and then 5 for 7.
  queue.enqueue("{}", 6);
  queue.enqueue("{}", 7);
  EXPECT_EQ(sequences(), (std::vector<std::string>{"005", "006", "007"}));
}

TEST(EventQueue, ReadDeletesWhatIsProvablyNotARecordAndNothingElse) {
  TempDirectory tmp;
  const fs::path dir = tmp.path() / "events";
  EventQueue queue(dir);
  const fs::path outside = tmp.path() / "outside.txt";
  writeFile(outside, "not json, and not ours");

  writeFile(dir / ".hidden", "\x00\x01junk");
  writeFile(dir / "00000000000000000001-A.json", "[1,2]");
  writeFile(dir / "00000000000000000002-A.json", "\"text\"");
  writeFile(dir / "00000000000000000003-A.json", "42");
  writeFile(dir / "00000000000000000004-A.json", "{\"torn\": ");
  // An empty object is still a record: the content must parse to a JSON object, but no field is
  // required.
  writeFile(dir / "00000000000000000005-A.json", "{}");
  fs::create_directory(dir / "00000000000000000006-dir");
  writeFile(dir / "00000000000000000006-dir" / "inner.json", "{}");
  fs::create_symlink(outside, dir / "00000000000000000007-link.json");
  // Deeper than any record: the flush's recursive writer would overflow the stack.
  writeFile(dir / "00000000000000000007-deep.json",
            "{\"a\":" + std::string(50000, '[') + std::string(50000, ']') + "}");
  // Larger than any record of ours.
  writeFile(dir / "00000000000000000007-huge.json", "{\"a\":\"" + std::string(9 << 20, 'x') + "\"}");
  writeFile(dir / "00000000000000000008-A.json", R"({"n":8})");
  writeFile(dir / "00000000000000000009-A.json", R"({"n":9})");
  writeFile(dir / "00000000000000000010-A.json", "beyond the limit: not touched");

  // Entries that are not records do not use up the limit: the read passes over and deletes them
  // until 5, 8 and 9 fill the batch. Number 10 is not valid JSON either, but it lies beyond the
  // third record and is left alone.
  auto batch = queue.readBatch(3);
  ASSERT_THAT(names(batch), ::testing::ElementsAre("00000000000000000005-A.json", "00000000000000000008-A.json",
                                                   "00000000000000000009-A.json"));
  EXPECT_EQ(batch[0].payload, nlohmann::json::object());
  // The subdirectory is gone together with the file inside it, otherwise the count would be 5.
  EXPECT_EQ(entriesIn(dir), 4u) << "three records and the untouched file beyond the limit";
  EXPECT_TRUE(fs::exists(dir / "00000000000000000010-A.json"));
  EXPECT_EQ(readFile(outside), "not json, and not ours") << "a link goes, its target stays";
}

TEST(EventQueue, MissingDirectoryReadsEmpty) {
  TempDirectory tmp;
  EventQueue queue(tmp.path() / "events");
  // The constructor made this directory, so it is taken away afterwards. Reading then finds
  // nothing, while enqueue() throws, so the caller learns that the record was not stored.
  fs::remove_all(tmp.path() / "events");
  EXPECT_TRUE(queue.readBatch(10).empty());
  EXPECT_THROW(queue.enqueue("{}", 1), std::system_error);
}

TEST(EventQueue, CreationFailsWhereNoDirectoryCanBe) {
  TempDirectory tmp;
  writeFile(tmp.path() / "file", "");
  // A regular file stands in the way both times: first as the parent of the queue directory, then
  // in its very place.
  EXPECT_THROW(EventQueue(tmp.path() / "file" / "events"), std::filesystem::filesystem_error);
  EXPECT_THROW(EventQueue(tmp.path() / "file"), std::filesystem::filesystem_error);
}

// A writer killed at any moment leaves complete records only, numbered
// without reuse: the next number the identity hands out is past every queued
// record.
TEST(EventQueue, KilledWriterLeavesOnlyCompleteRecordsAndNoReusedNumber) {
  TempDirectory tmp;
  const fs::path events = tmp.path() / "events";
  const fs::path identityDir = tmp.path() / "identity";
  { EventQueue created(events); }

  // A separate process is needed because SIGKILL ends it without running destructors or handlers.
  // The child opens its queue and identity store after the fork, so it shares files with the
  // parent but no objects.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    EventQueue queue(events);
    IdentityStore identity(identityDir);
    const std::string padding(4096, 'x');
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The child ends by itself after 20 s if no kill arrives; the parent waits at most 10 s, so
    // the kill normally comes first.
    while (std::chrono::steady_clock::now() < deadline) {
      // The number is taken before the record is written, so a kill between the two steps loses a
      // number but cannot lead to one being used twice.
      int64_t sequence = identity.nextSequence();
      queue.enqueue(nlohmann::json({{"sequence", sequence}, {"padding", padding}}).dump(), sequence);
    }
    ::_exit(0);
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (entriesIn(events) < 200 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Had the child exited normally, no write would have been interrupted and the checks below would
  // say nothing about a kill.
  ASSERT_TRUE(WIFSIGNALED(status));

  EventQueue queue(events);
  auto batch = queue.readBatch(1'000'000);
  ASSERT_GE(batch.size(), 200u);
  std::set<int64_t> sequences;
  for (const auto& entry : batch) {
    ASSERT_TRUE(entry.payload.contains("sequence")) << entry.url;
    sequences.insert(entry.payload["sequence"].get<int64_t>());
  }
  // The set drops duplicates, so equal sizes mean that no two records share a number.
  EXPECT_EQ(sequences.size(), batch.size());
  EXPECT_EQ(*sequences.begin(), 0);
  // The left side is the length of the number range. 200 records numbered 0 to 199 span 200; with
  // one number missing they run to 200 and span 201, which is still allowed, while two missing
  // numbers fail.
  EXPECT_LE(*sequences.rbegin() - *sequences.begin() + 1, static_cast<int64_t>(batch.size()) + 1)
      << "at most the record being written when the kill came is missing";
  // Opened afresh on the child's directory, this store has only what reached the disk to go by.
  IdentityStore identity(identityDir);
  EXPECT_GT(identity.nextSequence(), *sequences.rbegin());
}
