/*
 * Parses USDA text into layers and checks the prims, properties, metadata and arcs found there, or
 * the place and message of the error thrown. Most tests pass a body to parse, which puts the
 * header in front. Others call UsdaParser::parse directly to control the whole text, or give it a
 * TrickleSource, which hands the text out in small pieces and counts them. describe flattens a
 * layer to a string, so that the results of the two ways of reading can be compared.
 */
#include "platform/usd/UsdaParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "platform/usd/UsdError.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {
std::unique_ptr<UsdLayer> parse(const std::string& body) { return UsdaParser::parse("#usda 1.0\n" + body, "t.usda"); }

// Hands out `text` at most `step` bytes a call, then (when `tail` is set)
// that many more zero bytes, counting what it handed out.
struct TrickleSource final : UsdTextSource {
  TrickleSource(std::string text, size_t step, size_t tail = 0) : text(std::move(text)), step(step), tail(tail) {}
  // Appends to `into` without clearing it and returns false once nothing is left. A text of 10
  // bytes with a step of 3 comes as 3, 3, 3 and 1, and the next call adds nothing and returns
  // false.
  bool more(std::string& into, size_t most) override {
    const size_t total = text.size() + tail;
    const size_t n = std::min({most, step, total - handed});
    for (size_t i = 0; i < n; ++i, ++handed) {
      // The zeros are made on the fly and never stored here, so a very long tail costs memory only
      // as far as the parser reads it.
      into += handed < text.size() ? text[handed] : '\0';
    }
    return n > 0;
  }
  std::string text;
  size_t step, tail, handed = 0;
};

// Every prim path with its properties, type names and whether each has a value.
void describe(const UsdPrimSpec& prim, const std::string& path, std::string& out) {
  out += path + " " + prim.typeName + "\n";
  // Values themselves are not written out. The number at the end of a line is the count of time
  // samples: a property with a default and no samples ends in " =0", one with three samples and no
  // default in "3".
  for (const auto& property : prim.properties()) {
    out += "  " + property->name + " " + property->typeName + (property->defaultValue ? " =" : "") +
           std::to_string(property->timeSamples.size()) + "\n";
  }
  for (const auto& child : prim.children()) {
    describe(*child, path + "/" + child->name, out);
  }
}
std::string describe(const UsdLayer& layer) {
  std::string out = layer.defaultPrim + "\n";
  for (const auto& sub : layer.subLayers) {
    out += "@" + sub + "@\n";
  }
  // Starts with an empty path so that the children of the root come out as "/World" and not
  // "//World".
  describe(layer.root, "", out);
  return out;
}
} // namespace

TEST(UsdaParser, LayerMetadataAndSublayers) {
  auto layer = parse(R"(
(
    """A doc string
spanning lines"""
    customLayerData = {
        string copyright = '''Copyright "x"'''
        dictionary nested = { int n = 3 }
    }
    defaultPrim = "World"   # comment after a value
    upAxis = "Z"
    metersPerUnit = 0.01
    subLayers = [
        @a.usda@ (offset = 10),
        @@@b@weird.usda@@@
    ]
)
)");
  EXPECT_EQ(layer->defaultPrim, "World");
  EXPECT_EQ(layer->upAxis, "Z");
  EXPECT_DOUBLE_EQ(*layer->metersPerUnit, 0.01);
  // The triple @@@ delimiters allow a single @ inside a path. The offset after the first entry is
  // accepted and does not become part of the path.
  EXPECT_EQ(layer->subLayers, (std::vector<std::string>{"a.usda", "b@weird.usda"}));
  // A bare string at the head of the metadata is kept under "doc", with its line break.
  EXPECT_EQ(*layer->metadata.at("doc").firstText(), "A doc string\nspanning lines");
  const UsdValue& custom = layer->metadata.at("customLayerData");
  ASSERT_EQ(custom.kind, UsdValue::Kind::Dictionary);
  EXPECT_EQ(*custom.dictionary->at("copyright").firstText(), "Copyright \"x\"");
  EXPECT_EQ(*custom.dictionary->at("nested").dictionary->at("n").scalar(), 3);
}

TEST(UsdaParser, PrimsPropertiesAndValues) {
  auto layer = parse(R"(
def Xform "World" (
    kind = "component"
    active = false
)
{
    // a C++-style comment
    /* and a block comment */
    double3 xformOp:translate = (1, -2.5, 3e-1)
    uniform token[] xformOpOrder = ["xformOp:translate"]
    matrix4d xformOp:transform = ( (1, 0, 0, 0), (0, 1, 0, 0), (0, 0, 1, 0), (5, 6, 7, 1) )
    point3f[] points = [(0, 0, 0), (1, 0, 0), (1, 1, 0)]
    int[] faceVertexIndices = [0, 1, 2,]
    texCoord2f[] primvars:st = [(0, 0), (1, 0)] (
        interpolation = "faceVarying"
    )
    asset inputs:file = @tex/a.png@
    float inputs:roughness.connect = </World/Mat/Tex.outputs:r>
    custom string note = "a\tb"
    float blocked = None
    float noValue
    rel material:binding = </World/Mat>
    bool flag = true
    def "Child" {}
    over "Later" {}
    class "Abstract" {}
}
)");
  const UsdPrimSpec* world = layer->primAt("/World");
  ASSERT_NE(world, nullptr);
  EXPECT_EQ(world->typeName, "Xform");
  EXPECT_EQ(world->specifier, UsdSpecifier::Def);
  EXPECT_EQ(*world->metadata.at("kind").firstText(), "component");
  // A bool is read through scalar() as a number, so false is 0.
  EXPECT_EQ(*world->metadata.at("active").scalar(), 0);
  const UsdValue& translate = *world->property("xformOp:translate")->defaultValue;
  EXPECT_EQ(translate.width, 3);
  // Tuples are kept as flat doubles, with width telling how many make one element. The comparison
  // is exact, so 3e-1 has to parse to the same double as 0.3.
  EXPECT_EQ(translate.numbers, (std::vector<double>{1, -2.5, 0.3}));
  const UsdPropertySpec* order = world->property("xformOpOrder");
  EXPECT_TRUE(order->uniform);
  EXPECT_EQ(order->defaultValue->kind, UsdValue::Kind::Token);
  EXPECT_TRUE(order->defaultValue->isArray);
  const UsdValue& matrix = *world->property("xformOp:transform")->defaultValue;
  EXPECT_EQ(matrix.numbers.size(), 16u);
  // Matrices are flattened row by row, so index 12 begins the fourth row, (5, 6, 7, 1).
  EXPECT_EQ(matrix.numbers[12], 5);
  const UsdValue& points = *world->property("points")->defaultValue;
  EXPECT_EQ(points.width, 3);
  // count() is in elements, not numbers: 9 numbers of width 3 are 3 points.
  EXPECT_EQ(points.count(), 3u);
  // The list ends in a comma, which must not add a fourth element.
  EXPECT_EQ(world->property("faceVertexIndices")->defaultValue->count(), 3u);
  const UsdPropertySpec* st = world->property("primvars:st");
  EXPECT_EQ(st->typeName, "texCoord2f[]");
  EXPECT_EQ(*st->metadata.at("interpolation").firstText(), "faceVarying");
  EXPECT_EQ(world->property("inputs:file")->defaultValue->kind, UsdValue::Kind::AssetPath);
  EXPECT_EQ(world->property("inputs:roughness")->connections, (std::vector<std::string>{"/World/Mat/Tex.outputs:r"}));
  EXPECT_TRUE(world->property("note")->custom);
  EXPECT_EQ(*world->property("note")->defaultValue->firstText(), "a\tb");
  // None is stored as a value of its own kind, while a property declared without "=" has no value
  // at all. The difference matters in composition, where None hides weaker opinions and a bare
  // declaration does not.
  EXPECT_EQ(world->property("blocked")->defaultValue->kind, UsdValue::Kind::Blocked);
  EXPECT_FALSE(world->property("noValue")->defaultValue);
  EXPECT_TRUE(world->property("material:binding")->isRelationship);
  EXPECT_EQ(world->property("material:binding")->targets, (std::vector<std::string>{"/World/Mat"}));
  EXPECT_EQ(world->property("flag")->defaultValue->kind, UsdValue::Kind::Bool);
  ASSERT_EQ(world->children().size(), 3u);
  EXPECT_EQ(world->children()[1]->specifier, UsdSpecifier::Over);
  EXPECT_EQ(world->children()[2]->specifier, UsdSpecifier::Class);
}

TEST(UsdaParser, ArcsListOpsTimeSamplesAndVariants) {
  auto layer = parse(R"(
def "A" (
    references = @first.usda@
    prepend references = [@a.usda@</Root>, </Internal> (offset = 2)]
    append payload = @p.usda@
    inherits = </_class>
    delete inherits = </_class>
    prepend specializes = [</S1>, </S2>]
    variants = { string shape = "box" }
    prepend variantSets = "shape"
)
{
    double3 xformOp:translate.timeSamples = {
        2: (2, 0, 0),
        0.5: (1, 0, 0),
        3: None,
    }
    variantSet "shape" = {
        "box" {
            def Cube "Geo" { double size = 2 }
        }
        "ball" (doc = "round") {
            def Sphere "Geo" {}
        }
    }
}
)");
  const UsdPrimSpec* a = layer->primAt("/A");
  ASSERT_NE(a, nullptr);
  // Prepended entries go in front of the explicit one and keep their own order, so a.usda and
  // </Internal> come before first.usda although they are written after it.
  ASSERT_EQ(a->references.size(), 3u);
  EXPECT_EQ(a->references[0], (UsdReference{"a.usda", "/Root"}));
  // An empty asset path marks a reference within the same layer; in the next entry the empty prim
  // path means that none was written.
  EXPECT_EQ(a->references[1], (UsdReference{"", "/Internal"}));
  EXPECT_EQ(a->references[2], (UsdReference{"first.usda", ""}));
  EXPECT_EQ(a->payloads, (std::vector<UsdReference>{{"p.usda", ""}}));
  // The delete statement takes out the entry that the line before it added.
  EXPECT_TRUE(a->inherits.empty());
  EXPECT_EQ(a->specializes, (std::vector<std::string>{"/S1", "/S2"}));
  EXPECT_EQ(a->variantSelections.at("shape"), "box");
  const auto& samples = a->property("xformOp:translate")->timeSamples;
  ASSERT_EQ(samples.size(), 3u);
  // Samples are sorted by time whatever the authored order: 2, 0.5, 3 becomes 0.5, 2, 3. The first
  // therefore holds (1, 0, 0) and the last is the blocked one.
  EXPECT_EQ(samples[0].first, 0.5);
  EXPECT_EQ(samples[0].second.numbers[0], 1);
  EXPECT_EQ(samples[2].second.kind, UsdValue::Kind::Blocked);
  // A variant's prims are addressed through {set=variant}, so both branches can hold a "Geo"
  // without clashing. All branches are kept in the layer, not just the selected "box", and an
  // unknown variant gives null.
  const UsdPrimSpec* box = layer->primAt("/A{shape=box}/Geo");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->typeName, "Cube");
  EXPECT_EQ(layer->primAt("/A{shape=ball}/Geo")->typeName, "Sphere");
  EXPECT_EQ(layer->primAt("/A{shape=cone}/Geo"), nullptr);
}

TEST(UsdaParser, ErrorsNameTheLineAndColumn) {
  struct Case {
    const char* text;
    // Line and column, both counted from 1, of the start of the offending token. For the
    // unterminated string that is its opening quote, 3:14, and not the line's end; for 1.2.3 it is
    // the first digit.
    const char* place;
    const char* message;
  } cases[] = {
      {"#usda 1.0\ndef \"A\" {\n  float x = (1, 2\n}\n", "4:1", "expected ',' or ')'"},
      {"#usda 1.0\ndef \"A\" {\n  string s = \"open\n}\n", "3:14", "unterminated string"},
      {"#usda 1.0\ndef \"A\" {\n", "3:1", "unexpected end of file inside prim \"A\""},
      {"#usda 1.0\nfloat x = 1\n", "2:1", "expected 'def', 'over' or 'class'"},
      {"#usda 1.0\ndef \"A\" { float x = $ }\n", "2:21", "unexpected character '$'"},
      {"#usda 1.0\ndef \"A\" { float x = 1.2.3 }\n", "2:21", "malformed number"},
      {"#usda 1.0\ndef \"a/b\" {}\n", "2:5", "invalid prim name"},
      {"#usda 2.0\n", "1:1", "unsupported USDA version"},
      {"PXR-USDC", "1:1", "not a USDA layer"},
  };
  for (const Case& c : cases) {
    // From memory, and read from a source a few bytes at a time.
    for (size_t step : {size_t{0}, size_t{1}, size_t{3}}) {
      try {
        // A step of 0 stands for parsing from memory. It must not reach TrickleSource, which would
        // hand out nothing and look like an empty file.
        if (step == 0) {
          UsdaParser::parse(c.text, "bad.usda");
        } else {
          TrickleSource source(c.text, step);
          UsdaParser::parse(source, "bad.usda");
        }
        ADD_FAILURE() << c.text << ": parsed";
      } catch (const UsdError& error) {
        EXPECT_EQ(error.file(), "bad.usda");
        // The same place is expected for each step, so line and column counting must carry over
        // from one chunk to the next.
        EXPECT_EQ(error.place(), c.place) << c.text << ": " << error.what() << ", step " << step;
        EXPECT_NE(error.message().find(c.message), std::string::npos) << c.text << ": " << error.what();
      }
    }
  }
}

// A text layer read from its file stops reading at its first error: a
// header and a stray brace in front of 256 MB are refused after the first
// chunk, not after the whole was read.
TEST(UsdaParser, ReadingATextLayerStopsAtItsError) {
  // The step is larger than the whole input, so the size of each piece is set by what the parser
  // asks for, and `handed` measures its reading.
  TrickleSource source("#usda 1.0\n}\n", size_t{1} << 30, size_t{256} << 20);
  try {
    UsdaParser::parse(source, "big.usda");
    ADD_FAILURE() << "parsed";
  } catch (const UsdError& error) {
    EXPECT_EQ(error.place(), "2:1") << error.what();
  }
  EXPECT_LE(source.handed, size_t{4} << 20);
}

// The brackets are never closed, so a parser without a depth limit would recurse 10,000 levels or
// reach the end of the text. Checking the message makes sure that the limit is what stopped it,
// for nested prims and nested tuples alike.
TEST(UsdaParser, DeepNestingIsRefusedNotRecursedInto) {
  std::string prims = "#usda 1.0\n";
  std::string values = "#usda 1.0\ndef \"A\" { float x = ";
  for (int i = 0; i < 10000; ++i) {
    prims += "def \"P\" {\n";
    values += "(";
  }
  for (const std::string& text : {prims, values}) {
    try {
      UsdaParser::parse(text, "deep.usda");
      ADD_FAILURE() << "parsed";
    } catch (const UsdError& error) {
      EXPECT_NE(error.message().find("nesting deeper than"), std::string::npos) << error.what();
    }
  }
}

TEST(UsdaParser, EveryTextFixtureParses) {
  LF_REQUIRE_USD_FIXTURES();
  int parsed = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(testusd::fixturesDir())) {
    if (entry.path().extension() != ".usda") {
      continue;
    }
    // Read whole, and as a source handing out a few bytes at a time (every
    // token met across a chunk's end somewhere), to the same layer.
    const std::string text = testusd::readFile(entry.path());
    std::unique_ptr<UsdLayer> whole, streamed;
    EXPECT_NO_THROW(whole = UsdaParser::parse(text, entry.path().string())) << entry.path();
    TrickleSource source(text, 7);
    EXPECT_NO_THROW(streamed = UsdaParser::parse(source, entry.path().string())) << entry.path();
    // A parse that throws leaves its pointer null. The failure is already recorded by then, so the
    // comparison is skipped and the loop goes on to the next file.
    if (whole && streamed) {
      EXPECT_EQ(describe(*streamed), describe(*whole)) << entry.path();
    }
    ++parsed;
  }
  // Keeps the test from passing when the directory holds few or no text layers.
  EXPECT_GT(parsed, 30);
}
