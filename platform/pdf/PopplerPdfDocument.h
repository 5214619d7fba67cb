#pragma once
// PdfDocument over poppler-glib, rendering through cairo image surfaces.
//
// Threading as PdfDocument: one thread at a time. Poppler's diagnostics
// (syntax warnings about damaged files) go to the "PdfDocument" log category
// at debug level instead of stderr.

#include <filesystem>

#include "platform/pdf/PdfDocument.h"

typedef struct _PopplerDocument PopplerDocument;

namespace lanternfly::platform {

class PopplerPdfDocument final : public PdfDocument {
public:
  static Opened open(const std::filesystem::path& path);
  ~PopplerPdfDocument() override;

  int pageCount() const override { return pageCount_; }
  std::optional<PdfPageSize> pageSize(int index) override;
  ImageRef renderPage(int index, int width, int height, double scale) override;

private:
  explicit PopplerPdfDocument(PopplerDocument* document);

  PopplerDocument* const document_; // owned: one reference, dropped in the destructor
  const int pageCount_;
};

} // namespace lanternfly::platform
