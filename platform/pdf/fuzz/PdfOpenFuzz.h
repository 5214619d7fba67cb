#pragma once
// The body of the document-opening fuzz target, shared by the libFuzzer
// executable (PdfOpenFuzz.cpp, -DLF_FUZZ=ON) and the smoke test that runs
// the seed corpus and its mutations in every build.
//
// Opens the bytes the way the application opens a file (through a path, here
// a memory file's /proc entry), then asks for the first pages' sizes and
// renders them small. Any crash, hang or sanitizer report is a finding.

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/pdf/PdfDocument.h"

namespace lanternfly::platform::fuzz {

inline void openAndRenderPdfBytes(const uint8_t* data, size_t size) {
  int fd = memfd_create("pdf-open-fuzz", MFD_CLOEXEC);
  if (fd < 0) {
    return;
  }
  size_t written = 0;
  while (written < size) {
    ssize_t n = ::write(fd, data + written, size - written);
    if (n <= 0) {
      ::close(fd);
      return;
    }
    written += static_cast<size_t>(n);
  }
  PdfDocument::Opened opened = PdfDocument::open("/proc/self/fd/" + std::to_string(fd));
  ::close(fd);
  if (!opened.document) {
    return;
  }
  const int pages = std::min(opened.document->pageCount(), 3);
  for (int index = 0; index < pages; ++index) {
    auto pageSize = opened.document->pageSize(index);
    double scale = 1;
    if (pageSize && pageSize->width > 0 && pageSize->height > 0) {
      scale = std::min(48 / pageSize->width, 48 / pageSize->height);
    }
    opened.document->renderPage(index, 48, 48, std::isfinite(scale) && scale > 0 ? scale : 1);
  }
}

} // namespace lanternfly::platform::fuzz
