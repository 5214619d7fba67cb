#pragma once
// PDFs that tests and benchmarks write themselves: pages of known sizes and
// colours through cairo's PDF surface, and hand-written documents for the
// cases cairo never produces (encryption, no pages, broken objects).

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>

namespace lanternfly::testpdf {

struct Rgb {
  uint8_t r = 0, g = 0, b = 0;
};

struct Page {
  double width = 612;  // points
  double height = 792; // points
  std::optional<Rgb> fill;        // the whole page; none leaves it transparent
  std::optional<Rgb> topLeftMark; // the top-left quarter (width/4 x height/4)
};

inline void setColour(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0); }

inline void write(const std::filesystem::path& path, const std::vector<Page>& pages) {
  if (pages.empty()) {
    throw std::invalid_argument("cairo cannot write a PDF without pages");
  }
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), pages[0].width, pages[0].height);
  cairo_t* cr = cairo_create(surface);
  for (const Page& page : pages) {
    cairo_pdf_surface_set_size(surface, page.width, page.height);
    if (page.fill) {
      setColour(cr, *page.fill);
      cairo_paint(cr);
    }
    if (page.topLeftMark) {
      setColour(cr, *page.topLeftMark);
      cairo_rectangle(cr, 0, 0, page.width / 4, page.height / 4);
      cairo_fill(cr);
    }
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    throw std::runtime_error(std::string("cairo PDF: ") + cairo_status_to_string(status));
  }
}

// A PDF made of `objects` (object i + 1 is objects[i]; object 1 must be the
// catalog) with a correct cross-reference table; `trailerExtra` is added to
// the trailer dictionary.
inline std::string handWritten(const std::vector<std::string>& objects, const std::string& trailerExtra = "") {
  std::string pdf = "%PDF-1.4\n";
  std::vector<size_t> offsets;
  for (size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (size_t offset : offsets) {
    std::string digits = std::to_string(offset);
    pdf += std::string(10 - digits.size(), '0') + digits + " 00000 n \n";
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R " + trailerExtra + " >>\n";
  pdf += "startxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

// Pages drawn by hand-written content streams, each `side` x `side` points.
inline std::string withContents(const std::vector<std::string>& contents, double side = 600) {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const std::string box = std::to_string(static_cast<int>(side));
  for (const std::string& content : contents) {
    const size_t page = objects.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + box + " " + box + "] /Contents " +
                      std::to_string(page + 1) + " 0 R >>");
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  return handWritten(objects);
}

// `count` long strokes criss-crossing a 600-point page: cheap to write, slow
// to draw (a hundred thousand take seconds at a thousand pixels a side).
inline std::string manyStrokes(int count) {
  std::string content;
  content.reserve(static_cast<size_t>(count) * 32);
  for (int i = 0; i < count; ++i) {
    content += std::to_string(i % 600) + " 0 m " + std::to_string((i * 7) % 600) + " 600 l S\n";
  }
  return content;
}

// A page filled with one colour.
inline std::string filledWith(Rgb c) {
  return std::to_string(c.r / 255.0) + " " + std::to_string(c.g / 255.0) + " " + std::to_string(c.b / 255.0) +
         " rg 0 0 600 600 re f";
}

// A one-page document under the standard security handler whose user
// password is not empty, so it cannot be opened without one.
inline std::string encrypted() {
  return handWritten({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] >>",
                      "<< /Filter /Standard /V 1 /R 2 /P -4 /O <" + std::string(64, 'A') + "> /U <" +
                          std::string(64, '5') + "> >>"},
                     "/Encrypt 4 0 R /ID [<00112233445566778899AABBCCDDEEFF> <00112233445566778899AABBCCDDEEFF>]");
}

// A well-formed document whose page tree is empty.
inline std::string withoutPages() {
  return handWritten({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A temporary folder removed with the object.
class TempDir {
public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lanternfly-pdf-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

} // namespace lanternfly::testpdf
