#pragma once
// The pointer shown while drawing: a 12 x 12 point white dot with a soft dark
// rim, its hot spot in the centre, and the push/pop of it over the
// application's cursor. Main thread only.

#include <QCursor>

namespace lanternfly::sessions {

// Built once and kept for the process.
const QCursor& penCursor();
void pushPenCursor();
void popPenCursor();

} // namespace lanternfly::sessions
