#pragma once
// The body of the USD fuzz target, shared by the libFuzzer executable
// (UsdSceneFuzz.cpp, -DLF_FUZZ=ON) and the smoke test that runs the seeds
// and their mutations in every build.
//
// The bytes are opened as a model the way the application opens one (text,
// binary or package, detected from the content) with a memory resolver in
// which they are also every layer a reference may name, then extracted into
// a scene. A UsdError is the expected refusal; any crash, hang, sanitizer
// report or other exception is a finding.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/usd/UsdError.h"
#include "platform/usd/UsdSceneExtractor.h"

namespace lanternfly::platform::fuzz {

inline void extractUsdBytes(const uint8_t* data, size_t size) {
  auto bytes = std::make_shared<const std::vector<uint8_t>>(data, data + size);
  std::map<std::string, UsdBytes> files;
  for (const char* name : {"root.usda", "a.usda", "b.usdc", "sub/c.usda"}) {
    files[name] = bytes;
  }
  try {
    auto stage = UsdStage::open(UsdAsset{"root.usda", bytes}, std::make_shared<UsdMemoryResolver>(files));
    UsdSceneExtractor::extract(*stage, 1 << 16);
  } catch (const UsdError&) {
  }
}

} // namespace lanternfly::platform::fuzz
