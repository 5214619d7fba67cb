// libFuzzer entry over image headers and decoding.
//   cmake -DLF_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   image_decode_fuzz <new-corpus-dir> platform/image/fuzz/corpus
#include "platform/image/fuzz/ImageDecodeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanternfly::platform::fuzz::openAndDecodeImageBytes(data, size);
  return 0;
}
