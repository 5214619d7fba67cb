/*
 * Checks order and content for one begin and end pair, then floods the ring past its capacity to
 * see the oldest events drop out.
 */
#include "platform/trace/Signposts.h"

#include <gtest/gtest.h>

using namespace lanternfly::platform;

TEST(Signposts, RingKeepsTheNewestEventsInOrder) {
  SignpostLog log("test.subsystem", "ring");
  uint64_t first = SignpostLog::makeId();
  uint64_t second = SignpostLog::makeId();
  EXPECT_NE(first, second);
  EXPECT_NE(first, SignpostLog::invalidId);

  log.emit(SignpostEventKind::Begin, "work", first);
  log.emit(SignpostEventKind::End, "work", first);
  auto events = Signposts::recentEvents(2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, SignpostEventKind::Begin);
  EXPECT_EQ(events[1].kind, SignpostEventKind::End);
  EXPECT_EQ(events[1].log, &log);
  EXPECT_EQ(events[1].id, first);
  EXPECT_LE(events[0].timeNs, events[1].timeNs);

  // The flood ids run from second to second + 8196. Only the last 8192 events fit, so the first
  // pair and five flood events are gone and second + 5 is the oldest left.
  for (size_t i = 0; i < Signposts::ringCapacity + 5; ++i) {
    log.emit(SignpostEventKind::Begin, "flood", second + i);
  }
  events = Signposts::recentEvents();
  ASSERT_EQ(events.size(), Signposts::ringCapacity);
  EXPECT_EQ(events.back().id, second + Signposts::ringCapacity + 4);
  EXPECT_EQ(events.front().id, second + 5);
}
