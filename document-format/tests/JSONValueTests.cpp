/*
 * Checks free-form JSON values by decoding text, comparing the values and writing them back in
 * compact form. Together the tests fix what survives a round trip, what counts as equal, and which
 * numbers cannot be written.
 */
#include <gtest/gtest.h>

#include "document-format/JSONValue.h"
#include "document-format/tests/ZephTestSupport.h"

using namespace zeph;
using zeph::testing::compact;
using zeph::testing::decodeAs;

TEST(JSONValue, MixedArrayDecodesInOrderAndWritesBack) {
  auto v = decodeAs<JSONValue>(R"([1, "a", null, true, {"k": []}])");
  ASSERT_EQ(v.kind(), JSONValue::Kind::array);
  const auto& a = *v.arrayValue();
  ASSERT_EQ(a.size(), 5u);
  EXPECT_EQ(a[0], JSONValue(1.0));
  EXPECT_EQ(a[1], JSONValue("a"));
  EXPECT_TRUE(a[2].isNull());
  EXPECT_EQ(a[3], JSONValue(true));
  EXPECT_EQ(a[4], JSONValue(JSONValue::Object{{"k", JSONValue(JSONValue::Array{})}}));
  EXPECT_EQ(compact(v), R"([1,"a",null,true,{"k":[]}])");
  EXPECT_EQ(decodeAs<JSONValue>(compact(v)), v);
}

TEST(JSONValue, EqualityByKindAndPayload) {
  // Kind is compared as well as payload, so 1 is not true. Key order in objects is ignored, while
  // order and length in arrays count.
  EXPECT_NE(decodeAs<JSONValue>("1"), decodeAs<JSONValue>("true"));
  EXPECT_NE(decodeAs<JSONValue>("0"), decodeAs<JSONValue>("false"));
  EXPECT_EQ(decodeAs<JSONValue>("1"), decodeAs<JSONValue>("1.0"));
  EXPECT_EQ(decodeAs<JSONValue>(R"({"a":1,"b":[2]})"), decodeAs<JSONValue>(R"({"b":[2],"a":1})"));
  EXPECT_NE(decodeAs<JSONValue>("[1,2]"), decodeAs<JSONValue>("[2,1]"));
  EXPECT_NE(decodeAs<JSONValue>("[1]"), decodeAs<JSONValue>("[1,1]"));
}

TEST(JSONValue, NumbersAreDoubles) {
  // 2^53 + 1 has no double of its own.
  auto big = decodeAs<JSONValue>("9007199254740993");
  // The input lies halfway between two doubles and rounds to the even one, 2^53, so the last digit
  // is lost.
  EXPECT_EQ(*big.numberValue(), 9007199254740992.0);
  EXPECT_NE(compact(big), "9007199254740993");
  EXPECT_EQ(compact(decodeAs<JSONValue>("-2.5e-7")), "-2.5e-07");
}

TEST(JSONValue, NonFiniteNumbersFailToWrite) {
  EXPECT_THROW(compact(JSONValue(std::numeric_limits<double>::quiet_NaN())), EncodingError);
  // The infinity sits inside an array to show that nested numbers are checked too.
  EXPECT_THROW(compact(JSONValue(JSONValue::Array{JSONValue(std::numeric_limits<double>::infinity())})),
               EncodingError);
}
