/*
 * Checks the staged-load choice, the on-deck and 3D model layers, and the extension lookups. The
 * layer tests send their layer through the manifest encoder and parse the JSON back, so they hold
 * the written form in place as well as the values in memory. The format test calls the lookups
 * directly and needs no document.
 */
#include <algorithm>
#include <cctype>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "document-format/Manifest.h"
#include "platform/files/FileURL.h"
#include "shared/Documents/LanternflyLayers.h"
#include "shared/Documents/LanternflySpatialFormat.h"

using namespace zeph;
using lanternfly::LanternflySpatialFormat;

namespace {
// The encoder takes a whole manifest, so the layer is wrapped in one that holds nothing else and
// is read back as element 0.
nlohmann::json writtenLayer(const Layer& layer) {
  auto doc = nlohmann::json::parse(encode(Manifest{"1.2", "c", Date{}, {layer}}));
  return doc["layers"][0];
}
} // namespace

TEST(LanternflyLayers, StagedLoadDestination) {
  EXPECT_EQ(resolveStagedLoadDestination(true), LanternflyLoadDestination::live);
  EXPECT_EQ(resolveStagedLoadDestination(false), LanternflyLoadDestination::onDeck);
}

TEST(LanternflyLayers, OnDeckLayerAsWritten) {
  auto expected = nlohmann::json::parse(R"({
    "authored_by": {"creator_id": "lanternfly.local", "kind": "human"},
    "content": {"source": "pdf"},
    "cues": [],
    "device_affinity": "primary",
    "hidden": true,
    "id": "lyr_window_on_deck",
    "placement": {"anchor": "center", "depth": "mid", "position": {"x": 0, "y": 0, "z": 0.5}},
    "type": "window",
    "visibility_control": "creator"})");
  // Parsed values are compared, so key order and spacing do not matter, but an additional or
  // missing key fails the test.
  EXPECT_EQ(writtenLayer(lanternflyOnDeck(WindowSource::pdf, "lanternfly.local")), expected);
}

TEST(LanternflyLayers, Model3DLayerKeepsItsPlacementAndUrl) {
  auto url = lanternfly::platform::fileURL("/tmp/robot arm.usdz");
  auto layer = lanternflyModel3D(url, Placement::anchored(Anchor::topLeft), "lanternfly.local");
  EXPECT_EQ(layer.id, "lyr_model3d_primary");
  EXPECT_EQ(layer.type, LayerType::model3d);
  EXPECT_FALSE(layer.hidden);
  // The space in the path has to arrive percent-encoded, as "%20".
  EXPECT_EQ(std::get<Model3DContent>(layer.content),
            (Model3DContent{"file:///tmp/robot%20arm.usdz", 0, 0, 1, false}));
  auto written = writtenLayer(layer);
  // A false `hidden` is left out of the JSON, whereas the on-deck layer above writes its true
  // value.
  EXPECT_FALSE(written.contains("hidden"));
  EXPECT_EQ(written["placement"], nlohmann::json::parse(R"({"anchor":"top-left"})"));
  EXPECT_EQ(written["content"]["scale"], 1);

  // A placement without anchor and position would not read back: the writer refuses it.
  auto unplaced = lanternflyModel3D(url, Placement{}, "lanternfly.local");
  EXPECT_THROW(encode(Manifest{"1.2", "c", Date{}, {unplaced}}), EncodingError);
}

TEST(LanternflySpatialFormat, ListsAndLookups) {
  EXPECT_EQ(LanternflySpatialFormat::acceptedUTIs[0], "com.pixar.universal-scene-description-mobile");
  struct Case {
    std::string extension;
    bool accepted;
    bool rejected;
  };
  const Case cases[] = {{"USDZ", true, false}, {"usda", true, false}, {"usd", true, false},
                        {"gltf", false, true}, {"ply", false, true},  {"3ds", false, false}};
  // Each case is copied because the loop lower-cases the extension in place and the array is
  // const. "USDZ" is looked up as "usdz"; "3ds" is in neither list, so both lookups must say
  // false.
  for (auto c : cases) {
    std::transform(c.extension.begin(), c.extension.end(), c.extension.begin(),
                   [](unsigned char ch) { return std::tolower(ch); });
    EXPECT_EQ(LanternflySpatialFormat::isAccepted(c.extension), c.accepted) << c.extension;
    EXPECT_EQ(LanternflySpatialFormat::isRejected(c.extension), c.rejected) << c.extension;
  }
}
