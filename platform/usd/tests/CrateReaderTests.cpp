/*
 * Checks the binary layer reader against layers taken out of fixture packages. crateOf copies a
 * package's root layer into a plain byte vector, and read parses such a vector. Two tests compare
 * the parsed values with known contents. The other two damage copies of good bytes, one at chosen
 * fields and one by cuts and pseudo-random edits, and expect a UsdError as the form a refusal
 * takes. The chosen fields are located through the file's own table of contents, so those cases
 * depend on its layout.
 */
#include "platform/usd/CrateReader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "platform/usd/UsdError.h"
#include "platform/usd/UsdzArchive.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {

// The binary root layer of a fixture package, as its own bytes.
std::vector<uint8_t> crateOf(const char* package) {
  auto archive = UsdzArchive::open(testusd::bytesOf(testusd::readFile(testusd::fixturesDir() / package)), package);
  auto data = archive.data(archive.entries().front());
  // The span points into the archive's buffer, so the bytes are copied out before the local
  // archive goes away.
  return {data.begin(), data.end()};
}

// The fixed name matters: the refusal test expects error.file() to return it.
std::unique_ptr<UsdLayer> read(const std::vector<uint8_t>& bytes) { return CrateReader::read(bytes, "t.usdc"); }

// memcpy allows any alignment of the offset. Nothing checks the range, so callers must keep at + 8
// within the buffer.
uint64_t u64(const std::vector<uint8_t>& b, size_t at) {
  uint64_t v;
  std::memcpy(&v, b.data() + at, 8);
  return v;
}
void put64(std::vector<uint8_t>& b, size_t at, uint64_t v) { std::memcpy(b.data() + at, &v, 8); }

// Start of a named section, from the table of contents.
size_t sectionStart(const std::vector<uint8_t>& b, const char* name) {
  // The 64-bit word at byte 16 holds the offset of the table of contents. The table is a 64-bit
  // count followed by 32-byte entries, each with a 16-byte name and then the section's start, so
  // entry 1 begins at toc + 40 and its start is read at toc + 56.
  const size_t toc = u64(b, 16);
  for (uint64_t i = 0; i < u64(b, toc); ++i) {
    const size_t entry = toc + 8 + i * 32;
    if (std::strncmp(reinterpret_cast<const char*>(b.data() + entry), name, 16) == 0) {
      return u64(b, entry + 16);
    }
  }
  // Zero can stand for "not found" because the header occupies the front of the file, so no
  // section starts there.
  return 0;
}

} // namespace

TEST(CrateReader, ReadsTheAnimatedTrianglePackage) {
  LF_REQUIRE_USD_FIXTURES();
  auto layer = read(crateOf("USDZ/AnimatedTriangle/AnimatedTriangle.usdz"));
  EXPECT_EQ(layer->defaultPrim, "AnimatedTriangle");
  EXPECT_EQ(layer->upAxis, "Y");
  EXPECT_EQ(layer->metersPerUnit, 1.0);
  const UsdPrimSpec* mesh = layer->primAt("/AnimatedTriangle/Geom/node_0");
  ASSERT_NE(mesh, nullptr);
  EXPECT_EQ(mesh->typeName, "Mesh");
  EXPECT_EQ(mesh->specifier, UsdSpecifier::Def);
  const UsdValue& points = *mesh->property("points")->defaultValue;
  EXPECT_EQ(points.width, 3);
  EXPECT_EQ(points.numbers, (std::vector<double>{0, 0, 0, 1, 0, 0, 0, 1, 0}));
  EXPECT_EQ(mesh->property("faceVertexIndices")->defaultValue->numbers, (std::vector<double>{0, 1, 2}));
  EXPECT_EQ(mesh->property("material:binding")->targets,
            (std::vector<std::string>{"/AnimatedTriangle/Materials/defaultMaterial"}));
  // Quaternions keep the text order (real part first); samples stay sorted.
  const auto& samples = mesh->property("xformOp:orient")->timeSamples;
  ASSERT_EQ(samples.size(), 5u);
  EXPECT_EQ(samples[1].first, 6);
  // With the real part first, 0.707 in slots 0 and 3 is cos 45° and sin 45° about Z, a quarter
  // turn. A reader that left the real part last would move these values to other slots.
  EXPECT_NEAR(samples[1].second.numbers[0], 0.707, 1e-6);
  EXPECT_NEAR(samples[1].second.numbers[3], 0.707, 1e-6);
  const UsdValue& custom = layer->metadata.at("customLayerData");
  ASSERT_TRUE(custom.dictionary);
  EXPECT_EQ(*custom.dictionary->at("creator").firstText(), "usdzconvert preview 0.67");
  EXPECT_EQ(*custom.dictionary->at("Apple").dictionary->at("preferredIblVersion").scalar(), 2);
}

TEST(CrateReader, ReadsCompressedArraysConnectionsAndMatrices) {
  LF_REQUIRE_USD_FIXTURES();
  auto layer = read(crateOf("RoughnessTest/RoughnessTest.usdz"));
  EXPECT_EQ(layer->upAxis, "Z");
  const UsdPrimSpec* mesh = layer->primAt("/Roughness/Tex/Tex000/Mesh");
  ASSERT_NE(mesh, nullptr);
  const UsdValue& counts = *mesh->property("faceVertexCounts")->defaultValue;
  const UsdValue& indices = *mesh->property("faceVertexIndices")->defaultValue;
  double corners = 0;
  for (double c : counts.numbers) {
    corners += c;
  }
  EXPECT_GT(counts.count(), 16u); // long enough to be stored compressed
  // The face counts must add up to the number of indices, which ties two separately decoded arrays
  // together: an error in either one breaks the sum.
  EXPECT_EQ(corners, static_cast<double>(indices.count()));
  const size_t points = mesh->property("points")->defaultValue->count();
  for (double index : indices.numbers) {
    ASSERT_LT(index, static_cast<double>(points));
  }
  EXPECT_EQ(*mesh->property("normals")->metadata.at("interpolation").firstText(), "faceVarying");
  // One UVW value per face corner, so the count follows the indices and not the points.
  EXPECT_EQ(mesh->property("primvars:UVW")->defaultValue->count(), indices.count());
  const UsdPrimSpec* shader = layer->primAt("/Roughness/Materials/Tex000/Principled_BSDF");
  ASSERT_NE(shader, nullptr);
  EXPECT_EQ(shader->property("inputs:roughness")->connections,
            (std::vector<std::string>{"/Roughness/Materials/Tex000/Image_Texture_001.outputs:r"}));
  EXPECT_EQ(*layer->primAt("/Roughness/Materials/Tex000/Image_Texture")->property("inputs:file")->defaultValue->firstText(),
            "0/roughness-spec.png");
  EXPECT_EQ(layer->primAt("/Roughness/Tex/Tex000")->property("xformOp:transform")->defaultValue->numbers.size(), 16u);
}

TEST(CrateReader, RefusesHostileFilesWithAClearError) {
  LF_REQUIRE_USD_FIXTURES();
  const std::vector<uint8_t> good = crateOf("USDZ/BoxAnimated/BoxAnimated.usdz");
  const size_t tokens = sectionStart(good, "TOKENS");
  const size_t fields = sectionStart(good, "FIELDS");
  const size_t paths = sectionStart(good, "PATHS");
  // A missing section would give offset 0, and the cases below would then overwrite the header
  // instead of the field they mean to damage.
  ASSERT_TRUE(tokens && fields && paths);
  // Each case changes one thing and names a part of the expected message, so a refusal for some
  // other reason still fails. Byte 9 is the middle version number, hence 11 reads as 0.11.0. The
  // "section past the end" case moves the first table entry's start to the file size. Offset 25 in
  // TOKENS skips three 64-bit words and one more byte, so the 0xFF run hits compressed data and
  // not the sizes.
  struct Case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* message;
  } cases[] = {
      {"newer version", [](auto& b) { b[9] = 11; }, "USDC version 0.11.0 is newer than this reader supports"},
      {"older version", [](auto& b) { b[9] = 3; }, "older than this reader supports"},
      {"bad magic", [](auto& b) { b[0] = 'X'; }, "not a USDC layer"},
      {"toc past the end", [](auto& b) { put64(b, 16, b.size() + 100); }, "reads past the end"},
      {"section past the end", [&](auto& b) { put64(b, u64(b, 16) + 8 + 16, b.size()); }, "reads past the end"},
      {"lz4 claiming 4 GB", [&](auto& b) { put64(b, tokens + 8, uint64_t{4} << 30); }, "more than LZ4 can expand"},
      {"2^40 fields", [&](auto& b) { put64(b, fields, uint64_t{1} << 40); }, "beyond what the file can hold"},
      {"2^40 paths", [&](auto& b) { put64(b, paths, uint64_t{1} << 40); }, "beyond what the file can hold"},
      {"damaged lz4", [&](auto& b) { std::memset(b.data() + tokens + 25, 0xFF, 16); }, "LZ4"},
      {"truncated", [](auto& b) { b.resize(b.size() / 2); }, "past the end"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = good;
    c.damage(bytes);
    try {
      read(bytes);
      // Reached only when the damaged bytes were accepted. It records the failure without
      // throwing, so the remaining cases still run.
      ADD_FAILURE() << c.name << ": read";
    } catch (const UsdError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
      EXPECT_EQ(error.file(), "t.usdc");
    }
  }
}

TEST(CrateReader, TruncationsAndByteChangesNeverCrash) {
  LF_REQUIRE_USD_FIXTURES();
  for (const char* package : {"USDZ/BoxAnimated/BoxAnimated.usdz", "USDZ/RiggedSimple/RiggedSimple.usdz"}) {
    const std::vector<uint8_t> good = crateOf(package);
    // Cuts run from the empty file upward in steps of 97 and stay below the full size, so each
    // input is a proper prefix and has to be refused.
    for (size_t cut = 0; cut < good.size(); cut += 97) {
      std::vector<uint8_t> bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(cut));
      EXPECT_THROW(read(bytes), UsdError) << package << " cut at " << cut;
    }
    // A fixed seed repeats the same edits on each run, so a failure can be reproduced. The state
    // carries over between rounds, which makes the rounds differ.
    uint32_t random = 7;
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> bytes = good;
      for (int edit = 0; edit < 3; ++edit) {
        random = random * 1664525u + 1013904223u;
        // One random number picks both the position, by remainder, and the new value, from its top
        // byte. The first step from 7 gives 1025555898, whose top byte is 61.
        bytes[random % bytes.size()] = static_cast<uint8_t>(random >> 24);
      }
      try {
        // A changed byte may leave the layer readable, so success and UsdError both pass. Any
        // other exception escapes and fails the test.
        read(bytes);
      } catch (const UsdError&) {
      }
    }
  }
}
