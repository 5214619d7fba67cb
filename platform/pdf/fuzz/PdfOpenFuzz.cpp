// libFuzzer entry over PDF document opening and small page renders.
//   cmake -DLF_FUZZ=ON -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang ...
//   pdf_open_fuzz <new-corpus-dir> platform/pdf/fuzz/corpus
#include "platform/pdf/fuzz/PdfOpenFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  lanternfly::platform::fuzz::openAndRenderPdfBytes(data, size);
  return 0;
}
