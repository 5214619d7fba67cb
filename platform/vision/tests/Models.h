#pragma once
// The converted models of the build tree. A test that needs one fails (not
// skips) when it is missing: the models are part of every build.

#include <filesystem>
#include <string_view>

#include <gtest/gtest.h>

namespace lanternfly::test {

inline std::filesystem::path modelPath(std::string_view name) { return std::filesystem::path(LF_MODELS_DIR) / name; }

#define LF_REQUIRE_MODEL(name)                                                                                   \
  if (!std::filesystem::is_regular_file(lanternfly::test::modelPath(name))) {                                   \
    FAIL() << "model " << lanternfly::test::modelPath(name)                                                      \
           << " is missing: scripts/install-deps fetches the model packages and the build converts them "        \
              "(tools/vision-models)";                                                                           \
  }

} // namespace lanternfly::test
