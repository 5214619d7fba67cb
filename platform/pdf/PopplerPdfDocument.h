#pragma once
// PdfDocument over poppler-glib, rendering through cairo image surfaces.
//
// Threading as PdfDocument: one thread at a time. Poppler's diagnostics
// (syntax warnings about damaged files) go to the "PdfDocument" log category
// at debug level instead of stderr.
//
// Poppler reads the file through a stream with a GCancellable: cancelling it
// makes every further read fail, so a render stops at its next read of the
// page's content instead of drawing the rest. A cancelled read may have left
// partial objects (fonts, images) in poppler's caches, so the document is
// then opened again from the same file (the descriptor held since open()).

#include <filesystem>

#include "platform/pdf/PdfDocument.h"

typedef struct _PopplerDocument PopplerDocument;
typedef struct _GCancellable GCancellable;

namespace lanternfly::platform {

class PopplerPdfDocument final : public PdfDocument {
public:
  static Opened open(const std::filesystem::path& path);
  ~PopplerPdfDocument() override;

  int pageCount() const override { return pageCount_; }
  std::optional<PdfPageSize> pageSize(int index) override;
  ImageRef renderPage(int index, int width, int height, double scale, PdfRenderCancel* cancel = nullptr) override;
  // Reads the document afresh from the file as opened: poppler keeps its
  // working surfaces with the document.
  void releaseWorkingMemory() override;

private:
  PopplerPdfDocument(int fd, PopplerDocument* document, GCancellable* cancellable);
  // A fresh document over the same file (after a cancelled render, or to
  // hand back what the old one kept).
  void reopen();

  const int fd_;                  // owned: the file as opened, kept for reopen()
  PopplerDocument* document_;     // owned; null when reopening failed
  GCancellable* cancellable_;     // owned; the one document_ reads through
  const int pageCount_;
};

} // namespace lanternfly::platform
