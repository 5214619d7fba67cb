/*
 * Composes small sets of USDA layers held in memory and checks what the resulting stage holds. A
 * test hands its files to stageOf, which opens the root layer with a memory resolver for the
 * others, and then reads prims back with primAt, childNames and number. The tests cover the
 * strength order of opinions, arcs that are skipped with a warning, structures and sizes that make
 * opening throw, and giving up a load through a flag. Each test builds its own stages, so none
 * depends on another.
 */
#include "platform/usd/UsdStage.h"

#include <gtest/gtest.h>

#include "platform/usd/UsdError.h"
#include "platform/usd/tests/TestUsdz.h"

using namespace lanternfly::platform;
namespace testusd = lanternfly::testusd;

namespace {

// The root must be a key of `files`, or bytes.at throws std::out_of_range. The root is also left
// in the resolver's map, so other layers can refer back to it, which the cycle cases need.
std::unique_ptr<UsdStage> stageOf(const std::map<std::string, std::string>& files, const std::string& root = "root.usda") {
  std::map<std::string, UsdBytes> bytes;
  for (const auto& [name, text] : files) {
    bytes[name] = testusd::bytesOf(text);
  }
  auto resolver = std::make_shared<UsdMemoryResolver>(bytes);
  return UsdStage::open(UsdAsset{root, bytes.at(root)}, resolver);
}

// Gives the children in their composed order, so comparisons with a list check the order too.
std::vector<std::string> childNames(const UsdPrim& prim) {
  std::vector<std::string> names;
  for (const auto& child : prim.children) {
    names.push_back(child->name);
  }
  return names;
}

// Uses expectations because ASSERT macros cannot be used in a function that returns a value. After
// a missing prim or property it records a failure and returns -1, as it does for a value that is
// not a scalar; no caller expects -1, so the comparison fails as well.
double number(const UsdStage& stage, const char* prim, const char* property) {
  const UsdPrim* p = stage.primAt(prim);
  EXPECT_NE(p, nullptr) << prim;
  const UsdValue* v = p ? p->value(property) : nullptr;
  EXPECT_NE(v, nullptr) << prim << "." << property;
  return v && v->scalar() ? *v->scalar() : -1;
}

} // namespace

// The layers are stacked from strong to weak: root.usda, its sublayer sub/weak.usda, the variant
// selected there, then the referenced asset.usda. "Shared.value" is 1, 2 and 5 in the three files
// and must come out as 1, while onlyInAsset has a single opinion and must still get through.
TEST(UsdStage, StrongerOpinionsWinAcrossSublayersReferencesAndVariants) {
  auto stage = stageOf({
      {"root.usda", R"(#usda 1.0
(
    subLayers = [@sub/weak.usda@]
    defaultPrim = "World"
)
over "World" {
    float fromRoot = 1
    over "Shared" { float value = 1 }
}
)"},
      {"sub/weak.usda", R"(#usda 1.0
def Xform "World" (
    references = @../asset.usda@
    variants = { string look = "blue" }
    prepend variantSets = "look"
)
{
    float fromRoot = 2
    float fromSub = 2
    def "Shared" { float value = 2 }
    variantSet "look" = {
        "blue" { float variantValue = 3  def "FromVariant" {} }
        "red" { float variantValue = 4 }
    }
}
)"},
      {"asset.usda", R"(#usda 1.0
(
    defaultPrim = "Asset"
)
def "Asset" {
    float fromAsset = 5
    float variantValue = 6
    def "Shared" { float value = 5  float onlyInAsset = 5 }
    def "Inner" {
        rel material:binding = </Asset/Looks/Mat>
        float inputs:x.connect = </Asset/Looks/Mat.outputs:y>
    }
}
)"},
  });
  EXPECT_EQ(stage->defaultPrim(), "World");
  EXPECT_EQ(number(*stage, "/World", "fromRoot"), 1);
  EXPECT_EQ(number(*stage, "/World", "fromSub"), 2);
  // Reached only if "../asset.usda" is resolved against sub/, the folder of the layer that names
  // it. The reference gives no prim path, so the asset's defaultPrim is what gets composed.
  EXPECT_EQ(number(*stage, "/World", "fromAsset"), 5);
  // A result of 4 would mean that the unselected "red" branch was used, and 6 that the referenced
  // asset won.
  EXPECT_EQ(number(*stage, "/World", "variantValue"), 3); // variants are stronger than references
  EXPECT_EQ(number(*stage, "/World/Shared", "value"), 1);
  EXPECT_EQ(number(*stage, "/World/Shared", "onlyInAsset"), 5);
  // root.usda has only an untyped over for this prim. The type and the def both come from the
  // sublayer, so one def among the opinions is enough to define the prim.
  EXPECT_EQ(stage->primAt("/World")->typeName, "Xform");
  EXPECT_TRUE(stage->primAt("/World")->isDefined());
  // Children appear in the order in which the strength order first meets them: Shared in the root
  // layer, FromVariant in the variant, Inner in the reference.
  EXPECT_EQ(childNames(*stage->primAt("/World")), (std::vector<std::string>{"Shared", "FromVariant", "Inner"}));
  // Paths authored in the referenced layer are mapped into the stage.
  const UsdPrim* inner = stage->primAt("/World/Inner");
  // The prefix /Asset becomes /World. The target need not exist: no Looks prim is authored
  // anywhere, yet its path is mapped. The connection below keeps its ".outputs:y" suffix.
  EXPECT_EQ(inner->property("material:binding")->targets, (std::vector<std::string>{"/World/Looks/Mat"}));
  EXPECT_EQ(inner->property("inputs:x")->connections, (std::vector<std::string>{"/World/Looks/Mat.outputs:y"}));
  EXPECT_TRUE(stage->warnings().empty());
}

TEST(UsdStage, InternalArcsClassesOversAndInactivePrims) {
  auto stage = stageOf({{"root.usda", R"(#usda 1.0
class "_Base" { float fromClass = 1  float shadowed = 1 }
def "Special" { float fromSpecialized = 7 }
def "Template" { def "Part" { float size = 3 } }
def "World" {
    def "Inheriting" (inherits = </_Base>) { float shadowed = 2 }
    def "Specializing" (specializes = </Special>) {}
    def "Copy" (references = </Template>) {}
    over "OnlyOver" { def "Child" {} }
    def "Off" (active = false) { def "Child" {} }
    def "Blocked" { float x = None }
}
)"}});
  // A class stays on the stage and can be looked up; it is only marked abstract.
  EXPECT_TRUE(stage->primAt("/_Base")->isAbstract());
  EXPECT_EQ(number(*stage, "/World/Inheriting", "fromClass"), 1);
  // Both the class and the prim set this value, and the prim's own 2 hides the inherited 1.
  EXPECT_EQ(number(*stage, "/World/Inheriting", "shadowed"), 2);
  EXPECT_EQ(number(*stage, "/World/Specializing", "fromSpecialized"), 7);
  // An internal reference brings the whole subtree along, so /Template/Part appears as
  // /World/Copy/Part.
  EXPECT_EQ(number(*stage, "/World/Copy/Part", "size"), 3);
  // A prim with nothing but overs remains on the stage, undefined, whereas the inactive prim
  // checked next is not there at all.
  EXPECT_FALSE(stage->primAt("/World/OnlyOver")->isDefined());
  EXPECT_EQ(stage->primAt("/World/Off"), nullptr);
  // A value of None reads as null, just like a property without a value, so callers need no
  // separate test for blocked values.
  EXPECT_EQ(stage->primAt("/World/Blocked")->value("x"), nullptr);
}

TEST(UsdStage, MissingOrEscapingArcsAreSkippedAndLogged) {
  auto stage = stageOf({{"pkg/root.usda", R"(#usda 1.0
def "World" {
    def "Missing" (references = @nothere.usda@) {}
    def "Escape" (references = @../../outside.usda@) {}
    def "Absolute" (payload = @/etc/passwd@) {}
    def "NoDefault" (references = @nodefault.usda@) {}
    def "Nested" (references = @inner.usdz@) {}
    def "Kept" {}
}
)"},
                        {"pkg/nodefault.usda", "#usda 1.0\ndef \"A\" {}\n"},
                        {"pkg/inner.usdz", testusd::makeUsdz({{"x.usda", "#usda 1.0\n"}})}},
                       "pkg/root.usda");
  // Only the arc is dropped. The prim that carries it stays, in its authored place.
  EXPECT_EQ(childNames(*stage->primAt("/World")),
            (std::vector<std::string>{"Missing", "Escape", "Absolute", "NoDefault", "Nested", "Kept"}));
  // Five arcs fail with one warning each, in prim order, and "Kept" adds none. Asserted because
  // the lines below index the list.
  ASSERT_EQ(stage->warnings().size(), 5u);
  // inner.usdz is among the files, so this warning is about its being a package and not about a
  // missing asset.
  EXPECT_NE(stage->warnings()[4].find("packages inside a layer set are not supported"), std::string::npos);
  EXPECT_NE(stage->warnings()[0].find("not found"), std::string::npos);
  // The root layer lies in pkg/, so the first ".." reaches the top and the second goes above it.
  EXPECT_NE(stage->warnings()[1].find("leaves the package"), std::string::npos);
  EXPECT_NE(stage->warnings()[2].find("absolute asset path"), std::string::npos);
  // The layer exists and holds a prim "A", but a reference without a prim path has nothing to aim
  // at unless defaultPrim is set.
  EXPECT_NE(stage->warnings()[3].find("no defaultPrim"), std::string::npos);
}

// Unlike the arcs above, these cannot be skipped with a warning: opening has to throw. The last
// case is stopped by the depth limit and not as a cycle: /A/B references /A, which contains B
// again, so the tree would grow as /A/B/B/B without end.
TEST(UsdStage, CyclesAndRunawayNestingAreErrors) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    const char* message;
  } cases[] = {
      {"reference cycle",
       {{"root.usda", "#usda 1.0\n(defaultPrim = \"A\")\ndef \"A\" (references = @b.usda@) {}\n"},
        {"b.usda", "#usda 1.0\n(defaultPrim = \"B\")\ndef \"B\" (references = @root.usda@) {}\n"}},
       "composition arc cycle"},
      {"self reference", {{"root.usda", "#usda 1.0\ndef \"A\" (references = </A>) {}\n"}}, "composition arc cycle"},
      {"inherit cycle",
       {{"root.usda", "#usda 1.0\nclass \"C\" (inherits = </D>) {}\nclass \"D\" (inherits = </C>) {}\n"}},
       "composition arc cycle"},
      {"sublayer cycle",
       {{"root.usda", "#usda 1.0\n(subLayers = [@b.usda@])\n"}, {"b.usda", "#usda 1.0\n(subLayers = [@root.usda@])\n"}},
       "sublayer cycle"},
      {"ancestor reference", {{"root.usda", "#usda 1.0\ndef \"A\" { def \"B\" (references = </A>) {} }\n"}},
       "prims nested deeper than"},
  };
  for (const Case& c : cases) {
    try {
      stageOf(c.files);
      ADD_FAILURE() << c.name << ": opened";
    } catch (const UsdError& error) {
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << c.name << ": " << error.what();
    }
  }
}

TEST(UsdStage, PackagesOpenFromTheirFirstEntry) {
  const std::string package = testusd::makeUsdz({
      {"scene.usda", "#usda 1.0\n(defaultPrim = \"W\")\ndef \"W\" (references = @parts/part.usda@) {}\n"},
      {"parts/part.usda", "#usda 1.0\n(defaultPrim = \"P\")\ndef \"P\" { float x = 4 }\n"},
  });
  auto bytes = testusd::bytesOf(package);
  // The resolver is empty, so parts/part.usda can only come from the package itself.
  auto stage = UsdStage::open(UsdAsset{"m.usdz", bytes}, std::make_shared<UsdMemoryResolver>(std::map<std::string, UsdBytes>{}));
  // The root layer is identified by its entry in the package, not by the package's name.
  EXPECT_EQ(stage->rootLayer().identifier, "scene.usda");
  EXPECT_EQ(number(*stage, "/W", "x"), 4);
}

TEST(UsdStage, ManyPropertiesOnOnePrimComposeOnceEach) {
  // Composition once looked every property up by a scan of those before it.
  constexpr int kCount = 50'000;
  std::string strong = "#usda 1.0\n(subLayers = [@weak.usda@])\ndef \"P\" {\n";
  std::string weak = "#usda 1.0\nover \"P\" {\n";
  // Each a-property has an opinion in both layers and each b-property only in the weak one. That
  // makes 150,000 opinions but 100,000 properties, which is the 2 * kCount expected below.
  for (int i = 0; i < kCount; ++i) {
    strong += "  float a" + std::to_string(i) + " = 2\n";
    weak += "  float a" + std::to_string(i) + " = 1\n  float b" + std::to_string(i) + " = 1\n";
  }
  auto stage = stageOf({{"root.usda", strong + "}\n"}, {"weak.usda", weak + "}\n"}});
  EXPECT_EQ(stage->primAt("/P")->properties.size(), size_t{2 * kCount});
  EXPECT_EQ(number(*stage, "/P", "a49999"), 2);
  EXPECT_EQ(number(*stage, "/P", "b49999"), 1);
}

TEST(UsdStage, PrimAndPropertyCountsAreBoundedPerLayerAndOnTheStage) {
  constexpr size_t maxPrims = UsdLoadBounds::kMaxPrims, maxProperties = UsdLoadBounds::kMaxProperties;
  // Writes `count` numbered lines. The first letter of `line` decides the ending: a 'd' starts a
  // prim, so `def "p` becomes `def "p0" {}`, and anything else is a property, so `float a` becomes
  // `float a0 = 1`. The numbers keep names unique, so nothing merges and the counts are exact.
  auto repeat = [](size_t count, const std::string& line) {
    std::string text;
    text.reserve(count * (line.size() + 8));
    for (size_t i = 0; i < count; ++i) {
      text += line + std::to_string(i) + (line.front() == 'd' ? "\" {}\n" : " = 1\n");
    }
    return text;
  };
  // `references` prims each referencing a layer's prim that holds
  // `children` prims (or properties): every layer is small, the stage need
  // not be. `extra` is laid into the root layer after them.
  auto referencing = [&](size_t references, const char* layer, const std::string& extra) {
    std::string text = "#usda 1.0\n";
    for (size_t i = 0; i < references; ++i) {
      text += "def \"R" + std::to_string(i) + "\" (references = @" + layer + "@) {}\n";
    }
    return text + extra;
  };
  // A referenced prim with its 511 children is 512 prims on the stage; a
  // prim of 512 properties brings 512.
  const std::string many = "#usda 1.0\n(defaultPrim = \"M\")\ndef \"M\" {\n" + repeat(511, "def \"p") + "}\n";
  const std::string wide = "#usda 1.0\n(defaultPrim = \"W\")\ndef \"W\" {\n" + repeat(512, "float a") + "}\n";
  // The cases divide the limits by 512 to get the number of references. With a remainder the
  // division would round down, the "at the limit" cases would fall short of it and the "one past"
  // cases might still fit.
  static_assert(maxPrims % 512 == 0 && maxProperties % 512 == 0);
  // Two sublayers' opinions on the same properties of one prim: as many as
  // the stage composes, and with one more from the root layer.
  static_assert(UsdStage::kMaxComposedOpinions == 2 * maxProperties);
  // One layer already at its property limit. Two of them give 2 * maxProperties opinions on only
  // maxProperties properties, so the opinion limit is the one met, and a single over in the root
  // layer goes past it.
  const std::string half = "#usda 1.0\ndef \"P\" {\n" + repeat(maxProperties, "float a") + "}\n";
  const std::string opinions = "#usda 1.0\n(subLayers = [@a.usda@, @b.usda@])\n";
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string message; // empty: the stage opens
  } cases[] = {
      // At each limit the file opens; one more is refused.
      {"prims in a layer, at the limit", {{"root.usda", "#usda 1.0\n" + repeat(maxPrims, "def \"p")}}, ""},
      {"prims in a layer, one past",
       {{"root.usda", "#usda 1.0\n" + repeat(maxPrims + 1, "def \"p")}},
       "more than " + std::to_string(maxPrims) + " prims in one layer"},
      {"prims on the stage, at the limit",
       {{"root.usda", referencing(maxPrims / 512, "many.usda", "")}, {"many.usda", many}},
       ""},
      {"prims on the stage, one past",
       {{"root.usda", referencing(maxPrims / 512, "many.usda", "def \"X\" {}\n")}, {"many.usda", many}},
       "more than " + std::to_string(maxPrims) + " prims on the stage"},
      {"properties in a layer, at the limit",
       {{"root.usda", "#usda 1.0\ndef \"P\" {\n" + repeat(maxProperties, "float a") + "}\n"}},
       ""},
      {"properties in a layer, one past",
       {{"root.usda", "#usda 1.0\ndef \"P\" {\n" + repeat(maxProperties + 1, "float a") + "}\n"}},
       "more than " + std::to_string(maxProperties) + " properties in one layer"},
      {"properties on the stage, at the limit",
       {{"root.usda", referencing(maxProperties / 512, "wide.usda", "")}, {"wide.usda", wide}},
       ""},
      {"properties on the stage, one past",
       {{"root.usda", referencing(maxProperties / 512, "wide.usda", "def \"X\" { float x = 1 }\n")},
        {"wide.usda", wide}},
       "more than " + std::to_string(maxProperties) + " properties on the stage"},
      {"composed opinions, at the limit", {{"root.usda", opinions}, {"a.usda", half}, {"b.usda", half}}, ""},
      {"composed opinions, one past",
       {{"root.usda", opinions + "over \"P\" { float a0 = 2 }\n"}, {"a.usda", half}, {"b.usda", half}},
       "more than " + std::to_string(UsdStage::kMaxComposedOpinions) + " property opinions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      const auto stage = stageOf(c.files);
      // Fails when a case that expects a refusal opens; the catch block below covers the opposite
      // mistake.
      EXPECT_EQ(c.message, "") << "opened";
      // Room is kept for what the stage may hold, not for every opinion.
      if (const UsdPrim* p = stage->primAt("/P")) {
        EXPECT_LE(p->properties.capacity(), maxProperties + 1);
      }
    } catch (const UsdError& error) {
      // Needed beside the search below, because finding an empty string succeeds in any text and
      // an unexpected error would pass unnoticed.
      EXPECT_NE(c.message, "") << error.what();
      EXPECT_NE(std::string(error.what()).find(c.message), std::string::npos) << error.what();
    }
  }
}

TEST(UsdStage, AnAbandonedLoadStops) {
  std::string text = "#usda 1.0\n";
  for (int i = 0; i < 5000; ++i) {
    text += "def \"p" + std::to_string(i) + "\" { float x = 1 }\n";
  }
  auto bytes = testusd::bytesOf(text);
  // Set before the load begins, so the outcome does not depend on timing and no second thread is
  // needed. The load gets the flag's address, so the flag must outlive the call.
  const std::atomic<bool> abandoned{true};
  try {
    UsdStage::open(UsdAsset{"root.usda", bytes}, std::make_shared<UsdMemoryResolver>(std::map<std::string, UsdBytes>{}),
                   &abandoned);
    ADD_FAILURE() << "opened";
  } catch (const UsdError& error) {
    EXPECT_NE(std::string(error.what()).find("loading was abandoned"), std::string::npos) << error.what();
  }
  // The same bytes with the flag down must load in full. This shows that the refusal above came
  // from the flag and not from the text.
  const std::atomic<bool> running{false};
  EXPECT_EQ(UsdStage::open(UsdAsset{"root.usda", bytes},
                           std::make_shared<UsdMemoryResolver>(std::map<std::string, UsdBytes>{}), &running)
                ->pseudoRoot()
                .children.size(),
            5000u);
}
