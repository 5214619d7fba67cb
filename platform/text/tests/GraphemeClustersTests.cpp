#include "platform/text/GraphemeClusters.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

using lanternfly::platform::lastGraphemeClusterStart;

TEST(GraphemeClusters, TheLastUserPerceivedCharacterStartsWhereExpected) {
  struct Case {
    std::string text;
    size_t start;
  };
  for (const Case& c : std::vector<Case>{
           {"", 0},
           {"a", 0},
           {"abc", 2},
           {"ab\n", 2},
           {"xe\xCC\x81", 1},                                // e + combining acute
           {"x\xC3\xA9", 1},                                 // precomposed é
           {"x\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", 1},         // thumbs up + skin tone
           {"x\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA", 1},         // flag: two regional indicators
           {"x\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x92\xBB", 1}, // woman + ZWJ + laptop
           {"\r\n", 0},
           {"ab\xFF", 2},                                    // invalid byte counts alone
       }) {
    EXPECT_EQ(lastGraphemeClusterStart(c.text), c.start) << c.text;
  }
}
