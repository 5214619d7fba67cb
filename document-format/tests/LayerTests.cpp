/*
 * Checks how a single layer and its placement and cues are read, written and compared. Most of the
 * layer cases start from one minimal caption text, change it and decode the result, so a failure
 * can be put down to that one change. The tests also fix the order in which faults are found,
 * since reading stops at the first, and the thresholds that turn coordinates into anchors and
 * depths.
 */
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "document-format/Layer.h"
#include "document-format/tests/ZephTestSupport.h"

using namespace zeph;
using zeph::testing::compact;
using zeph::testing::decodeAs;
using zeph::testing::expectDecodingError;
using Kind = zeph::DecodingError::Kind;

namespace {
// Has no optional layer keys; the fault cases rely on it being valid before they edit it.
const char* const minimalCaption =
    R"({"id":"l1","type":"caption","placement":{"anchor":"center"},)"
    R"("authored_by":{"creator_id":"me","kind":"human"},"content":{"text":"Hi"}})";
} // namespace

TEST(Layer, MissingOptionalsTakeDefaultsAndAreWrittenBack) {
  auto layer = decodeAs<Layer>(minimalCaption);
  EXPECT_EQ(layer.deviceAffinity, DeviceAffinity::primary);
  EXPECT_EQ(layer.visibilityControl, VisibilityControl::creator);
  EXPECT_TRUE(layer.cues.empty());
  EXPECT_FALSE(layer.hidden);
  // Defaults for cues, device_affinity and visibility_control are written out, but hidden appears
  // only when true. Keys come out sorted.
  EXPECT_EQ(compact(layer),
            R"({"authored_by":{"creator_id":"me","kind":"human"},"content":{"text":"Hi"},)"
            R"("cues":[],"device_affinity":"primary","id":"l1","placement":{"anchor":"center"},)"
            R"("type":"caption","visibility_control":"creator"})");

  layer.hidden = true;
  EXPECT_NE(compact(layer).find(R"("hidden":true)"), std::string::npos);
  auto json = coding::parse(minimalCaption);
  json["hidden"] = false;
  // For this optional key null reads like absence and gives the default.
  json["device_affinity"] = nullptr;
  auto reread = decodeAs<Layer>(json.dump());
  EXPECT_FALSE(reread.hidden);
  EXPECT_EQ(reread.deviceAffinity, DeviceAffinity::primary);
  EXPECT_EQ(compact(reread).find("hidden"), std::string::npos);
}

TEST(Layer, ReadingStopsAtTheFirstFaultInKeyOrder) {
  struct Case {
    const char* name;
    std::function<void(coding::json&)> edit;
    Kind kind;
    const char* path;
    // Null when the case expects no missing key.
    const char* missingKey;
  };
  const Case cases[] = {
      {"no id, no type",
       [](auto& j) {
         // Both keys go, yet only id is reported, because it is read before type.
         j.erase("id");
         j.erase("type");
       },
       Kind::keyNotFound, "", "id"},
      {"no type", [](auto& j) { j.erase("type"); }, Kind::keyNotFound, "", "type"},
      {"bad affinity", [](auto& j) { j["device_affinity"] = "everywhere"; }, Kind::dataCorrupted,
       "device_affinity", nullptr},
      {"hidden as number", [](auto& j) { j["hidden"] = 1; }, Kind::typeMismatch, "hidden", nullptr},
      {"author without kind", [](auto& j) { j["authored_by"].erase("kind"); }, Kind::keyNotFound,
       "authored_by", "kind"},
      {"content null", [](auto& j) { j["content"] = nullptr; }, Kind::valueNotFound, "content", nullptr},
      {"window payload under caption",
       [](auto& j) {
         // The layer type chooses the payload record, so the caption reader looks for text and
         // ignores that source would suit a window.
         j["content"] = {{"source", "pdf"}};
       },
       Kind::keyNotFound, "content", "text"},
      {"depth only",
       [](auto& j) {
         // A depth alone does not place a layer. The rule failure is reported at anchor, although
         // either anchor or position would satisfy it.
         j["placement"] = {{"depth", "near"}};
       },
       Kind::dataCorrupted, "placement.anchor", nullptr},
      {"empty placement", [](auto& j) { j["placement"] = coding::json::object(); }, Kind::dataCorrupted,
       "placement.anchor", nullptr},
      {"position without z",
       [](auto& j) {
         j["placement"] = {{"position", {{"x", 0}, {"y", 0}}}};
       },
       Kind::keyNotFound, "placement.position", "z"},
      {"absolute cue without end",
       [](auto& j) {
         // start_ms alone is enough to choose the absolute form, which then lacks its end.
         j["cues"] = {{{"start_ms", 0}}};
       },
       Kind::keyNotFound, "cues[0]", "end_ms"},
      {"empty cue", [](auto& j) { j["cues"] = {coding::json::object()}; }, Kind::dataCorrupted,
       "cues[0].start_offset_ms", nullptr},
      {"end offset only",
       [](auto& j) {
         // An end offset does not choose the offset form, so this fails like an empty cue.
         j["cues"] = {{{"end_offset_ms", 3}}};
       },
       Kind::dataCorrupted, "cues[0].start_offset_ms", nullptr},
      {"null offset start",
       [](auto& j) {
         // The key's presence chooses the offset form even though its value is null; the fault is
         // then the null, not a missing form.
         j["cues"] = {{{"start_offset_ms", nullptr}}};
       },
       Kind::valueNotFound, "cues[0].start_offset_ms", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto json = coding::parse(minimalCaption);
    // Each case edits its own fresh parse, so changes do not add up.
    c.edit(json);
    auto text = json.dump();
    auto e = expectDecodingError([&] { decodeAs<Layer>(text); }, c.kind, c.path);
    // For a missing key the path stops at the enclosing object, and the key's name is carried
    // separately in the error.
    if (c.missingKey) {
      ASSERT_TRUE(e.key());
      EXPECT_EQ(e.key()->name, c.missingKey);
    }
  }
}

TEST(Layer, PlacementRuleTextAndWhatIsKept) {
  auto e =
      expectDecodingError([] { decodeAs<Placement>(R"({"depth":"far"})"); }, Kind::dataCorrupted, "anchor");
  EXPECT_EQ(e.description(), "ZEPH.Placement requires at least one of `anchor` or `position` (v1.1 §7.7).");

  auto onlyPosition = decodeAs<Placement>(R"({"position":{"x":3,"y":-7,"z":2}})");
  // No anchor or depth is derived from the position on reading.
  EXPECT_EQ(onlyPosition, (Placement{std::nullopt, std::nullopt, Position{3, -7, 2}}));
  EXPECT_EQ(compact(onlyPosition), R"({"position":{"x":3,"y":-7,"z":2}})");
  // The anchor says top left while the coordinates point to the bottom right. Both are kept as
  // given, with no reconciling.
  auto disagreeing = decodeAs<Placement>(R"({"anchor":"top-left","position":{"x":1,"y":-1,"z":0}})");
  EXPECT_EQ(disagreeing.anchor, Anchor::topLeft);
  EXPECT_TRUE(disagreeing.position);
  EXPECT_EQ(compact(Placement::anchored(Anchor::bottomRight)), R"({"anchor":"bottom-right"})");
}

TEST(Layer, CuesReadTheirCaseAndWriteEndOffsetAlways) {
  auto offset = decodeAs<Cue>(R"({"start_offset_ms":500})");
  EXPECT_EQ(offset, Cue::offset(500));
  EXPECT_EQ(compact(offset), R"({"end_offset_ms":null,"start_offset_ms":500})");
  // When both forms are present the offset one wins and the absolute times are dropped.
  EXPECT_EQ(decodeAs<Cue>(R"({"start_ms":0,"end_ms":10,"start_offset_ms":5})"), Cue::offset(5));
  EXPECT_EQ(decodeAs<Cue>(R"({"start_ms":-3,"end_ms":10})"), Cue::absolute(-3, 10));
  // 2^53 + 1 must arrive exactly, so millisecond values may not pass through a double.
  EXPECT_EQ(decodeAs<Cue>(R"({"start_offset_ms":1,"end_offset_ms":9007199254740993})"),
            Cue::offset(1, 9007199254740993));
  EXPECT_NE(Cue::offset(1), Cue::offset(1, 2));
  auto e = expectDecodingError([] { decodeAs<Cue>("{}"); }, Kind::dataCorrupted, "start_offset_ms");
  EXPECT_EQ(e.description(), "Cue must contain either start_ms/end_ms or start_offset_ms[/end_offset_ms].");
}

TEST(Placement, SnappingAndCanonicalValues) {
  struct Case {
    Position p;
    Anchor anchor;
    Depth depth;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Exactly one third still counts as center, while 0.34 is already right. For z, 0.25 gives mid
  // and 0.75 gives near. NaN is not an error: it ends at center and near.
  const Case cases[] = {
      {{-0.5, 0.5, 0.9}, Anchor::topLeft, Depth::near},
      {{1.0 / 3.0, -1.0 / 3.0, 0.25}, Anchor::center, Depth::mid},
      {{0.34, 0, 0.75}, Anchor::centerRight, Depth::near},
      {{0, 0, 0.2499}, Anchor::center, Depth::far},
      {{-1, -1, 0}, Anchor::bottomLeft, Depth::far},
      {{nan, nan, nan}, Anchor::center, Depth::near},
  };
  for (const auto& c : cases) {
    auto [anchor, depth] = c.p.snappedToAnchor();
    EXPECT_EQ(anchor, c.anchor) << c.p.x << "," << c.p.y;
    EXPECT_EQ(depth, c.depth) << c.p.z;
  }
  // depthFrom puts its boundaries on the other side from snappedToAnchor: here 0.25 is still far
  // and 0.75 still mid.
  EXPECT_EQ(depthFrom(0.25), Depth::far);
  EXPECT_EQ(depthFrom(0.75), Depth::mid);
  EXPECT_EQ(depthFrom(0.7500001), Depth::near);
  EXPECT_EQ(depthFrom(nan), Depth::near);
  // An argument outside -1 to 1 gives center; it is not clamped, or 2 would give the right edge.
  EXPECT_EQ(anchorFrom(2, 0), Anchor::center);
  EXPECT_EQ(anchorFrom(0, -2), Anchor::center);
  EXPECT_EQ(anchorFrom(1, 1), Anchor::topRight);

  for (Anchor a : allCases<Anchor>()) {
    for (Depth d : allCases<Depth>()) {
      auto xy = canonicalPosition(a);
      // Canonical coordinates must snap back to the pair they came from, and canonical depths must
      // do so under both functions despite their different boundaries.
      EXPECT_EQ(Position({xy.x, xy.y, canonicalZ(d)}).snappedToAnchor(), std::make_pair(a, d));
      EXPECT_EQ(depthFrom(canonicalZ(d)), d);
    }
  }
  EXPECT_EQ(Placement::live({0, 0, 0.5}), (Placement{Anchor::center, Depth::mid, Position{0, 0, 0.5}}));
  // Positions compare as plain doubles: negative zero equals zero, and a NaN coordinate makes a
  // position unequal even to its twin.
  EXPECT_EQ((Position{-0.0, 0, 0}), (Position{0, 0, 0}));
  EXPECT_NE((Position{nan, 0, 0}), (Position{nan, 0, 0}));
}
