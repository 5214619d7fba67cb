// libFuzzer entry over the settings file's reader: whatever a file holds is
// read without a crash, and what it keeps writes back to text that reads as
// the same values.
//   settings_file_fuzz <new-corpus-dir> platform/settings/fuzz/corpus
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "platform/settings/SettingsJson.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  namespace SettingsJson = lanternfly::platform::SettingsJson;
  const auto decoded = SettingsJson::decode(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) {
    return 0;
  }
  // Strings in a file need not be UTF-8; the writer takes only what it can
  // write, as the store does before it keeps a value.
  for (const auto& [key, value] : decoded->values) {
    try {
      SettingsJson::checkStorable(value);
      SettingsJson::checkStorable(lanternfly::platform::SettingsValue(key));
    } catch (const std::invalid_argument&) {
      return 0;
    }
  }
  const auto again = SettingsJson::decode(SettingsJson::encode(decoded->values));
  if (!again || again->values != decoded->values || !again->rejectedKeys.empty()) {
    std::abort(); // what was read does not survive a write and a read
  }
  return 0;
}
