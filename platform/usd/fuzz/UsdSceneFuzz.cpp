// libFuzzer entry over opening a USD model and extracting its scene.
//   cmake -DLF_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   usd_scene_fuzz <new-corpus-dir> platform/usd/fuzz/corpus ../shared/fixtures/usd
#include "platform/usd/fuzz/UsdSceneFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanternfly::platform::fuzz::extractUsdBytes(data, size);
  return 0;
}
