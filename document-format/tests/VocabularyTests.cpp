/*
 * Checks the fixed words of the document format in both directions, from enum case to text and
 * back. The lists from allCases() drive the round trips, so cases are covered without being named
 * here, while literal strings pin spelling and order. Failed decodes are told apart by their error
 * kind.
 */
#include <string>

#include <gtest/gtest.h>

#include "document-format/Vocabulary.h"
#include "document-format/ZEPH.h"
#include "document-format/tests/ZephTestSupport.h"

using namespace zeph;
using zeph::testing::decodeAs;
using zeph::testing::expectDecodingError;

namespace {

// Every case of E survives writing and reading, and is written as its raw
// text in quotes.
template <class E> void expectRoundTrips() {
  for (E e : allCases<E>()) {
    std::string text = "\"" + std::string(rawValue(e)) + "\"";
    EXPECT_EQ(zeph::testing::compact(e), text);
    EXPECT_EQ(decodeAs<E>(text), e);
  }
}

} // namespace

TEST(Vocabulary, ConstantsAndRawValuesInDeclarationOrder) {
  EXPECT_EQ(protocolVersion, "1.2");
  EXPECT_EQ(mimeType, "application/vnd.zeph+json");

  // Compared by position, so both the spelling and the declaration order of the nine anchors are
  // fixed.
  auto anchors = allCases<Anchor>();
  std::vector<std::string_view> texts;
  for (auto a : anchors)
    texts.push_back(rawValue(a));
  EXPECT_EQ(texts,
            (std::vector<std::string_view>{"top-left", "top-center", "top-right", "center-left", "center",
                                           "center-right", "bottom-left", "bottom-center", "bottom-right"}));
  EXPECT_EQ(rawValue(LayerType::lowerThird), "lower_third");
  EXPECT_EQ(rawValue(LayerType::model3d), "model3d");
  EXPECT_EQ(rawValue(WindowSource::liveCapture), "live_capture");
  // A layer type added to allCases() fails here until the count is raised.
  EXPECT_EQ(allCases<LayerType>().size(), 9u);
}

TEST(Vocabulary, EveryCaseRoundTripsAsItsRawText) {
  expectRoundTrips<Anchor>();
  expectRoundTrips<Depth>();
  expectRoundTrips<DeviceAffinity>();
  expectRoundTrips<VisibilityControl>();
  expectRoundTrips<AuthorKind>();
  expectRoundTrips<LayerType>();
  expectRoundTrips<DrawingFormat>();
  expectRoundTrips<WindowSource>();
}

TEST(Vocabulary, OnlyTheExactTextIsAccepted) {
  // Matching does not fold case, trim spaces or swap hyphens and underscores, and the empty text
  // is no case either.
  for (const char* text : {"Top-Left", "top_left", "TOP-LEFT", "center-center", " top-left", ""}) {
    EXPECT_FALSE(fromRawValue<Anchor>(text)) << text;
  }
  for (const char* text : {"lower-third", "lowerThird", "model_3d", "model3D"}) {
    EXPECT_FALSE(fromRawValue<LayerType>(text)) << text;
  }
  // Two enums share this word, so the template argument decides which case it yields.
  EXPECT_EQ(fromRawValue<DeviceAffinity>("both"), DeviceAffinity::both);
  EXPECT_EQ(fromRawValue<VisibilityControl>("both"), VisibilityControl::both);
}

TEST(Vocabulary, DecodingFailuresHaveTheirKinds) {
  auto bad = expectDecodingError([] { decodeAs<Anchor>("\"center-center\""); },
                                 DecodingError::Kind::dataCorrupted, "");
  EXPECT_EQ(bad.description(), "Cannot initialize Anchor from invalid String value center-center");
  // A number has the wrong type and null counts as no value, while an unknown word, as above, is
  // corrupted data.
  expectDecodingError([] { decodeAs<Depth>("3"); }, DecodingError::Kind::typeMismatch, "");
  expectDecodingError([] { decodeAs<Depth>("null"); }, DecodingError::Kind::valueNotFound, "");
}
