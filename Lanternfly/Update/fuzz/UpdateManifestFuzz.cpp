// Feeds arbitrary bytes to the update manifest's decoder, then to the offer
// built from what decodes: any input must decode or fail with a
// ManifestDecodingError, and never crash either step.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "Lanternfly/Update/UpdateChecker.h"
#include "Lanternfly/Update/UpdateManifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  lanternfly::UpdateManifest manifest;
  try {
    manifest = lanternfly::decodeUpdateManifest(bytes);
  } catch (const lanternfly::ManifestDecodingError&) {
    return 0;
  }
  (void)lanternfly::UpdateChecker::offerFor(manifest, "1.4.2", std::nullopt);
  (void)lanternfly::UpdateChecker::offerFor(manifest, "1.4.2", manifest.latestVersion);
  return 0;
}
