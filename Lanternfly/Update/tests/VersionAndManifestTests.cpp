// Version comparison, the manifest's strict decoding, the https rule for
// outside addresses, and what a manifest offers.
#include "Lanternfly/Update/HttpsAddress.h"
#include "Lanternfly/Update/UpdateChecker.h"
#include "Lanternfly/Update/UpdateManifest.h"
#include "Lanternfly/Update/VersionCompare.h"

#include <gtest/gtest.h>

using namespace lanternfly;
using VersionCompare::Order;

TEST(VersionCompare, ReadsLeadingDigitsOfEachDottedPiece) {
  struct Case {
    const char* text;
    std::vector<int64_t> numbers;
  };
  // 9223372036854775807 is the largest signed 64-bit integer and reads in full. One more
  // overflows, but only that piece becomes 0: the ".1" after it still reads as 1. An unreadable
  // piece keeps its place, as in "beta.3", while the empty pieces of "..1..2." vanish and shift
  // the later numbers forward.
  const Case cases[] = {
      {"1.2.3-beta4", {1, 2, 3}},
      {"beta.3", {0, 3}},
      {"", {}},
      {"..1..2.", {1, 2}},
      {"9223372036854775807", {9223372036854775807}},
      {"9223372036854775808.1", {0, 1}},             // overflow reads as 0
      {"\xD9\xA1.\xD9\xA2", {0, 0}},                 // Arabic-Indic digits: numeric, not ASCII
      {"\xC2\xBD.2", {0, 2}},                        // a fraction
      {"1\xC3\xA9.2", {1, 2}},                       // a letter ends the digits
      {"v1.2", {0, 2}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionCompare::parseVersion(c.text), c.numbers) << c.text;
  }
}

TEST(VersionCompare, ComparesPositionByPositionWithMissingAsZero) {
  struct Case {
    const char* a;
    const char* b;
    Order order;
  };
  const Case cases[] = {
      {"1.10", "1.9", Order::newer},    {"1.9", "1.10", Order::older},   {"2.0", "2.0.0", Order::same},
      {"", "0", Order::same},           {"", "", Order::same},            {"1.4.0.1", "1.4", Order::newer},
      {"1.4", "1.4.0", Order::same},    {"1.2.3-beta4", "1.2.3", Order::same},
      {"99999999999999999999", "0", Order::same},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VersionCompare::compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
  }
}

// The unlisted key "extra" holds an array, a type no listed key may have, and must still be
// ignored.
TEST(UpdateManifest, DecodesStrictlyByKeyAndType) {
  const auto full = decodeUpdateManifest(R"({"product_slug":"lanternfly","product_name":"Lanternfly",
      "latest_version":"1.5.0","min_supported_version":"1.0","released_at":"2025-03-01T09:30:00Z",
      "release_notes_url":"https://example.com/notes","download_url_template":"https://example.com/dl",
      "extra":[1,2,3]})");
  EXPECT_EQ(full.latestVersion, "1.5.0");
  EXPECT_EQ(full.minSupportedVersion, "1.0");
  EXPECT_EQ(full.downloadURLTemplate, "https://example.com/dl");

  // Covers both ways to have no value: the notes address is null, the download address is absent.
  const auto sparse = decodeUpdateManifest(
      R"({"product_slug":"s","product_name":"n","latest_version":"2","release_notes_url":null})");
  EXPECT_EQ(sparse.releaseNotesURL, std::nullopt);
  EXPECT_EQ(sparse.downloadURLTemplate, std::nullopt);

  // "1111E1119111" is well-formed JSON, but too large for a double, so the parser throws something
  // other than a syntax error. The last case hides such a number under an unlisted key: the whole
  // body is parsed before any key is looked up, so it fails as well.
  const char* failing[] = {
      R"({"product_slug":"s","latest_version":"2"})",                                   // product_name missing
      R"({"product_slug":"s","product_name":"n","latest_version":2})",                  // wrong type
      R"({"product_slug":"s","product_name":null,"latest_version":"2"})",               // required null
      R"({"product_slug":"s","product_name":"n","latest_version":"2","released_at":5})", // optional, wrong type
      R"(["product_slug"])",                                                            // not an object
      R"("text")",
      "{not json",
      "",
      "1111E1119111",                                                                   // number out of range
      R"({"product_slug":"s","product_name":"n","latest_version":"2","x":1e999})",
  };
  // The exact type matters: an exception of the JSON library that got through the decoder
  // unconverted would fail this test.
  for (const char* body : failing) {
    EXPECT_THROW(decodeUpdateManifest(body), ManifestDecodingError) << body;
  }
  // A NUL byte anywhere: nothing after it may be silently dropped.
  const std::string good = R"({"product_slug":"s","product_name":"n","latest_version":"2"})";
  // The length 8 (one NUL and seven letters) is given because a string built from the bare literal
  // would stop at the NUL and come out empty.
  for (const std::string& tail : {std::string("\0garbage", 8), std::string(1, '\0')}) {
    EXPECT_THROW(decodeUpdateManifest(good + tail), ManifestDecodingError) << tail.size();
  }
  const char insideAString[] = "{\"product_slug\":\"s\0\"}";
  // `sizeof` counts the literal's closing NUL, and the -1 leaves it out. The NUL inside the string
  // value is then the only one the decoder can find.
  EXPECT_THROW(decodeUpdateManifest(std::string(insideAString, sizeof insideAString - 1)), ManifestDecodingError);
}

TEST(HttpsAddress, OnlyAbsoluteHttpsWithAHostIsAcceptable) {
  // The scheme matches in any letter case, and a bracketed IPv6 host, a port, or a query without a
  // path is fine. Refused are an empty host, a port that is not a number, spaces, control
  // characters and backslashes. An address with "@" is refused too: what precedes the sign is user
  // information, and the true host is the name after it.
  const std::pair<const char*, bool> cases[] = {
      {"https://quillmere.studio/download/1.5.dmg", true},
      {"HTTPS://quillmere.studio", true},
      {"https://[::1]:8443/x", true},
      {"https://host:443?q=1", true},
      {"http://quillmere.studio/x", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/relative/path", false},
      {"https://", false},
      {"https:///path", false},
      {"https://good.example@evil.example/", false},
      {"https://host:port/", false},
      {"https://host/a b", false},
      {"https://host/\x01", false},
      {"https:\\\\host", false},
      {"", false},
  };
  for (const auto& [text, acceptable] : cases) {
    EXPECT_EQ(HttpsAddress::isAcceptable(text), acceptable) << text;
  }
}

namespace {
// A manifest that differs from test to test only where it matters. The default download address is
// acceptable, so the version alone decides unless a test passes another address or none; notes and
// date stay absent.
UpdateManifest manifest(std::string latest, std::optional<std::string> download = "https://example.com/dl") {
  UpdateManifest m;
  m.productSlug = "lanternfly";
  m.productName = "Lanternfly";
  m.latestVersion = std::move(latest);
  m.downloadURLTemplate = std::move(download);
  return m;
}
} // namespace

TEST(UpdateOffer, NewerVersionWithAnHttpsDownloadIsOffered) {
  struct Case {
    const char* name;
    UpdateManifest manifest;
    const char* current;
    std::optional<std::string> dismissed;
    bool offered;
  };
  // A put-off version acts as a threshold, not as one exact match: with 1.6 put off, 1.5 stays
  // hidden too, while 1.6 is offered after 1.5 was put off. In the last four cases the version is
  // newer and nothing is put off, so the download address alone withholds the offer.
  const Case cases[] = {
      {"newer", manifest("1.5"), "1.4.2", std::nullopt, true},
      {"same", manifest("1.4.2"), "1.4.2", std::nullopt, false},
      {"older", manifest("1.3"), "1.4.2", std::nullopt, false},
      {"1.4 against 1.4.0.1", manifest("1.4.0.1"), "1.4", std::nullopt, true},
      {"1.4.0 against 1.4", manifest("1.4"), "1.4.0", std::nullopt, false},
      {"put off", manifest("1.5"), "1.4", "1.5", false},
      {"newer than put off", manifest("1.6"), "1.4", "1.5", true},
      {"older than put off", manifest("1.5"), "1.4", "1.6", false},
      {"no download", manifest("1.5", std::nullopt), "1.4", std::nullopt, false},
      {"http download", manifest("1.5", "http://example.com/dl"), "1.4", std::nullopt, false},
      {"file download", manifest("1.5", "file:///tmp/x"), "1.4", std::nullopt, false},
      {"not an address", manifest("1.5", "not a url"), "1.4", std::nullopt, false},
  };
  for (const auto& c : cases) {
    auto offer = UpdateChecker::offerFor(c.manifest, c.current, c.dismissed);
    EXPECT_EQ(offer.has_value(), c.offered) << c.name;
    // The offer must carry the texts as given: versions are parsed only to compare them, and the
    // download address is passed on unchanged.
    if (offer) {
      EXPECT_EQ(offer->currentVersion, c.current);
      EXPECT_EQ(offer->latestVersion, c.manifest.latestVersion);
      EXPECT_EQ(offer->downloadURL, *c.manifest.downloadURLTemplate);
    }
  }
}

// Only the download address is essential to an offer. An http notes address and a date without a
// time are dropped one by one, and the update is still offered.
TEST(UpdateOffer, UnusableNotesOrDateLeaveTheirFieldsEmpty) {
  auto m = manifest("2.0");
  m.releaseNotesURL = "http://example.com/notes";
  m.releasedAt = "2025-03-01";
  auto offer = UpdateChecker::offerFor(m, "1.0", std::nullopt);
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->releaseNotesURL, std::nullopt);
  EXPECT_EQ(offer->releasedAt, std::nullopt);

  m.releaseNotesURL = "https://example.com/notes";
  // Timestamps with and without fractions of a second must both be read.
  for (const char* date : {"2025-03-01T09:30:00Z", "2025-03-01T09:30:00.250Z"}) {
    m.releasedAt = date;
    offer = UpdateChecker::offerFor(m, "1.0", std::nullopt);
    ASSERT_TRUE(offer);
    EXPECT_EQ(offer->releaseNotesURL, "https://example.com/notes");
    EXPECT_TRUE(offer->releasedAt.has_value()) << date;
  }
}
