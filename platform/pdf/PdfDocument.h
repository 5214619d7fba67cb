#pragma once
// A PDF document that renders its pages into BGRA images.
//
// Not thread-safe: one thread at a time uses a document (it may be handed to
// another thread between uses, e.g. opened on the owner's thread and then
// used only on a worker queue). Separate documents may render on separate
// threads at once. A render may be ended early from another thread through
// the PdfRenderCancel it was given.

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "platform/ImageRef.h"
#include "platform/pdf/PdfRenderCancel.h"

namespace lanternfly::platform {

// A page's size in PDF points (1/72 inch), as the page is shown: the visible
// (crop) box with the page's rotation applied.
struct PdfPageSize {
  double width = 0;
  double height = 0;
};

class PdfDocument {
public:
  // The result of open(): a document, or the reason it could not be opened.
  struct Opened {
    std::unique_ptr<PdfDocument> document;
    std::string error; // empty when `document` is set
  };

  // Opens the file at `path` with poppler. Fails (with a reason) when the
  // path is not a readable regular file, is not a PDF, is damaged beyond
  // repair or is encrypted with a password. Never blocks on a FIFO.
  static Opened open(const std::filesystem::path& path);

  PdfDocument() = default;
  virtual ~PdfDocument() = default;
  PdfDocument(const PdfDocument&) = delete;
  PdfDocument& operator=(const PdfDocument&) = delete;

  // The largest side of a rendered image (cairo's limit for image surfaces).
  static constexpr int maxImageSide = 32767;

  virtual int pageCount() const = 0;

  // The size of page `index`; nothing when there is no such page or the page
  // cannot be loaded.
  virtual std::optional<PdfPageSize> pageSize(int index) = 0;

  // Renders page `index` into a `width` x `height` image filled with opaque
  // white first, the page drawn at `scale` pixels per point from the image's
  // top-left corner (first row at the top). The image is premultiplied BGRA
  // with a fresh identity. Returns nothing when the page cannot be loaded,
  // a side is not 1...maxImageSide, or the image cannot be allocated, and
  // when `cancel` is cancelled before or while it runs (a cancelled render
  // leaves the document as it was: the next render is complete).
  virtual ImageRef renderPage(int index, int width, int height, double scale, PdfRenderCancel* cancel = nullptr) = 0;

  // Hands back what rendering keeps between renders: the renderer holds on
  // to working surfaces of the last page it drew (a page-sized one, 9 MB at
  // 2048x1152, for a page with a soft mask) until the document is closed.
  // The next render sets up what it needs again, in a millisecond or so.
  virtual void releaseWorkingMemory() {}
};

} // namespace lanternfly::platform
