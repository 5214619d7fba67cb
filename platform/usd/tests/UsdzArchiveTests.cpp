/*
 * Exercises package reading and package-relative path resolution through their public calls.
 * Packages are built in memory by a test helper or read from fixture files, opened as byte
 * buffers, then checked through their entry list, name lookup and data spans. Damaged packages
 * start from one good archive, so each case differs from it by a known edit. Failures are
 * recognised by a fragment of the error message, which ties these tests to the wording of those
 * messages.
 */
#include "platform/usd/UsdzArchive.h"

#include <gtest/gtest.h>

#include "platform/usd/UsdAssetResolver.h"
#include "platform/usd/UsdError.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {
std::string text(const UsdzArchive& archive, const UsdzArchive::Entry& entry) {
  auto span = archive.data(entry);
  return {span.begin(), span.end()};
}
} // namespace

TEST(UsdzArchive, ListsStoredEntriesAlignedAndInOrder) {
  auto archive = UsdzArchive::open(
      testusd::bytesOf(testusd::makeUsdz({{"root.usda", "#usda 1.0\n"}, {"tex/a.png", "PNGDATA"}})), "m.usdz");
  ASSERT_EQ(archive.entries().size(), 2u);
  EXPECT_EQ(archive.entries()[0].name, "root.usda");
  // The offset is that of the entry's data, which USDZ requires to start on a 64-byte boundary.
  EXPECT_EQ(archive.entries()[0].offset % 64, 0u);
  EXPECT_EQ(text(archive, archive.entries()[1]), "PNGDATA");
  ASSERT_NE(archive.find("tex/a.png"), nullptr);
  // Lookup takes the full path within the package, so a bare file name finds nothing.
  EXPECT_EQ(archive.find("a.png"), nullptr);
}

TEST(UsdzArchive, RefusesDamagedOrUnsupportedPackages) {
  const std::string good = testusd::makeUsdz({{"root.usda", "#usda 1.0\n"}});
  std::string badCrc = good;
  // Changes the stored "#usda" to "#Xsda" and keeps the length, so only the checksum can give the
  // damage away.
  badCrc[good.find("#usda") + 1] = 'X';
  std::string pastEnd = good; // local header offset of the entry far past the end
  // The explicit length 4 is the size of a central directory header's signature; the fields
  // patched below are counted from its start.
  const size_t centralAt = good.find(std::string("PK\x01\x02", 4));
  // The header offset is a little-endian 32-bit field at bytes 42 to 45. Setting its lowest byte
  // to 0x7f and its highest to 0x70 gives at least 0x7000007f, far beyond this small package.
  pastEnd[centralAt + 42] = '\x7f';
  pastEnd[centralAt + 45] = '\x70';
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"compressed", testusd::makeUsdz({{"root.usda", "x", 8}}), "compressed entries are not allowed"},
      {"encrypted", testusd::makeUsdz({{"root.usda", "x", 0, 1}}), "encrypted entries are not allowed"},
      {"truncated directory", good.substr(0, good.size() - 30), "no ZIP end-of-directory record"},
      {"cut through the directory", good.substr(0, centralAt + 10) + good.substr(good.size() - 22),
       "outside the package"},
      {"offset past the end", pastEnd, "local header missing or outside the package"},
      {"crc mismatch", badCrc, "CRC-32 mismatch"},
      {"empty", "", "too short"},
      {"no entries", testusd::makeUsdz({}), "holds no entries"},
  };
  for (const Case& c : cases) {
    try {
      UsdzArchive::open(testusd::bytesOf(c.bytes), "bad.usdz");
      // Records the failure without leaving the loop, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": opened";
    } catch (const UsdError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
      EXPECT_EQ(error.file(), "bad.usdz") << c.name;
    }
  }
}

TEST(UsdzArchive, FixturePackagesOpenWithTheRootLayerFirst) {
  LF_REQUIRE_USD_FIXTURES();
  struct Case {
    const char* path;
    const char* rootSuffix;
    size_t entries;
  } cases[] = {
      {"USDZ/AnimatedTriangle/AnimatedTriangle.usdz", ".usdc", 1},
      {"USDZ/BoxAnimated/BoxAnimated.usdz", ".usdc", 1},
      {"RoughnessTest/RoughnessTest.usdz", ".usdc", 3},
      {"USDZ/RiggedSimple/RiggedSimple.usdz", ".usdc", 1},
  };
  for (const Case& c : cases) {
    auto archive = UsdzArchive::open(testusd::bytesOf(testusd::readFile(testusd::fixturesDir() / c.path)), c.path);
    ASSERT_FALSE(archive.entries().empty()) << c.path;
    EXPECT_NE(archive.entries()[0].name.find(c.rootSuffix), std::string::npos) << c.path;
    EXPECT_EQ(archive.entries().size(), c.entries) << c.path;
    for (const auto& entry : archive.entries()) {
      EXPECT_EQ(entry.offset % 64, 0u) << c.path << " " << entry.name;
    }
  }
}

TEST(UsdAssetResolver, PackagePathsResolveAgainstTheLayerAndStayInside) {
  struct Case {
    const char* anchor;
    const char* asset;
    const char* expected; // null: refused
  } cases[] = {
      {"root.usda", "tex/a.png", "tex/a.png"},
      {"sub/layer.usda", "../tex/a.png", "tex/a.png"},
      {"sub/layer.usda", "./b.usda", "sub/b.usda"},
      {"root.usda", "../outside.png", nullptr},
      {"sub/layer.usda", "../../outside.png", nullptr},
      {"root.usda", "/etc/passwd", nullptr},
      {"root.usda", "C:\\x.png", nullptr},
      {"root.usda", "", nullptr},
  };
  for (const Case& c : cases) {
    std::string why;
    // The asset is taken relative to the anchor's directory: from "sub/layer.usda", one ".."
    // reaches the package root and a second would leave it.
    auto resolved = resolveInsidePackage(c.anchor, c.asset, why);
    if (c.expected) {
      ASSERT_TRUE(resolved) << c.asset << ": " << why;
      EXPECT_EQ(*resolved, c.expected);
    } else {
      EXPECT_FALSE(resolved) << c.asset;
      // A refusal has to give its reason through the out parameter.
      EXPECT_FALSE(why.empty());
    }
  }
}
