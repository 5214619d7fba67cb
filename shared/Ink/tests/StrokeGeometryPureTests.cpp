/*
 * Pins the numbers of the stroke geometry that comes before a mesh: hex colours, corner-cutting
 * smoothing and the width and alpha envelope. An InkProfile holds fractions and pixel lengths;
 * bodyEnvelope combines them with one stroke's width and length into a BodyEnvelope, and evaluate
 * reads width and alpha from that at a position t along the stroke. The expected tapers are worked
 * out from the profile's own numbers, so a retuned profile needs them recalculated here.
 */
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shared/Ink/StrokeGeometry.h"

using namespace lanternfly::StrokeGeometry;

TEST(StrokeGeometryHex, ParsesSixOrEightDigitsElseWhite) {
  const std::array<float, 4> white{1, 1, 1, 1};
  struct Case {
    const char* text;
    std::array<float, 4> rgba;
  };
  // "+FFFFF" has the right six characters, but a number parser that takes a sign would accept it,
  // so each character has to be checked as a hex digit.
  for (const Case& c : std::vector<Case>{
           {"#FF000080", {1, 0, 0, 128 / 255.0f}},
           {"00FF00", {0, 1, 0, 1}},
           {"#5c8fccE6", {92 / 255.0f, 143 / 255.0f, 204 / 255.0f, 230 / 255.0f}},
           {"#FFFFF", white},
           {"GGGGGG", white},
           {"##FFFFFF", white},
           {" FFFFFF", white},
           {"+FFFFF", white},
           {"", white},
       }) {
    EXPECT_EQ(parseHexColor(c.text), c.rgba) << '"' << c.text << '"';
  }
}

TEST(StrokeGeometrySmoothing, CutsCornersAndKeepsTheEnds) {
  const std::vector<Point> four{{0, 0}, {4, 0}, {4, 8}, {0, 8}};
  const std::vector<Point> once = smoothPolyline(four, 1);
  // Each segment gives points at 1/4 and 3/4 of its length, except that the outermost two are
  // replaced by the original ends: n points become 2(n - 1).
  EXPECT_EQ(once, (std::vector<Point>{{0, 0}, {3, 0}, {4, 2}, {4, 6}, {3, 8}, {0, 8}}));
  EXPECT_EQ(smoothPolyline(four, 3).size(), 18u); // 4 -> 6 -> 10 -> 18
  EXPECT_EQ(smoothPolyline(four, 3).front(), four.front());
  EXPECT_EQ(smoothPolyline(four, 3).back(), four.back());
  EXPECT_EQ(smoothPolyline(four, 0), four);
  EXPECT_EQ(smoothPolyline(four, -2), four);
  const std::vector<Point> two{{0, 0}, {1, 1}};
  EXPECT_EQ(smoothPolyline(two, 5), two);
}

TEST(StrokeGeometryEnvelope, ResolvesTheProfileForAStroke) {
  const InkProfile& draw = InkProfile::kestrelDraw();
  EXPECT_EQ(draw, (InkProfile{3.5, 0.08, 0.1875, 0.2, 0.1875, 12, 0.1}));
  EXPECT_EQ(InkProfile::fingerpaintPaint(), (InkProfile{4, 0.1, 0.3, 0.22, 0.3, 14, 0.1}));
  EXPECT_EQ(InkProfile::fingerpaintPaintLive(), (InkProfile{4, 0.1, 0.3, 0, 1, 0, 0}));

  BodyEnvelope e = draw.bodyEnvelope(8, 200);
  EXPECT_DOUBLE_EQ(e.baseWidthPX, 8);
  EXPECT_DOUBLE_EQ(e.headOnsetEnd, 0.08);
  EXPECT_DOUBLE_EQ(e.tailWidthTaperStart, 0.8);
  EXPECT_DOUBLE_EQ(e.tailAlphaTaperStart, 0.94); // 12 px of 200
  // 12 px of 50 would be 0.24 of the stroke, above the profile's cap of 0.1.
  EXPECT_DOUBLE_EQ(draw.bodyEnvelope(8, 50).tailAlphaTaperStart, 0.9) << "the fade is capped at 10 %";
  EXPECT_DOUBLE_EQ(draw.bodyEnvelope(8).tailAlphaTaperStart, 0.9) << "unknown length";
  EXPECT_DOUBLE_EQ(draw.bodyEnvelope(8, 0).tailAlphaTaperStart, 0.9);
  EXPECT_DOUBLE_EQ(InkProfile::fingerpaintPaintLive().bodyEnvelope(8, 200).tailWidthTaperStart, 1);

  // Out-of-range fractions are limited to 0..1, and a negative fade length means no fade, so the
  // alpha taper starts at 1.
  InkProfile odd{0, 2, -1, 1.5, 7, -5, 3};
  BodyEnvelope clamped = odd.bodyEnvelope(4, 100);
  EXPECT_EQ(clamped, (BodyEnvelope{4, 1, 0, 0, 1, 1}));
}

TEST(StrokeGeometryEnvelope, EvaluatesHeadBodyTailAndFade) {
  BodyEnvelope e = InkProfile::kestrelDraw().bodyEnvelope(8, 200);
  struct Case {
    double t, width, alpha;
  };
  // The ramps are linear in t. At 0.97 the tail is (0.97 - 0.8) / 0.2 = 0.85 done, a width of
  // 2.475, and (1 - 0.97) / 0.06 = 0.5 of the alpha is left.
  for (const Case& c : std::vector<Case>{
           {-1, 1.5, 1},                    // limited to 0: the head's minimum
           {0, 1.5, 1},
           {0.04, 1.5 + (8 - 1.5) * 0.5, 1}, // halfway up the head
           {0.08, 8, 1},
           {0.5, 8, 1},
           {0.8, 8, 1},
           {0.9, 8 * (1 + (0.1875 - 1) * 0.5), 1},             // tail, before the fade
           {0.97, 8 * (1 + (0.1875 - 1) * 0.85), 0.5},         // halfway through the fade
           {1, 1.5, 0},
           {2, 1.5, 0},
       }) {
    EnvelopeSample s = e.evaluate(c.t);
    EXPECT_NEAR(s.widthPX, c.width, 1e-9) << c.t;
    EXPECT_NEAR(s.alpha, c.alpha, 1e-9) << c.t;
  }
  // The head wins where head and tail overlap.
  BodyEnvelope overlap = InkProfile{0, 0.6, 0.5, 0.6, 0.5, 0, 0}.bodyEnvelope(10, 100);
  EXPECT_EQ(overlap.evaluate(0.5), (EnvelopeSample{10 * (0.5 + 0.5 * 0.5 / 0.6), 1}));
}
