#pragma once
// One QGuiApplication on the offscreen platform for the whole test process,
// with XDG directories of its own under a temporary directory removed at exit.

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Lanternfly/Sessions/SessionKeyFilter.h"
#include "Lanternfly/tests/OffscreenQt.h"

namespace lanternfly::sessions::testing {

inline QGuiApplication& offscreenGui() {
  return lanternfly::testing::offscreenApplication<QGuiApplication>();
}

// Lets the key filter hand on the releases it holds back for a repeat pair.
// Waits for the filter rather than for a fixed time: on a loaded machine its
// timer can fire well after its interval.
[[nodiscard]] inline bool settleKeyReleases(const SessionKeyFilter& filter) {
  return QTest::qWaitFor([&] { return !filter.isHoldingReleases(); }, 10000);
}

} // namespace lanternfly::sessions::testing
