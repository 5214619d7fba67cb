/*
 * These tests run the session store against real files in a private data directory for each test,
 * and check session identifiers on their own. Most store tests follow one path: an identifier
 * becomes a path through defaultURL(), a manifest is written there, and it is read, listed or
 * deleted. Failures go through expectStoreError(), which checks the kind and hands the error back
 * so its path and wording can be examined too. The fixture points XDG_DATA_HOME at its own root
 * before the test body runs, so the sessions directory does not exist until a store call makes it.
 */
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/files/RegularFile.h"
#include "shared/Session/SessionID.h"
#include "shared/Session/ZEPHSessionStore.h"

using namespace lanternfly;
namespace fs = std::filesystem;
using Kind = StoreError::Kind;

namespace {

// A file that cannot be opened gives an empty string rather than an error, so a comparison with
// expected contents fails in the ordinary way.
std::string contents(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// One valid window layer is enough for a full round trip. Tests tell two manifests apart by
// contentID, or spoil a single field of the layer to make one step fail.
zeph::Manifest sampleManifest(std::string contentID = "deck") {
  zeph::Layer layer{"lyr_window_primary",
                    zeph::LayerType::window,
                    zeph::Placement::anchored(zeph::Anchor::center),
                    zeph::DeviceAffinity::primary,
                    zeph::VisibilityControl::creator,
                    {},
                    {"lanternfly.local", std::nullopt, zeph::AuthorKind::human},
                    zeph::WindowContent{zeph::WindowSource::pdf, "file:///tmp/a.pdf", 4, 2, std::nullopt},
                    false};
  return {"1.2", std::move(contentID), zeph::Date{}, {layer}};
}

// Runs fn and returns the StoreError it threw, copied out so that callers can look further into
// it. Another type of exception passes through and fails the test by itself. The kinds are
// compared as integers so that a mismatch prints as numbers.
template <class Fn> StoreError expectStoreError(Fn&& fn, Kind kind) {
  try {
    fn();
  } catch (const StoreError& e) {
    EXPECT_EQ(static_cast<int>(e.kind()), static_cast<int>(kind)) << e.what();
    return e;
  }
  ADD_FAILURE() << "no StoreError";
  // The failure is already recorded here; this placeholder only lets the caller carry on, since a
  // function that returns a value cannot use the ASSERT macros.
  return StoreError(kind, {}, "");
}

// Each test gets its own XDG_DATA_HOME.
class SessionStoreTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id keeps parallel runs apart and the test name keeps tests within a run apart.
    // An id can be reused, so whatever an earlier run left at this path is removed first.
    root_ = fs::temp_directory_path() / ("lf-sessions-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path sessions() const { return root_ / "Lanternfly" / "sessions"; }
  fs::path root_;
};

} // namespace

TEST_F(SessionStoreTest, ListingCreatesTheDirectoryAndKeepsOnlySessionFiles) {
  EXPECT_TRUE(ZEPHSessionStore::listSessionIDs().empty());
  ASSERT_TRUE(fs::is_directory(sessions()));
  for (const char* name :
       {"b.zeph", "a.zeph", "A.zeph", "c.ZEPH", ".d.zeph", "e.zeph.bak", "f.json", "a.b.zeph", "has space.zeph",
        "\xC3\xA4.zeph"}) {
    // The temporary stream closes at the end of the statement, so each file is complete on disk
    // before the listing.
    std::ofstream(sessions() / name) << "x";
  }
  // A directory with a fitting name is listed as well, as "g" below: the listing goes by name
  // here, not by file type.
  fs::create_directory(sessions() / "g.zeph");
  const auto ids = ZEPHSessionStore::listSessionIDs();
  // The order is by byte value: "A" (0x41) comes before "a" (0x61), and "a" before the longer
  // "a.b". Only the last suffix is cut off, so "a.b.zeph" gives "a.b", while "c.ZEPH" does not
  // match at all.
  EXPECT_EQ(ids, (std::vector<std::string>{"A", "a", "a.b", "b", "g"}));
  for (const auto& id : ids) {
    EXPECT_NO_THROW(ZEPHSessionStore::defaultURL(id)) << "listed but refused: " << id;
  }
}

// Only a regular file of sane size is read: a pipe would hang, a device
// stream for ever, a huge file exhaust memory.
TEST_F(SessionStoreTest, ReadsOnlySmallRegularFiles) {
  // Called for its side effect: the directory must exist before the test places its own files in
  // it.
  ZEPHSessionStore::sessionsDirectory();
  ASSERT_EQ(::mkfifo((sessions() / "pipe.zeph").c_str(), 0600), 0);
  // The link is followed to a device, so a check of the directory entry alone would not be enough.
  fs::create_symlink("/dev/zero", sessions() / "zero.zeph");
  std::ofstream(sessions() / "huge.zeph") << "[";
  // Growing the file by resizing avoids writing 64 MiB of data. The expected kind is readFailed,
  // not decodeFailed, so the file has to be refused before its broken JSON is parsed.
  fs::resize_file(sessions() / "huge.zeph", 64u * 1024 * 1024);
  for (const char* id : {"pipe", "zero", "huge"}) {
    SCOPED_TRACE(id);
    expectStoreError([&] { ZEPHSessionStore::read(ZEPHSessionStore::defaultURL(id)); }, Kind::readFailed);
  }
  // What could not be read back is not written.
  auto big = sampleManifest();
  // 9 << 20 is 9,437,184 characters, so this one address takes the encoded manifest past what the
  // store accepts.
  big.layers[0].content = zeph::WindowContent{zeph::WindowSource::pdf, "file:///" + std::string(9 << 20, 'a'), 4, 2,
                                              std::nullopt};
  expectStoreError([&] { ZEPHSessionStore::write(big, sessions() / "big.zeph"); }, Kind::writeFailed);
  EXPECT_FALSE(fs::exists(sessions() / "big.zeph"));
}

TEST_F(SessionStoreTest, WritesReadsAndDeletesSessions) {
  fs::path file = ZEPHSessionStore::defaultURL("deck-1");
  EXPECT_EQ(file, sessions() / "deck-1.zeph");
  auto manifest = sampleManifest();
  ZEPHSessionStore::write(manifest, file);
  // The file holds exactly the encoder's output, with nothing added around it.
  EXPECT_EQ(contents(file), zeph::encode(manifest));
  auto back = ZEPHSessionStore::read(file);
  EXPECT_EQ(back.contentID, "deck");
  // Fatal on purpose: the next line indexes layers[0], which must exist.
  ASSERT_EQ(back.layers.size(), 1u);
  EXPECT_EQ(back.layers[0].content, manifest.layers[0].content);
  EXPECT_EQ(ZEPHSessionStore::listSessionIDs(), (std::vector<std::string>{"deck-1"}));

  ZEPHSessionStore::deleteSession("deck-1");
  EXPECT_FALSE(fs::exists(file));
  ZEPHSessionStore::deleteSession("never-written"); // nothing there: no error
  EXPECT_TRUE(ZEPHSessionStore::listSessionIDs().empty());
}

TEST_F(SessionStoreTest, ErrorsCarryTheirPathAndText) {
  fs::path missing = sessions() / "missing.zeph";
  // With the directory in place, the missing file is the only reason left for the read to fail.
  ZEPHSessionStore::sessionsDirectory();
  auto e = expectStoreError([&] { ZEPHSessionStore::read(missing); }, Kind::readFailed);
  EXPECT_EQ(e.path(), missing);
  EXPECT_EQ(e.description(),
            "ZEPHSessionStore: failed to read manifest from " + missing.string() + ": " + e.cause());

  fs::path broken = sessions() / "broken.zeph";
  std::ofstream(broken) << "{not json";
  e = expectStoreError([&] { ZEPHSessionStore::read(broken); }, Kind::decodeFailed);
  // rfind(prefix, 0) can match only at position 0, so a result of 0 means "starts with". The text
  // after the prefix comes from the parser or the system and is left open.
  EXPECT_EQ(
      e.description().rfind("ZEPHSessionStore: failed to decode manifest from " + broken.string() + ": ", 0),
      0u);

  fs::path nowhere = root_ / "no-such-dir" / "x.zeph";
  e = expectStoreError([&] { ZEPHSessionStore::write(sampleManifest(), nowhere); }, Kind::writeFailed);
  EXPECT_EQ(
      e.description().rfind("ZEPHSessionStore: failed to write manifest to " + nowhere.string() + ": ", 0),
      0u);

  auto bad = sampleManifest();
  // JSON has no way to write NaN, so this manifest fails while being encoded, and no file may
  // appear for it.
  bad.layers[0].placement = zeph::Placement::live({std::numeric_limits<double>::quiet_NaN(), 0, 0});
  e = expectStoreError([&] { ZEPHSessionStore::write(bad, sessions() / "bad.zeph"); }, Kind::encodeFailed);
  EXPECT_EQ(e.description().rfind("ZEPHSessionStore: failed to encode manifest: ", 0), 0u);
  EXPECT_FALSE(fs::exists(sessions() / "bad.zeph"));
}

// The presenter is told what happened to the deck's layout in plain words,
// never the store's own; the log keeps the detail (description()).
TEST_F(SessionStoreTest, PlainDescriptionsSayWhatHappenedToTheLayout) {
  // Nothing is opened at this path; the errors in the table are built by hand. Its parent folder
  // shows up in the permission_denied text.
  const fs::path file = "/home/ada/.local/share/Lanternfly/sessions/abc.zeph";
  const auto code = [](std::errc e) { return std::make_error_code(e); };
  const struct {
    Kind kind;
    std::error_code code;
    std::string expected;
  } cases[] = {
      {Kind::writeFailed, code(std::errc::no_space_on_device),
       "The deck's layout couldn't be saved: the disk is full"},
      {Kind::writeFailed,
       {EDQUOT, std::system_category()},
       "The deck's layout couldn't be saved: your disk quota is used up"},
      {Kind::writeFailed, code(std::errc::read_only_file_system),
       "The deck's layout couldn't be saved: the disk is read-only"},
      {Kind::writeFailed, code(std::errc::permission_denied),
       "The deck's layout couldn't be saved: Lanternfly isn't allowed to write to "
       "/home/ada/.local/share/Lanternfly/sessions"},
      {Kind::directoryCreateFailed, code(std::errc::no_space_on_device),
       "The deck's layout couldn't be saved: the disk is full"},
      {Kind::writeFailed, platform::RegularFile::Error::tooLarge,
       "The deck's layout couldn't be saved: it is larger than Lanternfly can read back"},
      {Kind::readFailed, code(std::errc::io_error),
       "The deck's saved layout couldn't be read: the disk reported an error"},
  };
  for (const auto& c : cases) {
    const StoreError e(c.kind, file, c.code);
    EXPECT_EQ(e.plainDescription(), c.expected);
    EXPECT_EQ(e.code(), c.code);
    EXPECT_EQ(e.description().rfind("ZEPHSessionStore: ", 0), 0u) << "the log's detail stays";
  }

  // Failures met for real.
  fs::path broken = sessions() / "broken.zeph";
  ZEPHSessionStore::sessionsDirectory();
  std::ofstream(broken) << "{not json";
  EXPECT_EQ(expectStoreError([&] { ZEPHSessionStore::read(broken); }, Kind::decodeFailed).plainDescription(),
            "The deck's saved layout couldn't be read: the file is damaged or from a newer Lanternfly");
  // The plain text names the missing folder, not the file that was to go into it.
  const fs::path nowhere = root_ / "no-such-dir" / "x.zeph";
  EXPECT_EQ(expectStoreError([&] { ZEPHSessionStore::write(sampleManifest(), nowhere); }, Kind::writeFailed)
                .plainDescription(),
            "The deck's layout couldn't be saved: its folder is gone, " + nowhere.parent_path().string());
}

TEST_F(SessionStoreTest, FailedWriteLeavesThePreviousFile) {
  // A name so long that the temporary file beside it cannot be created.
  fs::path file = ZEPHSessionStore::defaultURL(std::string(240, 's'));
  const std::string before = zeph::encode(sampleManifest("first"));
  std::ofstream(file) << before; // written directly: the long name itself is fine
  expectStoreError([&] { ZEPHSessionStore::write(sampleManifest("second"), file); }, Kind::writeFailed);
  EXPECT_EQ(contents(file), before);
}

TEST_F(SessionStoreTest, UnsafeIdentifiersNeverBecomePaths) {
  // The list covers empty and dot names, separators, an absolute path, white space and a non-ASCII
  // letter in UTF-8. The same refusal is reported as readFailed by defaultURL() and as writeFailed
  // by deleteSession().
  for (const char* id : {"", ".", "..", "../escape", "a/b", "/etc/passwd", "a b", "tab\t", "\xC3\xA4"}) {
    SCOPED_TRACE(id);
    expectStoreError([&] { ZEPHSessionStore::defaultURL(id); }, Kind::readFailed);
    expectStoreError([&] { ZEPHSessionStore::deleteSession(id); }, Kind::writeFailed);
  }
  EXPECT_TRUE(isSafeSessionID("lfy_session_0a1b"));
  EXPECT_TRUE(isSafeSessionID("a.b-C_9"));
  // The single entry is the sessions directory itself; a file made through "../escape" would have
  // been a second one beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(root_ / "Lanternfly"), fs::directory_iterator()), 1);
}

TEST_F(SessionStoreTest, DirectoryThatCannotBeMadeIsReported) {
  fs::path file = root_ / "not-a-directory";
  std::ofstream(file) << "x";
  ::setenv("XDG_DATA_HOME", file.c_str(), 1);
  auto e = expectStoreError([] { ZEPHSessionStore::listSessionIDs(); }, Kind::directoryCreateFailed);
  // The error names the first directory that could not be made, the one directly under the plain
  // file, not the sessions directory below it.
  EXPECT_EQ(e.path(), file / "Lanternfly");
  EXPECT_EQ(e.description().rfind("ZEPHSessionStore: failed to create directory at " + (file / "Lanternfly").string(), 0),
            0u);
}

TEST(SessionID, NewIdentifiersAreRandomAndWellFormed) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string id = zeph::newSessionID();
    // The prefix "lfy_session_" has 12 characters, and 32 lowercase hex digits follow: 12 + 32 =
    // 44. The search below starts at 12 to skip the prefix.
    ASSERT_EQ(id.size(), 44u);
    EXPECT_EQ(id.rfind("lfy_session_", 0), 0u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef", 12), std::string::npos) << id;
    EXPECT_TRUE(isSafeSessionID(id));
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 20u);
}
