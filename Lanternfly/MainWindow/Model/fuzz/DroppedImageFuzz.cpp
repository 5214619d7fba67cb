// libFuzzer entry over bytes dropped on the main view: their first bytes
// name a format (or none, when "png" is used), and the bytes are opened and
// decoded as the image slide made from the file they are written to.
//   dropped_image_fuzz <new-corpus-dir> platform/image/fuzz/corpus
#include <string>
#include <string_view>

#include "Lanternfly/MainWindow/Model/SniffImageExtension.h"
#include "platform/image/fuzz/ImageDecodeFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> extension = lanternfly::sniffImageExtension(bytes);
  if (extension && extension->empty()) {
    __builtin_trap(); // a name with no extension would not reach a loader
  }
  lanternfly::platform::fuzz::openAndDecodeImageBytes(data, size);
  return 0;
}
