/*
 * Each refusal updates the counts and then tries a flush, which writes a line only when something
 * is unlogged and the interval has passed.
 */
#include "studio_quillmere_Lanternfly_CameraExtension/daemon/RefusalLog.h"

#include "studio_quillmere_Lanternfly_CameraExtension/daemon/CameraLog.h"

namespace lanternfly {

void RefusalLog::refused(const std::string& why, int64_t nowNs) {
  ++total_;
  ++unlogged_;
  lastWhy_ = why;
  flush(nowNs);
}

void RefusalLog::flush(int64_t nowNs) {
  // No timer runs here: the tail of a burst stays pending until the next refusal or an outside
  // call to flush().
  if (unlogged_ == 0 || (logged_ && nowNs - lastLineNs_ < intervalNs)) {
    return;
  }
  write(nowNs);
}

void RefusalLog::write(int64_t nowNs) {
  if (unlogged_ == 1) {
    cameraLog().error("{} connection refused: {}", what_, lastWhy_);
  } else {
    // Lines at 0 s, then refusals at 0.3, 0.6 and 1.2 s: the last reports 3 in 1.2 s. A count
    // above one implies an earlier line, so lastLineNs_ is real.
    cameraLog().error("{}: {} connections refused in the last {:.1f} s, the last because {}", what_, unlogged_,
                      static_cast<double>(nowNs - lastLineNs_) / 1e9, lastWhy_);
  }
  ++lines_;
  unlogged_ = 0;
  lastLineNs_ = nowNs;
  logged_ = true;
}

} // namespace lanternfly
