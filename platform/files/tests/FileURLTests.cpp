/*
 * Pins down how paths become file URLs and how URLs turn back into paths, including the ones that
 * must be refused.
 */
#include <gtest/gtest.h>

#include "platform/files/FileURL.h"

using namespace lanternfly::platform;

TEST(FileURL, EncodesAndDecodesPaths) {
  EXPECT_EQ(fileURL("/tmp/deck one/a%b.pdf"), "file:///tmp/deck%20one/a%25b.pdf");
  EXPECT_EQ(fileURL("/tmp/é.usdz"), "file:///tmp/%C3%A9.usdz");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test:
  // even a relative path yields an empty host and an absolute path.
  EXPECT_EQ(fileURL("rel.pdf").rfind("file:///", 0), 0u);

  struct Case {
    const char* url;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"file:///tmp/deck%20one/a%25b.pdf", "/tmp/deck one/a%b.pdf"},
      {"file://localhost/tmp/a.pdf", "/tmp/a.pdf"},
      {"FILE:/tmp/a.pdf", "/tmp/a.pdf"},
      {"file:///tmp/a.pdf#page=2", "/tmp/a.pdf"},
      {"https://example.test/a.pdf", std::nullopt},
      {"file://server/share/a.pdf", std::nullopt},
      {"file:///tmp/bad%2", std::nullopt},
      {"/tmp/a.pdf", std::nullopt},
  };
  for (const auto& c : cases) {
    auto path = pathFromFileURL(c.url);
    // Both sides are optionals, so a refusal compares equal to an expected nullopt.
    EXPECT_EQ(path ? std::optional<std::string>(path->string()) : std::nullopt, c.path) << c.url;
  }
  EXPECT_EQ(pathFromFileURL(fileURL("/a b/ü?#.txt"))->string(), "/a b/ü?#.txt");
}
