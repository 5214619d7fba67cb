/*
 * Checks the category names, the pairing of begin and end, the disabled switch and the sharing of
 * logs, by reading back the events that were recorded. The record and the enabled flag belong to
 * the process rather than to one test, so each check looks at the latest few events of one
 * category, and the flag is put back after use.
 */
#include "shared/Perf/PerfSignposts.h"

#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include "platform/trace/Signposts.h"

using namespace lanternfly;
using platform::SignpostEventKind;
using Category = PerfSignposts::Category;

namespace {

// Events of this test's own category emitted since `mark` events ago.
std::vector<platform::SignpostEvent> eventsOf(Category category, size_t last) {
  std::vector<platform::SignpostEvent> mine;
  for (const auto& event : platform::Signposts::recentEvents(last)) {
    // Comparing addresses is enough because a category has a single log object for the whole
    // process. The filter runs after the window is taken, so events of other categories use up
    // places in it.
    if (event.log == &PerfSignposts::log(category)) {
      mine.push_back(event);
    }
  }
  return mine;
}

struct EnabledGuard {
  // Runs even when a test leaves early, so a failure cannot leave signposts disabled for the tests
  // that follow.
  ~EnabledGuard() { PerfSignposts::enabled = true; }
};

} // namespace

TEST(PerfSignposts, CategoriesMatchTheirRawValuesExactly) {
  struct Case {
    const char* raw;
    std::optional<Category> expected;
  } cases[] = {
      {"model3d-render", Category::model3DRender},
      {"model3d-tick", Category::model3DTick},
      {"compositor-composite", Category::compositorComposite},
      {"twohand-process", Category::twoHandProcess},
      {"Model3d-render", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PerfSignposts::category(c.raw), c.expected) << c.raw;
  }
  EXPECT_EQ(PerfSignposts::log(Category::model3DTick).subsystem(), "studio.quillmere.Lanternfly.perf");
  EXPECT_EQ(PerfSignposts::log(Category::model3DTick).category(), "model3d-tick");
}

TEST(PerfSignposts, BeginAndEndPairByFreshIdentifiers) {
  uint64_t a = PerfSignposts::begin(Category::model3DRender, "updateAndRender");
  uint64_t b = PerfSignposts::begin(Category::model3DRender, "updateAndRender");
  EXPECT_NE(a, b);
  PerfSignposts::end(Category::model3DRender, b, "updateAndRender");
  PerfSignposts::end(Category::model3DRender, a, "updateAndRender");
  PerfSignposts::end(Category::model3DRender, PerfSignposts::invalidId, "updateAndRender");

  // The window is exactly the four expected events. Had the invalid end emitted a fifth, a's begin
  // would have dropped out and events[0].id would be b.
  auto events = eventsOf(Category::model3DRender, 4);
  ASSERT_EQ(events.size(), 4u) << "the invalid end emits nothing";
  EXPECT_EQ(events[0].id, a);
  EXPECT_EQ(events[2].id, b);
  EXPECT_EQ(events[2].kind, SignpostEventKind::End);
  EXPECT_STREQ(events[3].name, "updateAndRender");
}

TEST(PerfSignposts, DisabledEmitsNothingButStillRunsTheClosure) {
  EnabledGuard restore;
  PerfSignposts::enabled = false;
  EXPECT_EQ(PerfSignposts::begin(Category::twoHandProcess, "x"), PerfSignposts::invalidId);
  EXPECT_EQ(PerfSignposts::interval(Category::twoHandProcess, "x", [] { return 42; }), 42);
  // No other test here emits under twoHandProcess, so one event from the calls above would be
  // enough to fail this.
  EXPECT_TRUE(eventsOf(Category::twoHandProcess, 8).empty());
}

TEST(PerfSignposts, IntervalEndsWhenTheClosureThrows) {
  // The end event is emitted during stack unwinding, before the exception reaches this check.
  EXPECT_THROW(PerfSignposts::interval(Category::model3DTick, "tick", []() -> int { throw std::logic_error("boom"); }),
               std::logic_error);
  auto events = eventsOf(Category::model3DTick, 2);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].kind, SignpostEventKind::Begin);
  EXPECT_EQ(events[1].kind, SignpostEventKind::End);
  EXPECT_EQ(events[0].id, events[1].id);
}

TEST(PerfSignposts, EveryThreadGetsTheSameLogObject) {
  const platform::SignpostLog* seen[4] = {};
  std::vector<std::thread> threads;
  for (auto& slot : seen) {
    // Each thread writes only its own slot, and the joins come before the reads, so the array
    // needs no lock.
    threads.emplace_back([&slot] { slot = &PerfSignposts::log(Category::compositorComposite); });
  }
  for (auto& t : threads) t.join();
  for (auto* log : seen) EXPECT_EQ(log, seen[0]);
}
