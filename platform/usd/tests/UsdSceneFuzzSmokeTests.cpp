// Runs the fuzz target's body over its seeds (the tree's corpus, the fixture
// models and the binary layers inside the fixture packages) and
// deterministic mutations of them (truncations and byte changes), so every
// build checks that damaged models neither crash nor hang the reader. The
// libFuzzer build (-DLF_FUZZ=ON) searches much further.
#include "platform/usd/fuzz/UsdSceneFuzz.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/usd/UsdzArchive.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {

void feed(const std::string& bytes) {
  fuzz::extractUsdBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

void feedWithMutations(const std::string& seed, uint32_t& random) {
  feed(seed);
  const size_t step = std::max<size_t>(37, seed.size() / 40);
  for (size_t cut = 0; cut < seed.size(); cut += step) {
    feed(seed.substr(0, cut));
  }
  auto next = [&] { return random = random * 1664525u + 1013904223u; };
  for (int round = 0; round < 60; ++round) {
    std::string mutated = seed;
    for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
      mutated[next() % mutated.size()] = static_cast<char>(next() >> 24);
    }
    feed(mutated);
  }
}

} // namespace

TEST(UsdSceneFuzzSmoke, TreeSeedsAndTheirMutationsOpenOrFailWithoutHarm) {
  uint32_t random = 12345;
  int seeds = 0;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(LF_SOURCE_DIR) / "platform/usd/fuzz/corpus")) {
    const std::string seed = testusd::readFile(entry.path());
    ASSERT_FALSE(seed.empty()) << entry.path();
    feedWithMutations(seed, random);
    ++seeds;
  }
  EXPECT_GE(seeds, 4);
}

TEST(UsdSceneFuzzSmoke, FixtureLayersAndTheirMutationsOpenOrFailWithoutHarm) {
  LF_REQUIRE_USD_FIXTURES();
  uint32_t random = 54321;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testusd::fixturesDir())) {
    const auto extension = entry.path().extension();
    if (extension == ".usda") {
      feedWithMutations(testusd::readFile(entry.path()), random);
    } else if (extension == ".usdz") {
      const std::string package = testusd::readFile(entry.path());
      feed(package);
      // The package's CRC refuses most changes early: mutate its root layer.
      auto archive = UsdzArchive::open(testusd::bytesOf(package), entry.path().string());
      auto root = archive.data(archive.entries().front());
      feedWithMutations(std::string(root.begin(), root.end()), random);
    }
  }
}
