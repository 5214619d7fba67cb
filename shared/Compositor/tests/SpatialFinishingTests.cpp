// The 3D layer's finishing: which parts of the soft matte are worked out tap
// by tap, and the per-frame blend giving the same bytes with the
// processor's vector instructions as with the plain loops.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/ImageRef.h"
#include "platform/PixelBuffer.h"
#include "platform/cpu/VectorPaths.h"
#include "shared/Compositor/SpatialFinishing.h"

using namespace lanternfly;

namespace {

// A premultiplied disc with a soft rim, and translucent specks scattered
// round it: the specks make mixed pixels that are not neighbours, the rim
// long runs of them.
platform::ImageRef discModel(int width, int height) {
  auto image = platform::makeImage(width, height);
  image->identity = 41;
  image->generation = 1;
  image->premultiplied = true;
  std::mt19937 random(3);
  const float cx = 0.45f * static_cast<float>(width), cy = 0.5f * static_cast<float>(height);
  const float radius = 0.3f * static_cast<float>(std::min(width, height));
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const float d = std::hypot(static_cast<float>(x) - cx, static_cast<float>(y) - cy);
      float a = std::clamp(radius - d, 0.0f, 1.0f);
      if (a == 0 && random() % 23 == 0) {
        a = static_cast<float>(random() % 256) / 255.0f;
      }
      uint8_t* p = image->bgra.data() + image->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      p[3] = static_cast<uint8_t>(std::lround(255 * a));
      for (int c = 0; c < 3; ++c) {
        p[c] = p[3] ? static_cast<uint8_t>(random() % (p[3] + 1u)) : 0;
      }
    }
  }
  return image;
}

void fillRandom(platform::PixelBuffer& buffer, uint32_t seed) {
  std::mt19937 random(seed);
  for (int y = 0; y < buffer.height(); ++y) {
    for (int x = 0; x < 4 * buffer.width(); ++x) {
      buffer.row(y)[x] = static_cast<uint8_t>(random());
    }
  }
}

// A full-HD rendered model: a square of one grey at `alpha` where the
// producer says it drew, nothing written anywhere else.
platform::ImageRef squareModel(uint64_t identity, const platform::PixelRect& drawn, uint8_t grey,
                               uint8_t alpha) {
  auto image = platform::makeImage(1920, 1080);
  image->identity = identity;
  image->generation = 1;
  image->premultiplied = true;
  for (int y = drawn.y; y < drawn.y + drawn.height; ++y) {
    for (int x = drawn.x; x < drawn.x + drawn.width; ++x) {
      uint8_t* p = image->bgra.data() + image->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(x);
      p[0] = p[1] = p[2] = grey, p[3] = alpha;
    }
  }
  image->drawnArea = drawn;
  return image;
}

// A finishing that takes something of the frame round the whole model: a
// level match, a light wrap and a soft edge.
CompositorInputs::Spatial softFinishing() {
  CompositorInputs::Spatial soft;
  soft.opacity = 1;
  soft.levelMatch = {0.08f, 0.86f, 0.7f};
  soft.lightWrap = {0.01f, 0.35f};
  soft.edgeSoftnessAmount = 0.6f;
  return soft;
}

// How many of the first `height` rows differ in their first `width` pixels.
int differingRows(const platform::PixelBuffer& a, const platform::PixelBuffer& b, int width, int height) {
  int differing = 0;
  for (int y = 0; y < height; ++y) {
    differing += std::memcmp(a.row(y), b.row(y), 4 * static_cast<size_t>(width)) != 0;
  }
  return differing;
}

// How many rows of a random frame two prepared layers blend differently.
int differingBlends(const SpatialFinishing& a, const SpatialFinishing& b, bool mirror, int width, int height,
                    uint32_t seed) {
  platform::PixelBuffer outA(width, height), outB(width, height);
  fillRandom(outA, seed);
  fillRandom(outB, seed);
  a.blendOver(outA, mirror, nullptr);
  b.blendOver(outB, mirror, nullptr);
  return differingRows(outA, outB, width, height);
}

} // namespace

TEST(SpatialFinishingBlend, EightAtATimeMatchesOneAtATime) {
  constexpr int width = 301, height = 97;
  const platform::ImageRef model = discModel(width, height);
  platform::PixelRect visible{0, 0, width, height};
  CompositorInputs::Spatial soft;
  soft.opacity = 0.9f;
  soft.levelMatch = {0.08f, 0.86f, 0.7f};
  soft.lightWrap = {0.03f, 0.35f};
  soft.edgeSoftnessAmount = 0.6f;
  CompositorInputs::Spatial wrapOnly = soft;
  wrapOnly.edgeSoftnessAmount = 0, wrapOnly.opacity = 1;
  // An underlay of 40 x 13 texels of which 30 x 9 are held from (4, 2).
  platform::PixelBuffer texels(30, 9);
  fillRandom(texels, 5);
  SpatialFinishing::Underlay underlay;
  underlay.pixels = texels.data();
  underlay.stride = texels.stride();
  underlay.width = 40, underlay.height = 13, underlay.x = 4, underlay.y = 2;
  underlay.heldWidth = 30, underlay.heldHeight = 9;
  for (const auto& [name, spatial] : {std::pair("soft", soft), std::pair("wrap only", wrapOnly)}) {
    for (bool mirror : {false, true}) {
      for (const SpatialFinishing::Underlay* under :
           {static_cast<const SpatialFinishing::Underlay*>(nullptr),
            static_cast<const SpatialFinishing::Underlay*>(&underlay)}) {
        SCOPED_TRACE(std::string(name) + (mirror ? ", mirrored" : "") + (under ? ", underlay" : ", frame"));
        SpatialFinishing fast, plain;
        plain.useVectorInstructions(false);
        ASSERT_TRUE(fast.prepare(model, visible, spatial, width, height));
        ASSERT_TRUE(plain.prepare(model, visible, spatial, width, height));
        platform::PixelBuffer outFast(width, height), outPlain(width, height), before(width, height);
        fillRandom(before, 9);
        fillRandom(outFast, 9);
        fillRandom(outPlain, 9);
        fast.blendOver(outFast, mirror, under);
        plain.blendOver(outPlain, mirror, under);
        int differing = 0, changed = 0;
        for (int y = 0; y < height; ++y) {
          differing += std::memcmp(outFast.row(y), outPlain.row(y), 4 * static_cast<size_t>(width)) != 0;
          changed += std::memcmp(before.row(y), outPlain.row(y), 4 * static_cast<size_t>(width)) != 0;
        }
        EXPECT_EQ(differing, 0) << "rows differing";
        EXPECT_GT(changed, height / 2) << "the layer should change the frame";
      }
    }
  }
  // Every width a 32-pixel run may end at, with the plain loops forced
  // everywhere (the blends and row helpers the finishing calls included).
  for (int w = 257; w <= 288; ++w) {
    SCOPED_TRACE("width " + std::to_string(w));
    const platform::ImageRef narrow = discModel(w, 24);
    const platform::PixelRect all{0, 0, w, 24};
    platform::PixelBuffer outFast(w, 24), outPlain(w, 24);
    fillRandom(outFast, 11);
    fillRandom(outPlain, 11);
    SpatialFinishing fast, plain;
    ASSERT_TRUE(fast.prepare(narrow, all, soft, w, 24));
    fast.blendOver(outFast, w % 2 == 1, nullptr);
    {
      platform::vectorpaths::ScopedPlainLoops plainLoops;
      ASSERT_TRUE(plain.prepare(narrow, all, soft, w, 24));
      plain.blendOver(outPlain, w % 2 == 1, nullptr);
    }
    EXPECT_EQ(differingRows(outFast, outPlain, w, 24), 0) << "rows differing";
  }
}

// A rendered model is a small picture in a large, mostly transparent image
// whose untouched pages hold no memory, and whose producer says where it
// drew. Readying it reads only the drawn rows, and of them only what the
// matte reaches: neither the rows above and below (within the matte's reach
// though they are) nor the image's far columns. Each page read would be
// mapped in on the frame pump's thread, which on a model's first renders
// held the camera back.
TEST(SpatialFinishingMatte, ReadsNothingOfTheImageButTheDrawnRowsNearTheModel) {
  constexpr int width = 1920, height = 1080;
  const platform::PixelRect visible{860, 440, 200, 200};
  auto image = squareModel(43, visible, 90, 200);
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const auto base = reinterpret_cast<uintptr_t>(image->bgra.data());
  const int reach = 100; // well past the matte's margin and the layer's growth
  // Whether a page holds a byte of a drawn row near the model.
  const auto nearModel = [&](uintptr_t pageStart) {
    for (int y = visible.y; y < visible.y + visible.height; ++y) {
      const uintptr_t from =
          base + image->stride * static_cast<size_t>(y) + 4 * static_cast<size_t>(visible.x - reach);
      const uintptr_t to = from + 4 * static_cast<size_t>(visible.width + 2 * reach);
      if (from < pageStart + page && to > pageStart) {
        return true;
      }
    }
    return false;
  };
  std::vector<uintptr_t> farPages;
  for (uintptr_t at = (base + page - 1) & ~(page - 1); at + page <= base + image->bgra.size(); at += page) {
    if (!nearModel(at)) {
      farPages.push_back(at);
    }
  }
  const auto resident = [&] {
    int count = 0;
    for (uintptr_t at : farPages) {
      unsigned char in = 0;
      count += ::mincore(reinterpret_cast<void*>(at), page, &in) == 0 && (in & 1);
    }
    return count;
  };
  ASSERT_GT(farPages.size(), 1000u);
  if (resident() != 0) {
    GTEST_SKIP() << "this allocator keeps the pages of an image nobody wrote; nothing to observe";
  }
  const CompositorInputs::Spatial soft = softFinishing();
  SpatialFinishing finishing;
  ASSERT_TRUE(finishing.prepare(image, visible, soft, width, height));
  EXPECT_EQ(resident(), 0) << "pages of the image away from the model read";
  // The same layer as from the image read whole.
  auto whole = std::make_shared<platform::Image>(*image);
  whole->drawnArea.reset();
  SpatialFinishing reference;
  ASSERT_TRUE(reference.prepare(whole, visible, soft, width, height));
  ASSERT_EQ(finishing.area(false), reference.area(false));
  EXPECT_EQ(differingBlends(finishing, reference, false, width, height, 13), 0) << "rows differing";
}

// The 3D renderer keeps a render as the pixels of its box alone. Finished
// from that, the layer is the one the same render held whole gives, at the
// frame's middle and where the matte reaches past the frame's edge.
TEST(SpatialFinishingMatte, ARenderHoldingItsBoxAloneGivesTheLayerOfTheWholeRender) {
  constexpr int width = 1920, height = 1080;
  const CompositorInputs::Spatial soft = softFinishing();
  for (const platform::PixelRect box : {platform::PixelRect{860, 440, 200, 200}, platform::PixelRect{0, 1000, 150, 80}}) {
    SCOPED_TRACE(box.x);
    platform::ImageRef whole = squareModel(45, box, 120, 230);
    auto held = platform::makeImageHolding(width, height, box);
    held->identity = 46;
    held->premultiplied = true;
    held->drawnArea = box;
    for (int y = box.y; y < box.y + box.height; ++y) {
      std::memcpy(const_cast<uint8_t*>(held->pixel(box.x, y)), whole->pixel(box.x, y), 4 * static_cast<size_t>(box.width));
    }
    EXPECT_EQ(held->bgra.size(), 4 * static_cast<size_t>(box.width) * static_cast<size_t>(box.height));
    for (const bool mirror : {false, true}) {
      SpatialFinishing fromWhole, fromHeld;
      ASSERT_TRUE(fromWhole.prepare(whole, box, soft, width, height));
      ASSERT_TRUE(fromHeld.prepare(held, box, soft, width, height));
      ASSERT_EQ(fromHeld.area(mirror), fromWhole.area(mirror));
      EXPECT_EQ(differingBlends(fromHeld, fromWhole, mirror, width, height, 17), 0) << "rows differing, mirrored " << mirror;
    }
  }
}

// The soft matte's taps read the padded alpha through a strip of rows slid
// down the region. However short the strip, each row of the matte must read
// the rows its taps reach: the layer is the one a strip holding the whole
// region gives, at the frame's edges too (the disc's specks reach every
// row and column), with the vector loops and without.
TEST(SpatialFinishingMatte, AStripOfRowsGivesTheLayerOfTheWholePaddedAlpha) {
  constexpr int width = 640, height = 360; // a margin of ten rows
  const platform::ImageRef model = discModel(width, height);
  const platform::PixelRect all{0, 0, width, height};
  const CompositorInputs::Spatial soft = softFinishing();
  for (const bool vector : {true, false}) {
    SpatialFinishing whole;
    whole.useVectorInstructions(vector);
    whole.setMatteStripRows(height);
    ASSERT_TRUE(whole.prepare(model, all, soft, width, height));
    for (const int rows : {0, 1, 7, SpatialFinishing::defaultMatteStripRows}) {
      SCOPED_TRACE(std::to_string(rows) + " rows past the taps' reach" + (vector ? "" : ", plain loops"));
      SpatialFinishing strip;
      strip.useVectorInstructions(vector);
      strip.setMatteStripRows(rows);
      ASSERT_TRUE(strip.prepare(model, all, soft, width, height));
      EXPECT_LT(strip.heldBytes(), whole.heldBytes());
      EXPECT_EQ(differingBlends(strip, whole, rows % 2 == 1, width, height, 31), 0) << "rows differing";
    }
  }
}

// A model that turned holds work spaces for its widest turn; after the
// burst they are cut to the layer shown, which blends as before, and the
// next prepare() makes what it needs anew.
TEST(SpatialFinishingWorkspace, AfterABurstTheWorkSpacesAreCutToTheLayerShown) {
  constexpr int width = 1920, height = 1080;
  const CompositorInputs::Spatial soft = softFinishing();
  const platform::PixelRect large{600, 200, 700, 700}, small{900, 500, 150, 150};
  SpatialFinishing finishing, fresh;
  ASSERT_TRUE(finishing.prepare(squareModel(47, large, 150, 240), large, soft, width, height));
  const size_t largeBytes = finishing.heldBytes();
  const platform::ImageRef shown = squareModel(48, small, 150, 240);
  ASSERT_TRUE(finishing.prepare(shown, small, soft, width, height));
  ASSERT_TRUE(fresh.prepare(shown, small, soft, width, height));
  EXPECT_GE(finishing.heldBytes(), largeBytes); // room for the widest is kept while renders come
  for (const bool mirror : {false, true}) { // the mirrored blend lays its own copy out
    EXPECT_EQ(differingBlends(finishing, fresh, mirror, width, height, 19), 0) << "mirrored " << mirror;
  }
  finishing.fitWorkspace();
  EXPECT_LT(finishing.heldBytes(), fresh.heldBytes());
  for (const bool mirror : {false, true}) {
    EXPECT_EQ(differingBlends(finishing, fresh, mirror, width, height, 23), 0) << "fitted, mirrored " << mirror;
  }
  const platform::ImageRef next = squareModel(49, large, 150, 240);
  ASSERT_TRUE(finishing.prepare(next, large, soft, width, height));
  ASSERT_TRUE(fresh.prepare(next, large, soft, width, height));
  EXPECT_EQ(differingBlends(finishing, fresh, false, width, height, 29), 0) << "prepared after fitting";
}

// A model's first prepare() fills several MB of fresh work space, and each
// fresh page is mapped in by the thread that first writes it: on the pump,
// a stall. With work space made ready on another thread and adopted, the
// first prepare (and the mirrored blend) maps in next to nothing, gives the
// same layer, and release() still hands all of it back.
TEST(SpatialFinishingWorkspace, AdoptedRoomLeavesTheFirstPrepareLittleToMapIn) {
  constexpr int width = 1920, height = 1080;
  const platform::PixelRect visible{560, 200, 640, 640};
  auto image = squareModel(44, visible, 180, 255);
  CompositorInputs::Spatial s;
  s.opacity = 1;
  s.lightWrap = {0.02f, 0.0f};
  s.edgeSoftnessAmount = 0.6f;
  const auto faults = [] {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return usage.ru_minflt;
  };
  platform::PixelBuffer background(width, height);
  fillRandom(background, 17);
  // Faults of the first prepare and mirrored blend, and the frame made.
  const auto firstFrame = [&](SpatialFinishing& finishing, long& mapped) {
    auto out = std::make_unique<platform::PixelBuffer>(width, height);
    std::memcpy(out->row(0), background.row(0), out->stride() * static_cast<size_t>(height));
    const long before = faults();
    EXPECT_TRUE(finishing.prepare(image, visible, s, width, height));
    finishing.blendOver(*out, true, nullptr);
    mapped = faults() - before;
    return out;
  };
  SpatialFinishing fresh;
  long freshFaults = 0;
  const auto expected = firstFrame(fresh, freshFaults);

  SpatialFinishing::Workspace room;
  std::thread([&] { room = SpatialFinishing::readyWorkspace(visible, s, width, height, true); }).join();
  ASSERT_GT(room.bytes(), 4u * 640 * 640);
  SpatialFinishing ready;
  ready.adopt(std::move(room));
  EXPECT_EQ(room.bytes(), 0u);
  long readyFaults = 0;
  const auto made = firstFrame(ready, readyFaults);
  if (freshFaults < 500) {
    GTEST_SKIP() << "this allocator hands out work space already mapped (" << freshFaults << " faults)";
  }
  EXPECT_LT(4 * readyFaults, freshFaults) << "pages mapped in by the first prepare";
  EXPECT_EQ(std::memcmp(made->row(0), expected->row(0), made->stride() * static_cast<size_t>(height)), 0);

  // Room adopted over a prepared layer: that layer is made again, the same.
  ready.adopt(SpatialFinishing::readyWorkspace({0, 0, width, height}, s, width, height, true));
  long again = 0;
  const auto remade = firstFrame(ready, again);
  EXPECT_EQ(std::memcmp(remade->row(0), expected->row(0), remade->stride() * static_cast<size_t>(height)), 0);
  ready.release();
  EXPECT_EQ(ready.heldBytes(), 0u);
}

// Planes of clear, opaque and mixed patches (and single odd bytes) against
// every run's window read byte by byte: runs wholly clear or wholly inside
// are told apart from the rest exactly, at the plane's edges too, with the
// vector instructions and without (windows shorter than one vector load,
// of one, and of several with the last overlapping).
TEST(SpatialFinishingMatte, RunsAreClearOrInsideExactlyWhenEveryByteTheirTapsReachIs) {
  const struct {
    int width, height, margin, run;
  } shapes[] = {{100, 70, 5, 32},  {64, 64, 0, 32}, {33, 9, 3, 8},
                {200, 41, 13, 32}, {7, 3, 2, 32},   {150, 20, 30, 32}};
  std::mt19937 random(11);
  for (const auto& shape : shapes) {
    const int paddedWidth = shape.width + 2 * shape.margin, paddedHeight = shape.height + 2 * shape.margin;
    for (int round = 0; round < 20; ++round) {
      std::vector<uint8_t> plane(static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight), 0);
      // A few patches of 0, 255 or anything; sometimes one odd byte.
      for (int patch = 0; patch < 6; ++patch) {
        const int x0 = static_cast<int>(random() % static_cast<unsigned>(paddedWidth));
        const int y0 = static_cast<int>(random() % static_cast<unsigned>(paddedHeight));
        const int x1 = std::min(paddedWidth, x0 + 1 + static_cast<int>(random() % 60));
        const int y1 = std::min(paddedHeight, y0 + 1 + static_cast<int>(random() % 40));
        const int kind = static_cast<int>(random() % 3);
        for (int y = y0; y < y1; ++y) {
          for (int x = x0; x < x1; ++x) {
            plane[static_cast<size_t>(y) * static_cast<size_t>(paddedWidth) + static_cast<size_t>(x)] =
                kind == 0   ? 0
                : kind == 1 ? 255
                            : static_cast<uint8_t>(random());
          }
        }
      }
      if (round % 4 == 3) {
        plane[random() % plane.size()] = static_cast<uint8_t>(1 + random() % 254);
      }
      for (bool vector : {true, false}) {
        std::vector<SpatialFinishing::MatteRun> kinds;
        SpatialFinishing::matteRuns(plane.data(), shape.width, shape.height, shape.margin, shape.run, kinds,
                                    vector);
        const int blocks = (shape.width + shape.run - 1) / shape.run;
        ASSERT_EQ(kinds.size(), static_cast<size_t>(shape.height) * static_cast<size_t>(blocks));
        for (int y = 0; y < shape.height; ++y) {
          for (int b = 0; b < blocks; ++b) {
            const int to = std::min((b + 1) * shape.run, shape.width) + 2 * shape.margin;
            bool clear = true, inside = true;
            for (int j = y; j <= y + 2 * shape.margin; ++j) {
              for (int i = b * shape.run; i < to; ++i) {
                const uint8_t v =
                    plane[static_cast<size_t>(j) * static_cast<size_t>(paddedWidth) + static_cast<size_t>(i)];
                clear = clear && v == 0, inside = inside && v == 255;
              }
            }
            const auto expected = clear    ? SpatialFinishing::MatteRun::clear
                                  : inside ? SpatialFinishing::MatteRun::inside
                                           : SpatialFinishing::MatteRun::edge;
            ASSERT_EQ(kinds[static_cast<size_t>(y) * static_cast<size_t>(blocks) + static_cast<size_t>(b)],
                      expected)
                << shape.width << "x" << shape.height << " margin " << shape.margin << " round " << round
                << " row " << y << " run " << b << (vector ? " vector" : " plain");
          }
        }
      }
    }
  }
}

// The matte past a row's last whole run: eight at a time it rounds as the
// plain loop does (no fused multiply-add), over the factory reach's taps
// and a small one's, for every length a partial run can have.
TEST(SpatialFinishingMatte, SumsEightAtATimeMatchOneAtATime) {
  std::mt19937 random(13);
  for (float step : {19.2f, 3.0f}) {
    const std::vector<SpatialFinishing::Tap> taps = SpatialFinishing::matteTaps(step);
    int margin = 0;
    for (const SpatialFinishing::Tap& t : taps) {
      margin = std::max({margin, std::abs(t.dx), std::abs(t.dy)});
    }
    const int paddedWidth = 32 + 2 * margin, paddedHeight = 1 + 2 * margin;
    std::vector<float> plane(static_cast<size_t>(paddedWidth) * static_cast<size_t>(paddedHeight));
    for (float& v : plane) {
      v = static_cast<float>(random() % 256) * (1.0f / 255.0f);
    }
    const float* in = plane.data() + static_cast<size_t>(margin) * static_cast<size_t>(paddedWidth) + margin;
    for (int count = 0; count < 32; ++count) {
      std::vector<float> fast(static_cast<size_t>(count), -1.0f), plain(static_cast<size_t>(count), -2.0f);
      SpatialFinishing::matteSums(in, static_cast<size_t>(paddedWidth), taps, count, fast.data(), true);
      SpatialFinishing::matteSums(in, static_cast<size_t>(paddedWidth), taps, count, plain.data(), false);
      ASSERT_TRUE(count == 0 || std::memcmp(fast.data(), plain.data(), fast.size() * sizeof(float)) == 0)
          << "step " << step << ", " << count << " pixels";
    }
  }
}
