#pragma once
// One QGuiApplication on the offscreen platform for the whole test process,
// with XDG directories of its own under a temporary directory removed at exit.

#include <QGuiApplication>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "Lanternfly/tests/OffscreenQt.h"

namespace lanternfly::sessions::testing {

inline QGuiApplication& offscreenGui() {
  return lanternfly::testing::offscreenApplication<QGuiApplication>();
}

// Lets the key filter hand on the releases it holds back for a repeat pair.
inline void settleKeyReleases() {
  QTest::qWait(60);
}

} // namespace lanternfly::sessions::testing
