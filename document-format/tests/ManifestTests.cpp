/*
 * Checks whole manifests through encode and decodeManifest: the exact text written, what a round
 * trip keeps, which layers the reader skips, and where both sides report faults. The helpers build
 * either a complete layer object or a JSON document around given layer text, and the tests vary
 * one part at a time. Two rules tie the sides together: the writer must refuse what its reader
 * would reject, and dates lose their fraction of a second on writing but not on reading.
 */
#include <chrono>
#include <limits>

#include <gtest/gtest.h>

#include "document-format/Manifest.h"
#include "document-format/ZEPH.h"
#include "document-format/tests/ZephTestSupport.h"

using namespace zeph;
using namespace std::chrono;
using zeph::testing::expectDecodingError;
using zeph::testing::expectSameLayer;
using Kind = zeph::DecodingError::Kind;

namespace {

// Seconds and milliseconds are added before the cast, so negative parts combine: date(-1, -500) is
// one and a half seconds before 1970.
Date date(int64_t secondsSince1970, int64_t extraMs = 0) {
  return Date(duration_cast<Date::duration>(seconds(secondsSince1970) + milliseconds(extraMs)));
}

constexpr int64_t jan31 = 1738315800; // 2025-01-31T09:30:00Z

// The live placement stores the position together with its snapped form: x 0.25 is within the
// middle third, y -0.5 is low and z 0.5 is mid, which gives the bottom-center and mid seen in the
// golden text.
Layer windowLayer() {
  return Layer{"lyr_window_primary",
               LayerType::window,
               Placement::live({0.25, -0.5, 0.5}),
               DeviceAffinity::primary,
               VisibilityControl::creator,
               {Cue::offset(0)},
               {"lanternfly.local", std::nullopt, AuthorKind::human},
               WindowContent{WindowSource::pdf, "file:///tmp/deck one/a.pdf", std::nullopt, 2, std::nullopt},
               true};
}

// The layer text is spliced in unchecked, so callers can pass several elements joined by commas or
// deliberately broken JSON.
std::string document(const std::string& layers) {
  return R"({"zeph_version":"1.2","content_id":"c","authoring_started_at":"2025-01-31T09:30:00Z","layers":[)" +
         layers + "]}";
}

const std::string caption = R"({"id":"c1","type":"caption","placement":{"anchor":"center"},)"
                            R"("authored_by":{"creator_id":"me","kind":"human"},"content":{"text":"Hi"}})";
const std::string window = R"({"id":"w1","type":"window","placement":{"anchor":"center"},)"
                           R"("authored_by":{"creator_id":"me","kind":"human"},"content":{"source":"pdf"}})";

} // namespace

TEST(Manifest, WriterProducesTheExactDocumentText) {
  // The 750 ms must not show in the output. Because the version comes from protocolVersion while
  // the golden text says 1.2, changing the constant breaks this test.
  Manifest m{std::string(protocolVersion), "lfy_session_live", date(jan31, 750), {windowLayer()}};
  // Compared byte for byte: sorted keys, two-space indents, a space on both sides of the colon,
  // slashes left unescaped and no final newline. The absent page_count and display name leave no
  // key, but the open cue end is written as null.
  const char* golden = R"({
  "authoring_started_at" : "2025-01-31T09:30:00Z",
  "content_id" : "lfy_session_live",
  "layers" : [
    {
      "authored_by" : {
        "creator_id" : "lanternfly.local",
        "kind" : "human"
      },
      "content" : {
        "asset_url" : "file:///tmp/deck one/a.pdf",
        "current_page" : 2,
        "source" : "pdf"
      },
      "cues" : [
        {
          "end_offset_ms" : null,
          "start_offset_ms" : 0
        }
      ],
      "device_affinity" : "primary",
      "hidden" : true,
      "id" : "lyr_window_primary",
      "placement" : {
        "anchor" : "bottom-center",
        "depth" : "mid",
        "position" : {
          "x" : 0.25,
          "y" : -0.5,
          "z" : 0.5
        }
      },
      "type" : "window",
      "visibility_control" : "creator"
    }
  ],
  "zeph_version" : "1.2"
})";
  EXPECT_EQ(encode(m), golden);
  // An empty layer list stays on one line as [].
  EXPECT_EQ(encode(Manifest{"1.2", "c", date(0), {}}),
            "{\n  \"authoring_started_at\" : \"1970-01-01T00:00:00Z\",\n  \"content_id\" : \"c\",\n"
            "  \"layers\" : [],\n  \"zeph_version\" : \"1.2\"\n}");
}

TEST(Manifest, FullManifestRoundTripsFieldForField) {
  std::vector<Layer> layers;
  auto add = [&](std::string id, Content content) {
    Layer l = windowLayer();
    l.id = std::move(id);
    // The type must be taken before the next line moves the content away.
    l.type = layerTypeOf(content);
    l.content = std::move(content);
    layers.push_back(std::move(l));
  };
  // A quote, a newline, a slash and a non-ASCII letter must all survive escaping.
  add("a", CaptionContent{"Quote \" and\nnewline / slash é", "fr"});
  add("b", LowerThirdContent{"Ada", "Engineer", "https://example.test/a.png"});
  add("c", AnnotationContent{"Note", std::nullopt});
  add("d", ChapterMarkerContent{"Intro"});
  add("e", TapTargetContent{"Go", JSONValue(JSONValue::Object{{"url", "https://x.test/"}, {"n", 1.5}})});
  add("f", DataSnapshotContent{"Revenue", "3"});
  add("g", WindowContent{WindowSource::liveCapture, std::nullopt, 7, 3, "window:9"});
  add("h", DrawingContent{
               DrawingFormat::vector, {Stroke{"#FF0000FF", 3.5, {{0.1, 0.2}, {1e-9, 1e21}}}}, {1920, 1080}});
  add("h", Model3DContent{"file:///m.usdz", 0.1, -0.2, 1.5, true}); // duplicate id kept
  // The edits go by index, so they depend on the order of the add calls above. Each gives a layer
  // a value that differs from windowLayer, so a field lost on the way shows up.
  layers[2].placement = Placement::anchored(Anchor::topRight, Depth::far);
  layers[3].cues = {Cue::absolute(-5, 10), Cue::offset(1, 2)};
  layers[4].authoredBy = {"agent-7", "Helper", AuthorKind::agent};
  layers[5].deviceAffinity = DeviceAffinity::both;
  layers[5].visibilityControl = VisibilityControl::viewer;
  layers[6].hidden = false;

  // The 999 ms are dropped by the writer, which is why the date is compared with the whole second
  // below.
  Manifest m{"1.2", "deck-1", date(jan31, 999), layers};
  Manifest back = decodeManifest(encode(m));
  EXPECT_EQ(back.zephVersion, "1.2");
  EXPECT_EQ(back.contentID, "deck-1");
  EXPECT_EQ(back.authoringStartedAt, date(jan31));
  ASSERT_EQ(back.layers.size(), layers.size());
  for (size_t i = 0; i < layers.size(); ++i) {
    expectSameLayer(back.layers[i], layers[i]);
  }
}

TEST(Manifest, ReaderSkipsUnknownTypesAndTypelessLayersOnly) {
  // Skipping comes before the rest of a layer is judged: the numeric id of the hologram and the
  // numeric placement of the typeless layer raise no fault. Type names are case-sensitive, so
  // "Caption" is unknown too.
  auto m = decodeManifest(document(caption + R"(,{"type":"hologram","id":5},)" + window +
                                   R"(,{"type":"Caption"},{"id":"x","placement":7})"));
  ASSERT_EQ(m.layers.size(), 2u);
  EXPECT_EQ(m.layers[0].id, "c1");
  EXPECT_EQ(m.layers[1].id, "w1");

  // The version is not checked, an empty content_id is allowed, and the unknown key is read past
  // and not written back. 10:30:00.5 at +01:00 is 09:30:00.5 UTC, with the half second kept.
  auto extra = decodeManifest(R"({"zeph_version":"9.9","content_id":"","authoring_started_at":)"
                              R"("2025-01-31T10:30:00.5+01:00","layers":[],"more":1})");
  EXPECT_EQ(extra.zephVersion, "9.9");
  EXPECT_EQ(extra.authoringStartedAt, date(jan31, 500));
  EXPECT_EQ(encode(extra).find("more"), std::string::npos);
}

TEST(Manifest, MalformedDocumentsFailWithKindAndPath) {
  struct Case {
    const char* name;
    std::string text;
    Kind kind;
    // For a fault inside a layer the path starts at that layer, with no layers[i] in front, unlike
    // the writer's paths.
    const char* path;
    const char* missingKey = nullptr;
  };
  // The brackets are balanced, so nesting depth is the only thing wrong with this value.
  const std::string deep = std::string(600, '[') + std::string(600, ']');
  // Several cases depend on order. The numeric content_id is reported although the date "x" is bad
  // as well. Faults of the JSON text itself have an empty path and come before any skipping: 1e400
  // and the deep value sit in typeless layers that would otherwise be passed over. 1e30 is a valid
  // number but fits no integer page count. A typeless layer is skipped only if it has an id, so {}
  // fails on id. Strings holding a NUL are given a length, since a plain literal would end at it.
  const Case cases[] = {
      {"not JSON", "zeph", Kind::dataCorrupted, ""},
      {"truncated", document(caption).substr(0, 80), Kind::dataCorrupted, ""},
      {"invalid UTF-8", document(R"({"id":"\xC3\x28"})"), Kind::dataCorrupted, ""},
      {"top level array", "[]", Kind::typeMismatch, ""},
      {"no version", R"({"content_id":"c","authoring_started_at":"2025-01-31T09:30:00Z","layers":[]})",
       Kind::keyNotFound, "", "zeph_version"},
      {"no layers", R"({"zeph_version":"1","content_id":"c","authoring_started_at":"2025-01-31T09:30:00Z"})",
       Kind::keyNotFound, "", "layers"},
      {"numeric id", R"({"zeph_version":"1","content_id":5,"authoring_started_at":"x","layers":[]})",
       Kind::typeMismatch, "content_id"},
      {"bad date",
       R"({"zeph_version":"1","content_id":"c","authoring_started_at":"2025-02-30T00:00:00Z","layers":[]})",
       Kind::dataCorrupted, "authoring_started_at"},
      {"five-digit year",
       R"({"zeph_version":"1","content_id":"c","authoring_started_at":"10000-01-01T00:00:00Z","layers":[]})",
       Kind::dataCorrupted, "authoring_started_at"},
      {"layers object",
       R"({"zeph_version":"1","content_id":"c","authoring_started_at":"2025-01-31T09:30:00Z","layers":{}})",
       Kind::typeMismatch, "layers"},
      {"number element", document("42"), Kind::typeMismatch, ""},
      {"null element", document("null"), Kind::valueNotFound, ""},
      {"empty object element", document("{}"), Kind::keyNotFound, "", "id"},
      {"numeric type", document(R"({"id":"a","type":7})"), Kind::typeMismatch, "type"},
      {"null type", document(R"({"id":"a","type":null})"), Kind::valueNotFound, "type"},
      {"caption without text",
       document(
           window + "," +
           R"({"id":"b","type":"caption","placement":{"anchor":"center"},"authored_by":{"creator_id":"me","kind":"human"},"content":{}})"),
       Kind::keyNotFound, "content", "text"},
      {"placement rule in 4th layer",
       document(caption + "," + caption + "," + caption + "," +
                R"({"id":"d","type":"caption","placement":{"depth":"near"}})"),
       Kind::dataCorrupted, "placement.anchor"},
      {"huge page number",
       document(
           R"({"id":"w","type":"window","placement":{"anchor":"center"},"authored_by":{"creator_id":"me","kind":"human"},"content":{"source":"pdf","page_count":1e30}})"),
       Kind::dataCorrupted, "content.page_count"},
      {"number beyond double", document(R"({"id":"w","x":1e400})"), Kind::dataCorrupted, ""},
      {"deep nesting", document(R"({"id":"w","x":)" + deep + "}"), Kind::dataCorrupted, ""},
      // The parser would stop at a NUL byte and take what came before it.
      {"NUL then garbage", std::string("null\0x", 6), Kind::dataCorrupted, ""},
      {"document, NUL, garbage", document(caption) + std::string("\0garbage", 8), Kind::dataCorrupted, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto e = expectDecodingError([&] { decodeManifest(c.text); }, c.kind, c.path);
    if (c.missingKey) {
      ASSERT_TRUE(e.key());
      EXPECT_EQ(e.key()->name, c.missingKey);
    }
  }
}

// The edit is made to the second of two equal layers, so a correct index in the path is tested
// along with the refusal.
TEST(Manifest, WriterRefusesWhatItsReaderWouldReject) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::function<void(Layer&)> edit;
    const char* path;
  };
  const Case cases[] = {
      {"no anchor, no position",
       [](Layer& l) {
         // The writer reports the broken rule at placement itself, where the reader reports it at
         // placement.anchor.
         l.placement = Placement{std::nullopt, Depth::near, std::nullopt};
       },
       "layers[1].placement"},
      {"content of another type", [](Layer& l) { l.type = LayerType::caption; }, "layers[1].content"},
      {"NaN coordinate",
       [&](Layer& l) {
         l.placement = Placement::live({nan, 0, 0});
       },
       "layers[1].placement.position.x"},
      {"infinite width",
       [](Layer& l) {
         // The type is changed together with the content; otherwise the mismatch rule of an
         // earlier case would apply instead of the width check.
         l.type = LayerType::drawing;
         l.content = DrawingContent{DrawingFormat::vector, {}, {std::numeric_limits<double>::infinity(), 1}};
       },
       "layers[1].content.viewport.width_px"},
      {"invalid UTF-8", [](Layer& l) { l.id = "\xFF"; }, "layers[1].id"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Manifest m{"1.2", "c", date(jan31), {windowLayer(), windowLayer()}};
    c.edit(m.layers[1]);
    try {
      encode(m);
      // Reached only if encode returned; the failure is recorded and the remaining cases still
      // run.
      ADD_FAILURE() << "encoded";
    } catch (const EncodingError& e) {
      EXPECT_EQ(formatCodingPath(e.codingPath()), c.path) << e.what();
    }
  }
}

TEST(Manifest, NestingLimitIsTheSameForWriterAndReader) {
  // Find the deepest tap-target action that still writes; it must read back,
  // and one level more must fail to write.
  auto withAction = [](int levels) {
    // Wraps the number from the inside out: levels 2 gives [[1.0]].
    JSONValue action(1.0);
    for (int i = 0; i < levels; ++i)
      action = JSONValue(JSONValue::Array{action});
    Layer l = windowLayer();
    l.type = LayerType::tapTarget;
    l.content = TapTargetContent{"t", action};
    return Manifest{"1.2", "c", date(jan31), {l}};
  };
  int levels = 0;
  std::string text;
  // Climbs until the first refusal. When encode throws, the assignment does not happen, so text
  // and levels still describe the deepest action that was written.
  for (int n = 490; n < 530; ++n) {
    try {
      text = encode(withAction(n));
      levels = n;
    } catch (const EncodingError&) {
      break;
    }
  }
  // The two bounds show that the limit was really met: more than the first try succeeded, and 529,
  // the last try, did not.
  ASSERT_GT(levels, 490);
  ASSERT_LT(levels, 529);
  // The reader must accept the deepest text that the writer lets through.
  EXPECT_EQ(decodeManifest(text).layers.size(), 1u);
}

// The format sets no range: every four-digit year reads and writes back,
// far outside what nanoseconds since 1970 could hold.
TEST(Manifest, DatesOfEveryFourDigitYearRoundTrip) {
  // The 1677 and 2262 dates lie just outside the range of a 64-bit nanosecond count, so a clock
  // type of that precision would fail here.
  for (const char* text : {"0001-01-01T00:00:00Z", "1066-10-14T09:00:00Z", "1677-09-21T00:12:43Z",
                           "2262-04-11T23:47:17Z", "9999-12-31T23:59:59Z"}) {
    SCOPED_TRACE(text);
    const std::string doc = std::string(R"({"zeph_version":"1","content_id":"c","authoring_started_at":")") +
                            text + R"(","layers":[]})";
    const Manifest m = decodeManifest(doc);
    // Compares the written text itself, so the zero-padded year 0001 is checked as well.
    EXPECT_EQ(nlohmann::json::parse(encode(m))["authoring_started_at"], text);
  }
  // Noon at -02:00 is 14:00 UTC, and the quarter second is kept on reading.
  EXPECT_EQ(decodeManifest(R"({"zeph_version":"1","content_id":"c","authoring_started_at":)"
                           R"("1500-06-15T12:00:00.25-02:00","layers":[]})")
                .authoringStartedAt,
            Date(sys_days{year{1500} / 6 / 15} + hours{14} + milliseconds{250}));
}

TEST(Manifest, DatesAreWholeUtcSeconds) {
  auto write = [](Date d) { return coding::writeJSON(coding::toJSON(d), {}); };
  EXPECT_EQ(write(date(jan31, 750)), "\"2025-01-31T09:30:00Z\"");
  // One and a half seconds before 1970 is floored to two, giving :58. Truncating toward zero would
  // give :59 and move dates before 1970 forward.
  EXPECT_EQ(write(date(-1, -500)), "\"1969-12-31T23:59:58Z\"");
  EXPECT_EQ(decodeManifest(encode(Manifest{"1.2", "c", date(jan31, 750), {}})).authoringStartedAt,
            date(jan31));
  // The clock's extremes cannot be read back, so they are not written.
  for (Date extreme : {Date::min(), Date::max()}) {
    try {
      encode(Manifest{"1.2", "c", extreme, {}});
      ADD_FAILURE() << "encoded";
    } catch (const EncodingError& e) {
      EXPECT_EQ(formatCodingPath(e.codingPath()), "authoring_started_at");
    }
  }
}
