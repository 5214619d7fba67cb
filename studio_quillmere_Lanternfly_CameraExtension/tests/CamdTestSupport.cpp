#include "studio_quillmere_Lanternfly_CameraExtension/tests/CamdTestSupport.h"

#include "platform/Log.h"

namespace lanternfly::test {

// The ring holds the newest entries; a mark is the total seen so far, kept by
// counting entries of our category.
size_t cameraLogMark() { return platform::Log::recentEntries(platform::Log::ringCapacity).size(); }

std::vector<std::string> cameraLogLines(size_t fromIndex) {
  auto entries = platform::Log::recentEntries(platform::Log::ringCapacity);
  std::vector<std::string> out;
  for (size_t i = fromIndex; i < entries.size(); ++i) {
    if (entries[i].subsystem == "studio.quillmere.Lanternfly.CameraExtension") {
      out.push_back(entries[i].message);
    }
  }
  return out;
}

} // namespace lanternfly::test
