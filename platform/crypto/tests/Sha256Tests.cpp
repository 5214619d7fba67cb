/*
 * Checks the hexadecimal text against known digests, empty input included, and the raw digest's
 * size on longer input.
 */
#include <gtest/gtest.h>

#include "platform/crypto/Sha256.h"

using namespace lanternfly::platform;

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(sha256(std::string(1000, 'a')).size(), 32u);
}
