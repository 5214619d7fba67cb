/*
 * Checks the ink palette against a fixed table and then the two ways of reading a colour from
 * text. colorFromHex is lenient: it trims, takes either letter case and accepts six or eight
 * digits. match and fromRawValue are strict about the whole text, although match ignores case.
 */
#include "shared/Ink/InkColor.h"

#include <string>
#include <unordered_set>
#include <vector>

#include <gtest/gtest.h>

using lanternfly::InkColor;
using lanternfly::SrgbColor;

namespace {
// Expected values are plain divisions by 255.0, and the tests compare them exactly, without a
// tolerance. The alpha E6 in the table is 14 * 16 + 6 = 230.
SrgbColor rgba255(int r, int g, int b, int a) { return {r / 255.0, g / 255.0, b / 255.0, a / 255.0}; }
} // namespace

TEST(InkColor, PaletteNamesHexesAndColours) {
  struct Row {
    InkColor color;
    const char* name;
    const char* hex;
    SrgbColor rgba;
  };
  const std::vector<Row> table{
      {InkColor::red, "red", "#E55B5BE6", rgba255(229, 91, 91, 230)},
      {InkColor::orange, "orange", "#E89248E6", rgba255(232, 146, 72, 230)},
      {InkColor::yellow, "yellow", "#E3B948E6", rgba255(227, 185, 72, 230)},
      {InkColor::green, "green", "#5FB57FE6", rgba255(95, 181, 127, 230)},
      {InkColor::blue, "blue", "#5C8FCCE6", rgba255(92, 143, 204, 230)},
      {InkColor::indigo, "indigo", "#7A6FCBE6", rgba255(122, 111, 203, 230)},
      {InkColor::violet, "violet", "#A874C6E6", rgba255(168, 116, 198, 230)},
      {InkColor::white, "white", "#FFFFFFE6", rgba255(255, 255, 255, 230)},
      {InkColor::black, "black", "#1A1A1AE6", rgba255(26, 26, 26, 230)},
  };
  // Fatal on purpose: the loop indexes the palette by the table's size, so a shorter palette would
  // be read past its end.
  ASSERT_EQ(InkColor::palette().size(), table.size());
  for (size_t i = 0; i < table.size(); ++i) {
    const Row& row = table[i];
    EXPECT_EQ(InkColor::palette()[i], row.color) << row.name;
    EXPECT_EQ(InkColor::allCases()[i], row.color) << row.name;
    EXPECT_EQ(row.color.rawValue(), row.name);
    EXPECT_EQ(row.color.hex(), row.hex);
    EXPECT_EQ(row.color.color(), row.rgba) << row.name;
    EXPECT_EQ(InkColor::fromRawValue(row.name), row.color);
    std::string capitalised = row.name;
    // Shifts the first ASCII letter to upper case, turning "red" into "Red", to show that names
    // are looked up case-sensitively.
    capitalised[0] = static_cast<char>(capitalised[0] - 'a' + 'A');
    EXPECT_FALSE(InkColor::fromRawValue(capitalised)) << capitalised;
  }
  EXPECT_EQ(InkColor::match(InkColor::defaultHex), InkColor::white);
  // Equal colours would collapse in the set, so nine entries prove that the palette has no
  // duplicates. This also exercises the hash.
  std::unordered_set<InkColor> distinct(InkColor::palette().begin(), InkColor::palette().end());
  EXPECT_EQ(distinct.size(), 9u);
}

TEST(InkColor, ColourFromHexTrimsAndReadsSixOrEightDigits) {
  const SrgbColor red = rgba255(229, 91, 91, 230);
  struct Case {
    const char* text;
    std::optional<SrgbColor> expected;
  };
  // The length is judged after trimming and dropping "#", but before the digits are scanned.
  // "0x00FF" therefore counts as six characters and reads as 0x0000FF, pure blue. "12GG34" stops
  // at the G, leaving 0x000012, so only blue is set. "GGGGGG" has a valid length but no digit to
  // read.
  for (const Case& c : std::vector<Case>{
           {"#E55B5BE6", red},
           {"E55B5BE6", red},
           {"  #e55b5be6\n", red},
           {"#FF8000", SrgbColor{1, 128 / 255.0, 0, 1}},
           {"#FFF", std::nullopt},
           {"#FFFFFFFFF", std::nullopt},
           {"", std::nullopt},
           {"#", std::nullopt},
           {"GGGGGG", std::nullopt},
           {"0x00FF", SrgbColor{0, 0, 1, 1}}, // the scanner's optional "0x"
           {"12GG34", SrgbColor{0, 0, 0x12 / 255.0, 1}}, // leading digits only
       }) {
    EXPECT_EQ(InkColor::colorFromHex(c.text), c.expected) << '"' << c.text << '"';
  }
}

TEST(InkColor, MatchComparesTheWholeTextIgnoringCase) {
  EXPECT_EQ(InkColor::match("#a874c6e6"), InkColor::violet);
  // Each text misses the palette entry by one thing: the "#", a space before or after, or the
  // alpha digits. The empty text matches nothing either.
  for (const char* text : {"A874C6E6", " #A874C6E6", "#A874C6", "#A874C6E6 ", ""}) {
    EXPECT_FALSE(InkColor::match(text)) << '"' << text << '"';
  }
}
