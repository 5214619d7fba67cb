/*
 * Checks which files DeckIdentity::hash() treats as the same deck. The identity is the SHA-256 of
 * path, size and modification time in whole seconds, so each test changes one of these on a
 * temporary file and compares hashes. The content itself plays no part, and URLs that name no
 * existing file give no identity.
 */
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/crypto/Sha256.h"
#include "platform/files/FileURL.h"
#include "shared/Session/DeckIdentity.h"

using namespace lanternfly;
namespace fs = std::filesystem;

namespace {

void setModified(const fs::path& p, time_t seconds, long nanoseconds) {
  // Nanoseconds count forward from the second even before 1970. The access time is left as it was.
  struct timespec times[2] = {{0, UTIME_OMIT}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

class DeckIdentityTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process ID keeps test runs going on at once apart.
    dir_ = fs::temp_directory_path() / ("lf-deck-" + std::to_string(::getpid()));
    fs::create_directories(dir_ / "x");
    deck_ = dir_ / "a.pdf";
    std::ofstream(deck_) << std::string(1234, 'p');
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_, deck_;
};

} // namespace

TEST_F(DeckIdentityTest, KeyIsPathSizeAndTruncatedModificationTime) {
  setModified(deck_, 2, 900'000'000);
  EXPECT_EQ(DeckIdentity::hash(platform::fileURL(deck_)), platform::sha256Hex(deck_.string() + "|1234|2"));
  // -2 s plus 0.5 s is -1.5 s, which must become -1: the fraction is cut towards zero, where
  // rounding down would give -2.
  setModified(deck_, -2, 500'000'000); // 1.5 s before 1970
  EXPECT_EQ(DeckIdentity::hash(platform::fileURL(deck_)), platform::sha256Hex(deck_.string() + "|1234|-1"));

  auto id = *DeckIdentity::hash(platform::fileURL(deck_));
  EXPECT_EQ(id.size(), 64u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST_F(DeckIdentityTest, WhatChangesTheIdentity) {
  auto id = DeckIdentity::hash(platform::fileURL(deck_));
  ASSERT_TRUE(id);
  // Written by hand so that the dot segments reach hash() unchanged.
  EXPECT_EQ(DeckIdentity::hash("file://" + (dir_ / "x" / ".." / "a.pdf").string()), id);
  EXPECT_EQ(DeckIdentity::hash("file://" + (dir_ / "." / "a.pdf").string()), id);

  fs::create_symlink(deck_, dir_ / "link.pdf");
  // The link's own path counts, not its target's.
  EXPECT_NE(DeckIdentity::hash(platform::fileURL(dir_ / "link.pdf")), id);
  fs::copy_file(deck_, dir_ / "copy.pdf");
  EXPECT_NE(DeckIdentity::hash(platform::fileURL(dir_ / "copy.pdf")), id);

  setModified(deck_, 1'700'000'000, 0);
  auto before = DeckIdentity::hash(platform::fileURL(deck_));
  std::ofstream(deck_) << std::string(1234, 'q'); // same size, new content
  // A minute later, since a rewrite of equal size within the same second would keep the identity.
  setModified(deck_, 1'700'000'060, 0);
  EXPECT_NE(DeckIdentity::hash(platform::fileURL(deck_)), before);

  EXPECT_TRUE(DeckIdentity::hash(platform::fileURL(dir_ / "x")));
  // A directory has an identity too, and a trailing slash does not alter it.
  EXPECT_EQ(DeckIdentity::hash(platform::fileURL(dir_ / "x")),
            DeckIdentity::hash(platform::fileURL(dir_ / "x") + "/"));
}

TEST_F(DeckIdentityTest, NoIdentityWithoutAReadableFile) {
  EXPECT_FALSE(DeckIdentity::hash("https://example.test/a.pdf"));
  EXPECT_FALSE(DeckIdentity::hash(platform::fileURL(dir_ / "missing.pdf")));
  EXPECT_FALSE(DeckIdentity::hash(deck_.string())); // a path is not a URL
}
