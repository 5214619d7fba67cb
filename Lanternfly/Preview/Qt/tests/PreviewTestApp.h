#pragma once
// One QApplication on the offscreen platform for the whole test process,
// with XDG directories of its own under a temporary directory removed at
// exit, and a bounded wait that runs its events.

#include <QApplication>
#include <QElapsedTimer>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>

#include "Lanternfly/tests/OffscreenQt.h"

namespace lanternfly::preview::testing {

inline QApplication& offscreenApp() {
  return lanternfly::testing::offscreenApplication<QApplication>();
}

using lanternfly::testing::processEventsUntil;

} // namespace lanternfly::preview::testing
