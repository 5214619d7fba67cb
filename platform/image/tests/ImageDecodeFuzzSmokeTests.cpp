// Runs the fuzz target's body over its seed corpus and deterministic
// mutations of it (truncations and byte changes), so that every build checks
// that damaged images neither crash nor hang the decoders. The libFuzzer
// build (-DLF_FUZZ=ON) searches much further.
#include "platform/image/fuzz/ImageDecodeFuzz.h"

#include <cstdint>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "platform/image/tests/TestImages.h"

namespace ti = lanternfly::testimages;
using lanternfly::platform::fuzz::openAndDecodeImageBytes;

namespace {
void feed(const std::string& bytes) {
  openAndDecodeImageBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}
} // namespace

TEST(ImageDecodeFuzzSmoke, SeedsAndTheirMutationsDecodeOrFailWithoutHarm) {
  const std::filesystem::path corpus = std::filesystem::path(LF_SOURCE_DIR) / "platform/image/fuzz/corpus";
  int seeds = 0;
  uint32_t random = 12345;
  auto next = [&] { return random = random * 1664525u + 1013904223u; };
  for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
    const std::string seed = ti::readBytes(entry.path());
    ASSERT_FALSE(seed.empty()) << entry.path();
    ++seeds;
    feed(seed);
    for (size_t cut = 0; cut < seed.size(); cut += 1 + seed.size() / 24) {
      feed(seed.substr(0, cut));
    }
    for (int round = 0; round < 60; ++round) {
      std::string mutated = seed;
      for (int edits = 1 + static_cast<int>(next() % 4); edits > 0; --edits) {
        mutated[next() % mutated.size()] = static_cast<char>(next() >> 24);
      }
      feed(mutated);
    }
  }
  EXPECT_GE(seeds, 7);
}
