/*
 * Runs the identity store against real files in temporary directories and checks both what it
 * returns and what it leaves on disk. Several tests draw numbers or change the user, then read the
 * JSON back through fileOf or open a second store on the same directory, so that persistence is
 * tested and not just memory. Two tables place prepared files or special files at identity.json
 * before the constructor runs; it either adopts the identity found there or starts anew from
 * number 0. Another test lets two stores draw from one directory at the same time.
 */
#include "analytics/IdentityStore.h"
#include "analytics/tests/TempDirectory.h"
#include "platform/Log.h"

#include <algorithm>
#include <functional>
#include <set>

#include <sys/stat.h>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace lanternfly;
using lanternfly::testing::readFile;
using lanternfly::testing::TempDirectory;
using lanternfly::testing::writeFile;
namespace fs = std::filesystem;

namespace {
// MatchesRegex compares the whole string, so lower-case digits, braces or trailing text fail the
// match.
const char* kUuidPattern = "[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}";

// Reads the disk afresh on each call, so a change the store made only in memory shows up as a
// mismatch. parse throws if the file is not complete JSON.
nlohmann::json fileOf(const IdentityStore& store) { return nlohmann::json::parse(readFile(store.stateURL())); }
} // namespace

TEST(IdentityStore, FirstRunCreatesAnIdentityAndNumbersFromZero) {
  TempDirectory tmp;
  // The path lies two levels below the temporary directory, so the constructor has to create
  // nested directories.
  IdentityStore store(tmp.path() / "StrideMetrics" / "identity");
  EXPECT_THAT(store.clientID(), ::testing::MatchesRegex(kUuidPattern));
  EXPECT_THAT(store.anonymousID(), ::testing::MatchesRegex(kUuidPattern));
  EXPECT_NE(store.clientID(), store.anonymousID());
  EXPECT_FALSE(store.userID());
  // No number has been drawn yet: the constructor alone must have written the file.
  nlohmann::json file = fileOf(store);
  EXPECT_EQ(file["nextSequence"], 0);
  EXPECT_FALSE(file.contains("userID"));

  // The file holds the next number to hand out: a draw returns the stored 0 and saves 1 before the
  // caller goes on.
  EXPECT_EQ(store.nextSequence(), 0);
  EXPECT_EQ(fileOf(store)["nextSequence"], 1);
  EXPECT_EQ(store.nextSequence(), 1);
}

TEST(IdentityStore, LaterRunsContinueTheIdentityAndTheNumbering) {
  TempDirectory tmp;
  std::string client;
  {
    // The inner scope ends this store before the second one opens, so the second can learn the
    // identity only from the disk. Draws 0 and 1 happen here, hence the 2 expected below.
    IdentityStore first(tmp.path());
    client = first.clientID();
    first.nextSequence();
    first.nextSequence();
    first.setUserID("user-42");
  }
  IdentityStore second(tmp.path());
  EXPECT_EQ(second.clientID(), client);
  EXPECT_EQ(second.userID(), "user-42");
  EXPECT_EQ(second.nextSequence(), 2);
}

TEST(IdentityStore, ResetRenewsTheAnonymousIdentifierOnly) {
  TempDirectory tmp;
  IdentityStore store(tmp.path());
  store.setUserID("user-1");
  store.nextSequence();
  const std::string client = store.clientID();
  const std::string anonymous = store.anonymousID();
  store.reset();
  EXPECT_EQ(store.clientID(), client);
  EXPECT_NE(store.anonymousID(), anonymous);
  EXPECT_FALSE(store.userID());
  EXPECT_FALSE(fileOf(store).contains("userID"));
  // Number 0 was drawn before the reset, so getting 1 here shows that reset leaves the numbering
  // alone.
  EXPECT_EQ(store.nextSequence(), 1);
}

TEST(IdentityStore, ReadsWhatTheFileFormAllowsAndStartsAnewOtherwise) {
  struct Case {
    const char* file;
    bool kept;
    // Compared only for files that are kept; the other rows leave it empty.
    std::optional<std::string> user;
  };
  // A null userID counts as absent and unknown keys are tolerated, but a missing or wrongly typed
  // field rejects the whole file. 9223372036854775807 is the largest int64_t and is kept; one more
  // does not fit and is refused.
  const std::vector<Case> cases = {
      {R"({"clientID":"C","anonymousID":"A","nextSequence":5,"extra":true})", true, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":5,"userID":null})", true, std::nullopt},
      {R"(  {"userID":"u","nextSequence":5,"anonymousID":"A","clientID":"C"} )", true, "u"},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":9223372036854775807})", true, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A"})", false, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":"5"})", false, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":5.5})", false, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":9223372036854775808})", false, std::nullopt},
      {R"({"clientID":7,"anonymousID":"A","nextSequence":5})", false, std::nullopt},
      {R"({"clientID":"C","anonymousID":"A","nextSequence":5,"userID":3})", false, std::nullopt},
      {R"([1])", false, std::nullopt},
      {R"({"clientID":"C","anonym)", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    TempDirectory tmp;
    writeFile(tmp.path() / "identity.json", c.file);
    IdentityStore store(tmp.path());
    if (c.kept) {
      EXPECT_EQ(store.clientID(), "C");
      EXPECT_EQ(store.userID(), c.user);
      // The row with outer spaces and another key order makes this byte comparison notice even a
      // rewrite with equal content.
      EXPECT_EQ(readFile(store.stateURL()), c.file) << "a readable file is not rewritten";
    } else {
      EXPECT_NE(store.clientID(), "C");
      EXPECT_EQ(store.nextSequence(), 0);
    }
  }
  TempDirectory tmp;
  writeFile(tmp.path() / "identity.json", R"({"clientID":"C","anonymousID":"A","nextSequence":5,"extra":1,"userID":null})");
  IdentityStore store(tmp.path());
  store.nextSequence();
  // The first draw rewrites the file from the known fields: 5 becomes 6, while the extra key and
  // the null userID disappear.
  EXPECT_EQ(fileOf(store), nlohmann::json({{"clientID", "C"}, {"anonymousID", "A"}, {"nextSequence", 6}}));
}

// A file that is there but unusable is logged and kept aside, never silently
// replaced; a pipe or a device is not waited on.
TEST(IdentityStore, AnUnusableFileIsKeptAsideAndLogged) {
  const std::string truncated = R"({"clientID":"C","anonymousID":"A","nextSeq)";
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  // With no writer, a blocking open of the pipe would hang, and reading /dev/zero never reaches an
  // end, so careless reading stalls the test instead of failing an expectation.
  const Case cases[] = {
      {"truncated", [&](const fs::path& p) { writeFile(p, truncated); }},
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDirectory tmp;
    c.make(tmp.path() / "identity.json");
    IdentityStore store(tmp.path());
    EXPECT_NE(store.clientID(), "C");
    EXPECT_EQ(store.nextSequence(), 0);
    std::vector<fs::path> aside;
    for (const auto& e : fs::directory_iterator(tmp.path())) {
      // rfind with position 0 can match only at the start, which makes it a prefix test.
      if (e.path().filename().string().rfind("identity.json.corrupt-", 0) == 0) aside.push_back(e.path());
    }
    ASSERT_EQ(aside.size(), 1u);
    // Only the regular file can be read back; reading the pipe or the device here would itself
    // block or never end.
    if (std::string(c.name) == "truncated") {
      EXPECT_EQ(readFile(aside[0]), truncated);
    }
    const auto entries = lanternfly::platform::Log::recentEntries(20);
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const auto& e) {
      return e.category == "Analytics" && e.message.find("kept the file as") != std::string::npos;
    }));
  }
}

// The relaunch overlap: two stores on one directory never hand out one number twice.
TEST(IdentityStore, TwoStoresOnOneDirectoryNeverReuseANumber) {
  TempDirectory tmp;
  IdentityStore a(tmp.path());
  IdentityStore b(tmp.path());
  std::vector<int64_t> fromA, fromB;
  // Each thread fills its own vector, and fromA is read only after the join, so the vectors need
  // no lock.
  std::thread ta([&] {
    for (int i = 0; i < 200; ++i) fromA.push_back(a.nextSequence());
  });
  for (int i = 0; i < 200; ++i) fromB.push_back(b.nextSequence());
  ta.join();
  std::set<int64_t> all(fromA.begin(), fromA.end());
  all.insert(fromB.begin(), fromB.end());
  EXPECT_EQ(all.size(), 400u);
  // 400 distinct numbers counted from 0 with 399 as the highest leave no gap: a lost draw would
  // push the maximum up.
  EXPECT_EQ(*all.rbegin(), 399);
  EXPECT_EQ(a.clientID(), b.clientID());
}

TEST(IdentityStore, CreationFailsWhereNoDirectoryCanBe) {
  TempDirectory tmp;
  writeFile(tmp.path() / "file", "");
  // The parent is a regular file, so no directory can be made below it, and the error must leave
  // the constructor as std::system_error.
  EXPECT_THROW(IdentityStore(tmp.path() / "file" / "identity"), std::system_error);
}
