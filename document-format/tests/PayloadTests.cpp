/*
 * Pins down how the payload records of a layer are written as JSON and read back. Valid values go
 * through compact() to text and through decodeAs() back to a record that must compare equal, while
 * exact strings fix key names, key order and omitted fields. Bad input runs in a lambda given to
 * expectDecodingError(), which compares both the error's kind and its path. The tests share no
 * state.
 */
#include <gtest/gtest.h>

#include "document-format/Content.h"
#include "document-format/tests/ZephTestSupport.h"

using namespace zeph;
using zeph::testing::compact;
using zeph::testing::decodeAs;
using zeph::testing::expectDecodingError;
using Kind = zeph::DecodingError::Kind;

namespace {

// Needs operator== on T. A key misspelled alike in writer and reader would still pass here, so the
// exact strings in the later tests are what hold the format.
template <class T> void expectRoundTrip(const T& value) {
  EXPECT_EQ(decodeAs<T>(compact(value)), value) << compact(value);
}

} // namespace

TEST(Payloads, EveryRecordRoundTripsWithAndWithoutItsOptionals) {
  expectRoundTrip(CaptionContent{"Hello", "en"});
  expectRoundTrip(CaptionContent{"Hello", std::nullopt});
  expectRoundTrip(LowerThirdContent{"Ada", "Engineer", "https://example.test/a.png"});
  expectRoundTrip(LowerThirdContent{"Ada", std::nullopt, std::nullopt});
  expectRoundTrip(AnnotationContent{"Note", "file:///icons/n.png"});
  expectRoundTrip(ChapterMarkerContent{"Intro"});
  expectRoundTrip(TapTargetContent{"Go", decodeAs<JSONValue>(R"({"open":"https://x.test","n":[1,true]})")});
  // A null action is a JSON value in its own right, not an absent one, and must come back as such.
  expectRoundTrip(TapTargetContent{"Go", JSONValue(nullptr)});
  expectRoundTrip(DataSnapshotContent{"Revenue", "$3M"});
  expectRoundTrip(WindowContent{WindowSource::liveCapture, "file:///a.pdf", 12, 0, "win-42"});
  expectRoundTrip(WindowContent{WindowSource::image, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
  expectRoundTrip(
      DrawingContent{DrawingFormat::vector,
                     {Stroke{"#FF0000FF", 4.5, {{1, 2}, {3.25, 4, 9}}}, Stroke{"#00FF00FF", 2, {}}},
                     {1920, 1080}});
  expectRoundTrip(Model3DContent{"file:///m.usdz", 0.5, -0.25, 2, true});
}

TEST(Payloads, AbsentOptionalsAreLeftOutAndNullReadsAsAbsent) {
  EXPECT_EQ(compact(CaptionContent{"Hi", std::nullopt}), R"({"text":"Hi"})");
  EXPECT_EQ(decodeAs<CaptionContent>(R"({"text":"Hi","language":null})").language, std::nullopt);
  // Null stands for absent, but a value of the wrong type is an error rather than a dropped
  // optional.
  expectDecodingError([] { decodeAs<CaptionContent>(R"({"text":"Hi","language":3})"); }, Kind::typeMismatch,
                      "language");

  auto window = decodeAs<WindowContent>(R"({"source":"pdf"})");
  EXPECT_EQ(window, (WindowContent{WindowSource::pdf, {}, {}, {}, {}}));
  EXPECT_EQ(compact(window), R"({"source":"pdf"})");
  EXPECT_EQ(decodeAs<WindowContent>(R"({"source":"pdf","current_page":0,"page_count":3})").currentPage, 0);
  // 3.5 is a number but not a whole one, so the data is corrupted; "3" below is a string, so its
  // type is wrong.
  expectDecodingError([] { decodeAs<WindowContent>(R"({"source":"pdf","page_count":3.5})"); },
                      Kind::dataCorrupted, "page_count");
  expectDecodingError([] { decodeAs<WindowContent>(R"({"source":"pdf","page_count":"3"})"); },
                      Kind::typeMismatch, "page_count");
}

TEST(Payloads, Model3DFillsItsPoseDefaultsAndAlwaysWritesAllKeys) {
  // The null scale and the three missing keys alike end at their defaults: scale 1, both rotations
  // 0, no idle rotation.
  auto model = decodeAs<Model3DContent>(R"({"asset_url":"file:///m.usdz","scale":null})");
  EXPECT_EQ(model, (Model3DContent{"file:///m.usdz", 0.0, 0.0, 1.0, false}));
  EXPECT_EQ(compact(model), R"({"asset_url":"file:///m.usdz","idle_rotate":false,"rotation_x_radians":0,)"
                            R"("rotation_y_radians":0,"scale":1})");
  expectDecodingError([] { decodeAs<Model3DContent>(R"({"asset_url":"m","scale":"big"})"); },
                      Kind::typeMismatch, "scale");
  // A missing key is reported at the object that lacks it, here the root, hence the empty path.
  expectDecodingError([] { decodeAs<Model3DContent>(R"({"scale":1})"); }, Kind::keyNotFound, "");
  expectDecodingError([] { decodeAs<Model3DContent>(R"({"asset_url":"m","idle_rotate":1})"); },
                      Kind::typeMismatch, "idle_rotate");
}

TEST(Payloads, TapTargetActionMayBeNullButNotMissing) {
  auto tap = decodeAs<TapTargetContent>(R"({"label":"Go","action":null})");
  EXPECT_TRUE(tap.action.isNull());
  EXPECT_EQ(compact(tap), R"({"action":null,"label":"Go"})");
  auto e =
      expectDecodingError([] { decodeAs<TapTargetContent>(R"({"label":"Go"})"); }, Kind::keyNotFound, "");
  EXPECT_EQ(e.key()->name, "action");
}

TEST(Payloads, DrawingRulesAndStrokeOrder) {
  auto empty = decodeAs<DrawingContent>(
      R"({"format":"vector","strokes":[],"viewport":{"width_px":10,"height_px":5}})");
  EXPECT_TRUE(empty.strokes.empty());
  expectDecodingError([] { decodeAs<DrawingContent>(R"({"format":"vector","strokes":[]})"); },
                      Kind::keyNotFound, "");
  expectDecodingError(
      [] {
        decodeAs<DrawingContent>(R"({"format":"svg","strokes":[],"viewport":{"width_px":1,"height_px":1}})");
      },
      Kind::dataCorrupted, "format");
  // Indexes count from 0: in the first point of the first stroke, 1 reads well and "x" at index 1
  // fails.
  expectDecodingError(
      [] {
        decodeAs<DrawingContent>(
            R"({"format":"vector","strokes":[{"color":"#fff","width_px":1,"points":[[1,"x"]]}],"viewport":{"width_px":1,"height_px":1}})");
      },
      Kind::typeMismatch, "strokes[0].points[0][1]");

  // The same two strokes swapped make a different drawing, so equality must not ignore their
  // order.
  Stroke a{"#000000FF", 1, {{0, 0}}}, b{"#FFFFFFFF", 1, {{1, 1}}};
  EXPECT_NE((DrawingContent{DrawingFormat::vector, {a, b}, {1, 1}}),
            (DrawingContent{DrawingFormat::vector, {b, a}, {1, 1}}));
}
