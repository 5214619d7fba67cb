#include "studio_quillmere_Lanternfly_CameraExtension/daemon/v4l2/YuyvConversion.h"

#include <libyuv/convert_from_argb.h>

namespace lanternfly {

bool convertBgraToYuyv(const uint8_t* bgra, size_t bgraStride, uint8_t* yuyv, size_t yuyvStride, int width,
                       int height) {
  // libyuv's "ARGB" is a little-endian word: B, G, R, A in memory, our BGRA.
  return libyuv::ARGBToYUY2(bgra, static_cast<int>(bgraStride), yuyv, static_cast<int>(yuyvStride), width,
                            height) == 0;
}

} // namespace lanternfly
