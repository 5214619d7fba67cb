// The 3D layer's per-pixel finishing gives the same bytes, the same mixed
// pixels and the same spans eight pixels at a time as one at a time.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "shared/Compositor/SpatialFinishingPixels.h"

using namespace lanternfly;

namespace {

struct Row {
  std::vector<uint8_t> bgra;
  std::vector<float> soft;
};

// Every alpha with colours up to it (premultiplied), then runs of clear
// pixels with and without matte, a run of opaque inside, and random pixels.
Row mixedRow(int count, uint32_t seed) {
  std::mt19937 random(seed);
  Row row;
  row.bgra.resize(4 * static_cast<size_t>(count));
  row.soft.resize(static_cast<size_t>(count));
  const float softs[] = {0.0f, -0.0f, 1e-6f, 0.02f, 0.25f, 0.5f, 0.97f, 0.99999f, 1.0f};
  for (int x = 0; x < count; ++x) {
    uint8_t* p = row.bgra.data() + 4 * x;
    const int part = (x / 40) % 4;
    uint8_t alpha = 0;
    if (part == 0) {
      alpha = static_cast<uint8_t>(x * 7);
    } else if (part == 2) {
      alpha = 255;
    } else if (part == 3) {
      alpha = static_cast<uint8_t>(random() % 256);
    }
    p[3] = alpha;
    for (int c = 0; c < 3; ++c) {
      p[c] = alpha ? static_cast<uint8_t>(random() % (alpha + 1u)) : 0;
    }
    row.soft[static_cast<size_t>(x)] =
        part == 2 ? 1.0f : softs[static_cast<size_t>(random() % std::size(softs))];
  }
  return row;
}

// Runs of eight as the vector loop takes them: wholly opaque with one matte
// value (the same as the run before or a new one, whole or not), opaque
// with one lane's matte or alpha off, or anything; a tail of fewer than
// eight when `count` leaves one.
Row insideRuns(int count, uint32_t seed) {
  std::mt19937 random(seed);
  Row row = mixedRow(count, seed);
  const float softs[] = {1.0f, 0.99999f, 0.5f, 0.0f, -0.0f, 1.0f + 1e-7f};
  float previous = softs[0];
  for (int from = 0; from < count; from += 8) {
    const int to = std::min(from + 8, count);
    const unsigned kind = random() % 5;
    if (kind == 4) {
      continue; // as mixedRow made it
    }
    const float value = random() % 2 ? previous : softs[random() % std::size(softs)];
    previous = value;
    for (int x = from; x < to; ++x) {
      uint8_t* p = row.bgra.data() + 4 * x;
      p[3] = 255;
      for (int c = 0; c < 3; ++c) {
        p[c] = static_cast<uint8_t>(random());
      }
      row.soft[static_cast<size_t>(x)] = value;
    }
    const int odd = from + static_cast<int>(random() % 8);
    if (odd < to && kind == 1) {
      row.soft[static_cast<size_t>(odd)] = 0.75f; // one lane's matte off
    } else if (odd < to && kind == 2) {
      row.bgra[4 * static_cast<size_t>(odd) + 3] = 254; // one lane not opaque
    }
  }
  return row;
}

bool sameBits(float a, float b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void expectRowsMatch(const SpatialPixelParams& params, const Row& row, int count) {
  std::vector<uint32_t> ownFast(static_cast<size_t>(count), 0xdeadbeef), ownPlain(static_cast<size_t>(count), 1);
  // Appended after what the rows before left (as prepare's rows are).
  SpatialMixedPixels mixedFast, mixedPlain;
  for (SpatialMixedPixels* before : {&mixedFast, &mixedPlain}) {
    before->push(-1, 1.5f, 2.5f, 3.5f, 0.25f, 9);
  }
  const auto spanFast = finishSpatialRow(params, row.bgra.data(), row.soft.data(), count, ownFast.data(), mixedFast);
  const auto spanPlain =
      finishSpatialRowPlain(params, row.bgra.data(), row.soft.data(), count, ownPlain.data(), mixedPlain);
  EXPECT_EQ(spanFast, spanPlain);
  EXPECT_EQ(ownFast, ownPlain);
  ASSERT_EQ(mixedFast.size(), mixedPlain.size());
  // The entry from before is kept as the lists lengthen.
  for (const SpatialMixedPixels* after : {&mixedFast, &mixedPlain}) {
    EXPECT_TRUE(after->x()[0] == -1 && after->blue()[0] == 1.5f && after->green()[0] == 2.5f &&
                after->red()[0] == 3.5f && after->k()[0] == 0.25f && after->alpha()[0] == 9u);
  }
  for (size_t m = 0; m < mixedFast.size(); ++m) {
    EXPECT_TRUE(mixedFast.x()[m] == mixedPlain.x()[m] && mixedFast.alpha()[m] == mixedPlain.alpha()[m] &&
                sameBits(mixedFast.blue()[m], mixedPlain.blue()[m]) &&
                sameBits(mixedFast.green()[m], mixedPlain.green()[m]) &&
                sameBits(mixedFast.red()[m], mixedPlain.red()[m]) && sameBits(mixedFast.k()[m], mixedPlain.k()[m]))
        << "mixed pixel " << m << " at " << mixedPlain.x()[m];
  }
}

} // namespace

TEST(SpatialFinishingPixels, EightAtATimeMatchesOneAtATime) {
  CompositorInputs::Spatial level;
  level.opacity = 1;
  level.levelMatch = {0.08f, 0.86f, 0.7f};
  level.lightWrap = {0.02f, 0.35f};
  level.edgeSoftnessAmount = 0.6f;
  CompositorInputs::Spatial plain = level;
  plain.levelMatch.strength = 0; // no level match
  CompositorInputs::Spatial translucent = level;
  translucent.opacity = 0.43f;
  translucent.levelMatch = {0.0f, 0.02f, 1.0f}; // a narrow envelope: the knee's floor
  CompositorInputs::Spatial sharp = level;
  sharp.lightWrap.strength = 0, sharp.edgeSoftnessAmount = 0; // nothing reaches past the model
  const struct {
    const char* name;
    CompositorInputs::Spatial spatial;
  } cases[] = {
      {"level match", level}, {"no level match", plain}, {"translucent", translucent}, {"sharp", sharp}};
  for (const auto& c : cases) {
    const SpatialPixelParams params = SpatialPixelParams::from(c.spatial);
    // Every tail of an eight-pixel step, and longer rows.
    for (int count : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 161, 643}) {
      SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(count) + " pixels");
      const Row row = mixedRow(count, static_cast<uint32_t>(count));
      expectRowsMatch(params, row, count);
      if (count > 0 && c.spatial.lightWrap.strength > 0) {
        std::vector<uint32_t> own(static_cast<size_t>(count));
        SpatialMixedPixels mixed;
        finishSpatialRowPlain(params, row.bgra.data(), row.soft.data(), count, own.data(), mixed);
        EXPECT_FALSE(mixed.empty()) << "the row should exercise the mixed pixels";
      }
      // Runs wholly inside the model among edge runs, their matte the same
      // as the run before's or not.
      for (uint32_t seed = 1; seed <= 8; ++seed) {
        SCOPED_TRACE("inside runs, seed " + std::to_string(seed));
        expectRowsMatch(params, insideRuns(count, seed), count);
      }
    }
  }
}

TEST(SpatialFinishingPixels, AlphaRowMatchesOneAtATime) {
  std::mt19937 random(7);
  std::vector<int> counts;
  for (int count = 0; count <= 72; ++count) { // every tail of a 32-pixel step, twice over
    counts.push_back(count);
  }
  counts.push_back(263);
  for (int count : counts) {
    SCOPED_TRACE(std::to_string(count) + " pixels");
    std::vector<uint8_t> bgra(4 * static_cast<size_t>(count));
    for (size_t i = 0; i < bgra.size(); ++i) {
      bgra[i] = static_cast<uint8_t>(i % 4 == 3 ? i / 4 * 37 : random()); // every alpha over the rows
    }
    std::vector<uint8_t> bytesFast(static_cast<size_t>(count), 1), bytesPlain(static_cast<size_t>(count), 2);
    std::vector<float> alphaFast(static_cast<size_t>(count), -1), alphaPlain(static_cast<size_t>(count), -2);
    spatialAlphaRow(bgra.data(), count, bytesFast.data(), alphaFast.data());
    spatialAlphaRowPlain(bgra.data(), count, bytesPlain.data(), alphaPlain.data());
    EXPECT_EQ(bytesFast, bytesPlain);
    // The bytes alone, and their floats made later from them (the soft
    // matte's strip), as the row gave them.
    std::vector<uint8_t> bytesOnly(static_cast<size_t>(count), 3);
    spatialAlphaRow(bgra.data(), count, bytesOnly.data(), nullptr);
    EXPECT_EQ(bytesOnly, bytesPlain);
    std::vector<float> laterFast(static_cast<size_t>(count), -3), laterPlain(static_cast<size_t>(count), -4);
    spatialAlphaFromBytes(bytesOnly.data(), count, laterFast.data());
    spatialAlphaFromBytesPlain(bytesOnly.data(), count, laterPlain.data());
    for (int x = 0; x < count; ++x) {
      const size_t i = static_cast<size_t>(x);
      ASSERT_EQ(bytesPlain[i], bgra[4 * i + 3]);
      ASSERT_TRUE(sameBits(alphaFast[i], alphaPlain[i])) << "pixel " << x;
      ASSERT_TRUE(sameBits(laterFast[i], alphaPlain[i]) && sameBits(laterPlain[i], alphaPlain[i])) << "pixel " << x;
    }
  }
}
