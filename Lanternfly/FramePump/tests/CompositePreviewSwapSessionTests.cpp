// The preview mailbox and the swap session.

#include <gtest/gtest.h>

#include "Lanternfly/FramePump/CompositePreview.h"
#include "Lanternfly/FramePump/SwapSession.h"
#include "Lanternfly/FramePump/tests/PumpTestSupport.h"

namespace lanternfly::test {
namespace {

TEST(CompositePreview, KeepsOnlyTheLatestFrameAndCallsBackOutsideItsLock) {
  CompositePreview preview;
  EXPECT_FALSE(preview.latest());
  auto first = std::make_shared<platform::PixelBuffer>(4, 4);
  // A weak pointer adds no owner. As `first` is moved into publish, the preview is left holding
  // the frame, and expiry later shows that it let go.
  std::weak_ptr<platform::PixelBuffer> firstWeak = first;
  preview.publish(std::move(first)); // no callback: only stored
  int calls = 0;
  platform::PixelBufferRef seen;
  preview.setOnPublish([&] {
    ++calls;
    seen = preview.latest(); // reading inside the callback must not deadlock
  });
  auto second = std::make_shared<platform::PixelBuffer>(4, 4);
  // Passed without a move, so the test keeps its own reference to compare with.
  preview.publish(second);
  EXPECT_TRUE(firstWeak.expired());
  EXPECT_EQ(preview.latest(), second);
  EXPECT_EQ(seen, second);
  EXPECT_EQ(calls, 1);
  // Clearing the callback must stop the calls: the next publish leaves the count at 1.
  preview.setOnPublish(nullptr);
  preview.publish(std::make_shared<platform::PixelBuffer>(4, 4));
  EXPECT_EQ(calls, 1);
}

TEST(SwapSession, TogglesTellThePumpAndLog) {
  PumpLog log("swap-session");
  std::vector<bool> modes;
  std::vector<SwapFillMode> fills;
  SwapSession session([&](bool m) { modes.push_back(m); }, [&](SwapFillMode f) { fills.push_back(f); });
  int changes = 0;
  // Observers are told of several phases; counting only DidChange gives one per completed change.
  auto sub = session.registrar().observe([&](platform::ObservationPhase phase, std::string_view) {
    changes += phase == platform::ObservationPhase::DidChange;
  });
  session.toggleFillMode(); // while not swapped: stored and told, no swap
  EXPECT_EQ(session.fillMode(), SwapFillMode::fill);
  EXPECT_FALSE(session.isSwapped());
  // Two toggles end where they began, so the later setSwapped(false) is an equal value.
  session.toggleSwap();
  session.toggleSwap();
  EXPECT_EQ(modes, (std::vector<bool>{true, false}));
  EXPECT_EQ(fills, (std::vector<SwapFillMode>{SwapFillMode::fill}));
  // One fill change plus two swap changes.
  EXPECT_EQ(changes, 3);
  session.setSwapped(false); // equal: no notification
  EXPECT_EQ(changes, 3);

  // The lines follow the order of the toggles, and the plain setter adds none.
  EXPECT_EQ(log.lines(), (std::vector<std::string>{"swap fill → fill", "swap toggled → ON", "swap toggled → OFF"}));
}

} // namespace
} // namespace lanternfly::test
