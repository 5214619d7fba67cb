/*
 * Checks how a refused camera is explained by comparing the groups that own the nodes with those
 * the process holds and those the account database lists. A node group found only in the database
 * calls for a new login, and one found in neither means the user is not a member.
 */
#include "platform/camera/CameraGroupAccess.h"

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(CameraGroupAccess, TellsAMissingGroupFromOneThatNeedsANewLogin) {
  const gid_t video = 44, user = 1000, other = 27;
  struct Case {
    const char* what;
    std::vector<gid_t> nodeGroups;
    CameraGroupFacts facts;
    CameraDenial expected;
  };
  const Case cases[] = {
      {"not a member anywhere", {video}, {{user}, {user}}, CameraDenial::notInVideoGroup},
      {"joined, login older than the change", {video}, {{user}, {user, video}}, CameraDenial::needsNewLogin},
      {"member in this login too: not a group matter", {video}, {{user, video}, {user, video}}, CameraDenial::unknown},
      {"one of two node groups joined later", {other, video}, {{user}, {user, video}}, CameraDenial::needsNewLogin},
      {"node groups unreadable", {}, {{user}, {user}}, CameraDenial::unknown},
      {"account unknown to the database", {video}, {{user}, {}}, CameraDenial::unknown},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(classifyCameraDenial(c.nodeGroups, c.facts), c.expected) << c.what;
  }
}

TEST(CameraGroupAccess, ThisProcessHasItsOwnGroups) {
  CameraGroupFacts facts = CameraGroupFacts::ofThisProcess();
  // Stops the test here when the list is empty, because front() below needs an element.
  ASSERT_FALSE(facts.processGroups.empty());
  EXPECT_EQ(facts.processGroups.front(), getegid());
}
