/*
 * Checks the settings store from outside, mostly by writing through one Settings object and
 * reading back through another opened on the same file, so that what is compared has been through
 * the JSON text. Tests that need no file, or that count writes or make them fail, give the store a
 * MemorySettingsStorage instead. The delay passed to a store decides who writes: a few
 * milliseconds lets the delayed write run during the test, while 10 s leaves the write to
 * synchronize() or the destructor. Inner blocks therefore matter, since closing one destroys the
 * store and flushes it before the file is examined.
 */
#include "platform/settings/Settings.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/SettingsFile.h"
#include "platform/settings/SettingsJson.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <functional>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/Log.h"

using namespace lanternfly::platform;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Gives each test an empty folder of its own and helpers to plant a settings file, find files
// moved aside and search the log.
class SettingsTest : public ::testing::Test {
protected:
  // The process id and test name keep test processes running side by side apart. A process id can
  // come round again, so leftovers under the same name are removed first.
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("lf-settings-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  // Runs after the test body has returned, so stores local to the test have already made their
  // last write and cannot recreate the folder afterwards.
  void TearDown() override { fs::remove_all(dir_); }

  // SetUp does not create the "Lanternfly" folder: a test that starts without a file also checks
  // that the store makes the missing folder.
  fs::path file() const { return dir_ / "Lanternfly" / "settings.json"; }
  void writeFile(const std::string& text) const {
    fs::create_directories(file().parent_path());
    // The stream is a temporary, closed at the end of this statement, so the text is in the file
    // before a store opens it.
    std::ofstream(file()) << text;
  }
  // A file that cannot be opened reads as an empty string, so compare with non-empty text to prove
  // that the file exists.
  static std::string readFile(const fs::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Needs the settings folder to exist, as directory_iterator throws otherwise. The order of the
  // result is unspecified.
  std::vector<fs::path> asideFiles() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(file().parent_path())) {
      if (e.path().filename().string().rfind("settings.json.corrupt-", 0) == 0) out.push_back(e.path());
    }
    return out;
  }
  // Matches a fragment anywhere in a message, but looks only at the newest 50 entries and skips
  // other categories.
  static bool logged(const std::string& fragment) {
    for (const auto& e : Log::recentEntries(50)) {
      if (e.category == "Settings" && e.message.find(fragment) != std::string::npos) return true;
    }
    return false;
  }

  fs::path dir_;
};

// 2024-05-01T12:51:30.123456Z. All six fractional digits are in use, so a date cut to milliseconds
// would come back as .123000 and fail the comparison.
const SettingsValue::Date kDate = SettingsValue::Date{} + std::chrono::microseconds(1714567890123456);

} // namespace

TEST_F(SettingsTest, EveryTypeSurvivesTheFile) {
  // Holds a zero byte and the codes of { and ". Five bytes also leave an incomplete last group of
  // three for base64.
  const SettingsValue::Data blob{0x00, 0xff, 0x10, 0x7b, 0x22};
  // Has a "$data" key like an encoded blob, so it comes back as a dictionary only if the writer
  // wraps it. It is stored both at the top level and inside another dictionary.
  const SettingsValue::Dictionary dollarDict{{"$data", "not a blob"}, {"plain", int64_t{1}}};
  {
    Settings s(file());
    s.set("bool", true);
    s.set("int", int64_t{-42});
    s.set("double", 2.0);
    s.set("string", "caf\xc3\xa9 \"quoted\"");
    s.set("date", kDate);
    s.set("data", blob);
    s.set("empty data", SettingsValue::Data{});
    s.set("array", SettingsValue::Array{1, "two", SettingsValue::Array{3.5}});
    s.set("dict", SettingsValue::Dictionary{{"k", false}, {"nested", dollarDict}});
    s.set("dollar dict", dollarDict);
    EXPECT_TRUE(s.synchronize());
  }
  Settings r(file());
  // Keys come back in byte order, not in the order they were set: "dollar dict" precedes "double"
  // because l sorts before u.
  EXPECT_EQ(r.keys(), (std::vector<std::string>{"array", "bool", "data", "date", "dict", "dollar dict", "double",
                                                "empty data", "int", "string"}));
  EXPECT_EQ(r.boolValue("bool"), true);
  EXPECT_EQ(r.integer("int"), -42);
  EXPECT_EQ(r.doubleValue("double"), 2.0);
  EXPECT_EQ(r.value("double")->type(), SettingsValue::Type::Double); // 2.0 stays a double
  EXPECT_EQ(r.string("string"), "caf\xc3\xa9 \"quoted\"");
  EXPECT_EQ(r.date("date"), kDate);
  EXPECT_EQ(r.data("data"), blob);
  // An empty blob must be present and empty, which differs from the absent result of a missing
  // key.
  EXPECT_EQ(r.data("empty data"), SettingsValue::Data{});
  EXPECT_EQ(r.array("array"), (SettingsValue::Array{1, "two", SettingsValue::Array{3.5}}));
  EXPECT_EQ(r.dictionary("dollar dict"), dollarDict);
  EXPECT_EQ(r.dictionary("dict")->at("nested"), SettingsValue(dollarDict));
}

TEST_F(SettingsTest, TypedReadsOfAnotherTypeAreAbsent) {
  Settings s(std::make_unique<MemorySettingsStorage>());
  s.set("n", 3);
  s.set("text", "3");
  EXPECT_EQ(s.integer("n"), 3);
  EXPECT_EQ(s.doubleValue("n"), 3.0); // the one widening read
  EXPECT_FALSE(s.boolValue("n"));
  EXPECT_FALSE(s.string("n"));
  EXPECT_FALSE(s.data("text"));
  EXPECT_FALSE(s.integer("text"));
  EXPECT_FALSE(s.value("missing"));
  EXPECT_FALSE(s.contains("missing"));
}

// Lengths 0 to 7 meet each remainder of base64's three-byte groups at least twice. Each pass after
// the first also opens the previous pass's file and replaces its blob.
TEST_F(SettingsTest, BlobsOfEveryLengthRoundTrip) {
  SettingsValue::Data blob;
  for (int len = 0; len < 8; ++len) {
    {
      Settings s(file());
      s.set("blob", blob);
    }
    EXPECT_EQ(Settings(file()).data("blob"), blob) << "length " << len;
    // Grown only after the comparison, so that the blob holds exactly len bytes during each pass.
    blob.push_back(uint8_t(0xf0 + len));
  }
}

TEST_F(SettingsTest, ObserversHearRealChangesOfTheirKeyOnly) {
  Settings s(std::make_unique<MemorySettingsStorage>());
  std::vector<std::optional<SettingsValue>> seen;
  auto sub = s.observe("k", [&](const std::string& key, const std::optional<SettingsValue>& v) {
    EXPECT_EQ(key, "k");
    seen.push_back(v);
  });
  int second = 0;
  auto other = s.observe("k", [&](const std::string&, const std::optional<SettingsValue>&) { ++second; });
  s.set("k", 1);
  s.set("k", 1);   // equal: nobody
  s.set("other", 1);
  // Equality compares the variant's alternative before its value, so integer 1 and double 1.0
  // differ.
  s.set("k", 1.0); // another type is a change
  s.remove("k");
  s.remove("k");   // absent: nobody
  // Of the six calls above, three are heard: 1, then 1.0, then the removal, which arrives as an
  // empty optional. There is no wait before this check, so observers must have been called by the
  // time set() and remove() return.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], SettingsValue(1));
  EXPECT_EQ(seen[1], SettingsValue(1.0));
  EXPECT_FALSE(seen[2]);
  EXPECT_EQ(second, 3);
  // Ends this subscription alone; the second observer of the same key still hears the next change
  // and reaches 4.
  sub.cancel();
  s.set("k", 2);
  EXPECT_EQ(seen.size(), 3u);
  EXPECT_EQ(second, 4);
}

TEST_F(SettingsTest, TwoThreadsWritingDifferentKeysLoseNothing) {
  constexpr int kPerThread = 300;
  {
    Settings s(file(), 1ms); // writes race with the setters
    auto writer = [&](const std::string& prefix) {
      for (int i = 0; i < kPerThread; ++i) s.set(prefix + std::to_string(i), i);
    };
    std::thread a(writer, "a.");
    std::thread b(writer, "b.");
    a.join();
    b.join();
    EXPECT_TRUE(s.synchronize());
  }
  Settings r(file());
  // Two prefixes times 300 numbers make 600 distinct keys; a lost update would leave fewer.
  EXPECT_EQ(r.keys().size(), size_t(2 * kPerThread));
  for (int i = 0; i < kPerThread; ++i) {
    ASSERT_EQ(r.integer("a." + std::to_string(i)), i);
    ASSERT_EQ(r.integer("b." + std::to_string(i)), i);
  }
}

TEST_F(SettingsTest, ChangesReachTheFileWithoutSynchronize) {
  Settings s(file(), 5ms);
  s.set("k", "v");
  // Neither synchronize() nor the destructor has run here, so only the delayed write can create
  // the file. The 5 s deadline merely keeps a failure from looping for ever.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!fs::exists(file()) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(2ms);
  }
  // Reads while the first store is still open. The file's existence is enough to go by because a
  // write replaces the text in one step and never shows half of it.
  EXPECT_EQ(Settings(file()).string("k"), "v");
}

TEST_F(SettingsTest, ChangesCloseTogetherAreWrittenOnce) {
  auto storage = std::make_unique<MemorySettingsStorage>();
  // The store takes ownership of the storage, so this pointer is good only while s lives.
  auto* mem = storage.get();
  Settings s(std::move(storage), 10s);
  for (int i = 0; i < 50; ++i) s.set("k" + std::to_string(i), i);
  EXPECT_EQ(mem->writes(), 0);
  EXPECT_TRUE(s.synchronize());
  // With nothing changed since the last write, this succeeds without writing, which keeps the
  // count at 1.
  EXPECT_TRUE(s.synchronize()); // nothing pending
  EXPECT_EQ(mem->writes(), 1);
}

TEST_F(SettingsTest, DestroyingTheStoreWritesPendingChanges) {
  {
    // The 10 s delay cannot run out before the block ends, so the value reaches the file through
    // the destructor.
    Settings s(file(), 10s);
    s.set("k", true);
  }
  EXPECT_EQ(Settings(file()).boolValue("k"), true);
}

TEST_F(SettingsTest, FileIsPrivateSortedJsonAndNoTemporaryIsLeft) {
  {
    Settings s(file());
    s.set("b", 2);
    s.set("a", 1);
  }
  struct stat st {};
  ASSERT_EQ(::stat(file().c_str(), &st), 0);
  // The mask drops the file-type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(readFile(file()), "{\n  \"a\": 1,\n  \"b\": 2\n}\n");
  // One entry in the folder means the settings file alone, with no temporary beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);
}

TEST_F(SettingsTest, ValuesTheFileCannotCarryAreRefused) {
  Settings s(std::make_unique<MemorySettingsStorage>());
  EXPECT_THROW(s.set("nan", NAN), std::invalid_argument);
  // The bad number sits inside an array, so the check has to descend into containers.
  EXPECT_THROW(s.set("inf", SettingsValue::Array{1, INFINITY}), std::invalid_argument);
  EXPECT_THROW(s.set("bad", std::string("\xff\xfe")), std::invalid_argument);
  EXPECT_THROW(s.set("\xff", 1), std::invalid_argument);
  // A refused value must leave no trace: set() throws before the key is kept.
  EXPECT_TRUE(s.keys().empty());
}

TEST_F(SettingsTest, CorruptFileIsKeptAsideAndTheStoreStartsEmpty) {
  const std::string bad = "{\"k\": 1,,, not json";
  writeFile(bad);
  Settings s(file());
  EXPECT_TRUE(s.keys().empty());
  auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), bad);
  // The bad file is moved, not copied, which leaves the path free for the write below.
  EXPECT_FALSE(fs::exists(file()));
  EXPECT_TRUE(logged("are not a JSON object"));
  s.set("k", 2);
  EXPECT_TRUE(s.synchronize());
  EXPECT_EQ(Settings(file()).integer("k"), 2);
}

// A file of many tiny values is refused before it is built: at the limit
// it opens, one value more and it is kept aside unread.
TEST_F(SettingsTest, AFileOfMoreValuesThanTheLimitIsKeptAside) {
  // {"many":[0,...]} counts its opening, its colon, the array's opening and
  // one separator fewer than its elements.
  const size_t atLimit = SettingsJson::maxValues - 2;
  // With maxValues at 100000, 99998 elements count 1 + 1 + 1 + 99997 = 100000 and are accepted;
  // 99999 elements count 100001 and are refused.
  for (size_t elements : {atLimit, atLimit + 1}) {
    SCOPED_TRACE(std::to_string(elements) + " elements");
    std::string text = "{\"many\":[0";
    for (size_t i = 1; i < elements; ++i) {
      text += ",0";
    }
    writeFile(text + "]}");
    Settings s(file());
    const auto many = s.array("many");
    if (elements == atLimit) {
      ASSERT_TRUE(many);
      EXPECT_EQ(many->size(), elements);
      EXPECT_TRUE(asideFiles().empty());
    } else {
      EXPECT_FALSE(many);
      EXPECT_EQ(asideFiles().size(), 1u);
      EXPECT_TRUE(logged("are not a JSON object of at most 100000 values"));
    }
  }
}

TEST_F(SettingsTest, ASecondCorruptFileDoesNotReplaceTheFirst) {
  // Both texts are valid JSON but not objects, so each is refused as a whole.
  for (const char* text : {"[1]", "null"}) {
    writeFile(text);
    // Opening the store is what moves the file aside; the next pass then plants a new one at the
    // same path.
    Settings s(file());
  }
  auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 2u);
  // Compared with each other rather than with fixed texts, because the directory listing has no
  // set order.
  EXPECT_NE(readFile(aside[0]), readFile(aside[1]));
}

TEST_F(SettingsTest, MalformedEntriesAreDroppedAndTheRestKept) {
  // "@@" is not base64, null has no SettingsValue type and 30 February does not exist.
  writeFile(R"({"good": 1, "bad": {"$data": "@@"}, "worse": null, "date": {"$date": "2024-02-30T00:00:00.000000Z"}})");
  {
    Settings s(file());
    EXPECT_EQ(s.keys(), std::vector<std::string>{"good"});
    // The rejected keys are logged in sorted order, although "worse" comes before "date" in the
    // file.
    EXPECT_TRUE(logged("bad, date, worse"));
  }
  ASSERT_EQ(asideFiles().size(), 1u);
  EXPECT_EQ(Settings(file()).keys(), std::vector<std::string>{"good"});
  EXPECT_EQ(asideFiles().size(), 1u); // the rewritten file is clean
}

TEST_F(SettingsTest, UnreadableFileIsMovedAside) {
  fs::create_directories(file()); // a directory where the file should be
  Settings s(file());
  EXPECT_TRUE(s.keys().empty());
  EXPECT_TRUE(logged("could not be read"));
  s.set("k", 1);
  EXPECT_TRUE(s.synchronize());
  EXPECT_EQ(Settings(file()).integer("k"), 1);
}

// Too deep for the recursive conversion: the value is malformed, the other
// keys stay and the file is kept aside, so the next start does not meet it.
TEST_F(SettingsTest, ValuesNestedTooDeeplyAreMalformed) {
  const int depth = 16500;
  // The 511 nested arrays under "limit" must still load, while the 16500 under "deep" cost only
  // that one key.
  writeFile("{\"deep\": " + std::string(depth, '[') + std::string(depth, ']') +
            ", \"limit\": " + std::string(511, '[') + std::string(511, ']') + ", \"good\": 1}");
  {
    Settings s(file());
    EXPECT_EQ(s.keys(), (std::vector<std::string>{"good", "limit"}));
    EXPECT_TRUE(logged("hold malformed values under deep"));
  }
  EXPECT_EQ(asideFiles().size(), 1u);
  EXPECT_EQ(Settings(file()).integer("good"), 1);
}

// Only a regular file of sane size is read: anything else would hang (a pipe),
// stream for ever (a device) or exhaust memory, at every start.
TEST_F(SettingsTest, WhatIsNotASmallRegularFileIsMovedAside) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
  };
  const Case cases[] = {
      {"pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }},
      {"link to a device", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }},
      {"huge",
       [](const fs::path& p) {
         // The stream closes at the end of this statement, so the resize below extends a finished
         // one-byte file to 64 MiB of zero bytes.
         std::ofstream(p) << "{";
         fs::resize_file(p, 64u * 1024 * 1024);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each case with an empty folder, so that the count of one file set aside belongs to
    // this case.
    fs::remove_all(file().parent_path());
    fs::create_directories(file().parent_path());
    c.make(file());
    Settings s(file());
    EXPECT_TRUE(s.keys().empty());
    EXPECT_TRUE(logged("could not be read"));
    EXPECT_EQ(asideFiles().size(), 1u);
    // symlink_status looks at the link itself, so a link left in place is noticed whatever its
    // target is.
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
  }
}

// A writer killed half-way (here by the file-size limit's SIGXFSZ) leaves no
// temporary file beside the settings.
TEST_F(SettingsTest, AKilledWriterLeavesNoTemporary) {
  writeFile("{\"k\": 1}");
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // SIGXFSZ dumps core by default; a zero limit keeps a core file from being left behind.
    rlimit none{0, 0};
    ::setrlimit(RLIMIT_CORE, &none);
    rlimit small{4096, 4096};
    ::setrlimit(RLIMIT_FSIZE, &small);
    std::string error;
    SettingsFile storage(file());
    // 1 MiB is 256 times the 4096-byte limit, so the signal arrives during the write. Should
    // write() return instead, the child exits normally and the WIFSIGNALED check in the parent
    // fails.
    storage.write(std::string(1 << 20, ' '), error);
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer was not killed";
  EXPECT_EQ(readFile(file()), "{\"k\": 1}");
  EXPECT_EQ(std::distance(fs::directory_iterator(file().parent_path()), fs::directory_iterator{}), 1);
}

// A failed write is logged, kept pending and told to observers of the write
// problem once (not again while it fails the same way); the next write that
// succeeds clears the problem.
TEST_F(SettingsTest, FailedWriteIsReportedAndRetried) {
  auto storage = std::make_unique<MemorySettingsStorage>();
  auto* mem = storage.get();
  // The long delay keeps the timer out of the way, so each synchronize() below is one write
  // attempt.
  Settings s(std::move(storage), 10s);
  std::vector<std::optional<std::string>> told;
  auto subscription = s.observeWriteProblem([&](const std::optional<std::string>& problem) { told.push_back(problem); });
  mem->setFailWrites(true);
  s.set("k", 1);
  EXPECT_FALSE(s.synchronize());
  EXPECT_TRUE(logged("could not write settings"));
  s.set("k", 2);
  // Fails with the same message as before, so observers are not told again.
  EXPECT_FALSE(s.synchronize());
  EXPECT_EQ(s.writeProblem(), "writes fail in this test");
  mem->setFailWrites(false);
  EXPECT_TRUE(s.synchronize());
  ASSERT_TRUE(mem->text());
  // The value set last is the one written, although both earlier attempts failed.
  EXPECT_NE(mem->text()->find("\"k\": 2"), std::string::npos);
  EXPECT_EQ(s.writeProblem(), std::nullopt);
  // Three attempts give two notices: the first failure, and the empty optional once a write
  // succeeds.
  EXPECT_EQ(told, (std::vector<std::optional<std::string>>{"writes fail in this test", std::nullopt}));
}

TEST(SettingsPath, FollowsXdgConfigHome) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the pointer from getenv; afterwards `saved` serves only
  // to tell set from unset.
  const std::string savedValue = saved ? saved : "";
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  struct Case {
    const char* xdg; // nullptr = unset
    fs::path expected;
  };
  // An empty or a relative XDG_CONFIG_HOME counts as unset and falls back to .config in the home
  // folder.
  const Case cases[] = {
      {"/tmp/cfg", "/tmp/cfg/Lanternfly/settings.json"},
      {nullptr, fs::path(home) / ".config/Lanternfly/settings.json"},
      {"", fs::path(home) / ".config/Lanternfly/settings.json"},
      {"relative/dir", fs::path(home) / ".config/Lanternfly/settings.json"},
  };
  for (const auto& c : cases) {
    if (c.xdg) ::setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else ::unsetenv("XDG_CONFIG_HOME");
    // EXPECT rather than ASSERT, so that a failing case still reaches the restore below.
    EXPECT_EQ(Settings::defaultFilePath(), c.expected) << (c.xdg ? c.xdg : "(unset)");
  }
  // The environment belongs to the whole process, so later tests would otherwise see the last
  // case's value.
  if (saved) ::setenv("XDG_CONFIG_HOME", savedValue.c_str(), 1);
  else ::unsetenv("XDG_CONFIG_HOME");
}
