/*
 * Opens a chosen file as a PDF deck or a single picture and turns a refusal into one line for the
 * user. Both openers return a source, or null with the technical reason in whyNot.
 * plainLoadFailureReason matches that reason by substring, so the wording of the lower layers
 * decides which plain sentence comes out, and loadFailureText puts the file's name in front of it.
 */
#include "Lanternfly/Slides/SlideFileOpening.h"

#include "platform/Log.h"
#include "platform/pdf/PdfDocument.h"

namespace lanternfly {

namespace {
// The static reference looks the logger up once, on first use; later calls reuse it.
const platform::Logger& pdfLog() {
  static const platform::Logger& log = platform::Log::get("studio.quillmere.Lanternfly", "PDFSlideSource");
  return log;
}
} // namespace

std::unique_ptr<PDFSlideSource> openPdfSlides(const std::filesystem::path& file, platform::MainExecutor& completions,
                                              std::string& whyNot) {
  platform::PdfDocument::Opened opened = platform::PdfDocument::open(file);
  if (!opened.document) {
    whyNot = opened.error;
    // As a picture's or a model's refusal: the path private, the reason not.
    pdfLog().error("cannot open {} as a PDF deck: {}", platform::Log::priv(file.string()),
                   platform::Log::pub(whyNot));
    return nullptr;
  }
  // With a document in hand the only refusal left is a deck without pages.
  std::unique_ptr<PDFSlideSource> source = PDFSlideSource::open(std::move(opened.document), file, completions);
  if (!source) {
    whyNot = "the document has no pages";
    pdfLog().error("cannot open {} as a PDF deck: {}", platform::Log::priv(file.string()),
                   platform::Log::pub(whyNot));
  }
  return source;
}

std::unique_ptr<ImageSlideSource> openImageSlide(const std::filesystem::path& file,
                                                 platform::MainExecutor& completions, std::string& whyNot) {
  return ImageSlideSource::open(file, completions, &whyNot);
}

// The tests run from top to bottom and the first match wins, so a narrow phrase must stand above a
// broader one it contains. An unknown or empty reason falls through to the last line.
std::string plainLoadFailureReason(std::string_view reason) {
  const auto has = [&](std::string_view part) { return reason.find(part) != std::string_view::npos; };
  // First: a decoder's own words follow this and may say anything.
  if (has("could not be decoded")) return "the picture is damaged and cannot be shown";
  if (has("the file is empty")) return "the file is empty";
  // Must precede the bare "too large" test below, which would blame the picture's dimensions
  // instead of the file.
  if (has("the file is too large")) return "the file is too large";
  if (has("not a regular file")) return "it is not a file";
  if (has("cannot open the file") || has("cannot read the file")) return "the file could not be read";
  if (has("encrypted")) return "the document is locked with a password";
  if (has("no pages")) return "the document has no pages";
  if (has("not a PDF document")) return "it is not a PDF document, or it is damaged";
  if (has("too large")) {
    // "the picture is too large (20000x20000)"
    const size_t open = reason.find('('), x = reason.find('x', open == std::string_view::npos ? 0 : open);
    const size_t close = reason.find(')', open == std::string_view::npos ? 0 : open);
    // Both numbers are cut out only when (, x and ) stand in that order: "(20000x20000)" becomes
    // "20000 × 20000 pixels". Otherwise the text goes without a size.
    if (open != std::string_view::npos && x != std::string_view::npos && close != std::string_view::npos &&
        open < x && x < close) {
      return "the picture is too large (" + std::string(reason.substr(open + 1, x - open - 1)) + " \u00d7 " +
             std::string(reason.substr(x + 1, close - x - 1)) + " pixels)";
    }
    return "the picture is too large";
  }
  if (has("not an image") || has("HEIF")) return "it is not a picture Lanternfly can show";
  if (has("no size") || has("size cannot be read")) {
    return "the picture is damaged and cannot be shown";
  }
  return "it cannot be read";
}

std::string loadFailureText(const std::filesystem::path& file, std::string_view reason) {
  return "Could not open " + file.filename().string() + ": " + plainLoadFailureReason(reason) + ".";
}

} // namespace lanternfly
