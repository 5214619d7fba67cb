#pragma once
// The body of the image-decoding fuzz target, shared by the libFuzzer
// executable (ImageDecodeFuzz.cpp, -DLF_FUZZ=ON) and the smoke test that runs
// the seed corpus and its mutations in every build.
//
// Reads the bytes' header the way a slide file is opened, then decodes the
// first image small (as a thumbnail) and at a slide's size. Any crash, hang
// or sanitizer report is a finding; a refusal is an ordinary result.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/image/ImageFile.h"

namespace lanternfly::platform::fuzz {

inline void openAndDecodeImageBytes(const uint8_t* data, size_t size) {
  ImageFile::Opened opened = ImageFile::fromBytes(std::string(reinterpret_cast<const char*>(data), size));
  if (!opened.file) {
    return;
  }
  opened.file->decode(48);
  // The full decode only for pictures that stay small, so that one input
  // cannot make the run slow rather than find a fault.
  if (int64_t{opened.file->header().width} * opened.file->header().height <= 1'000'000) {
    opened.file->decode();
  }
}

} // namespace lanternfly::platform::fuzz
