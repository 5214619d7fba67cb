// Draws the welcome deck, a short walkthrough shown on a first start and
// from the Help menu, as a PDF of 16:9 pages:
//   lanternfly-welcome-deck "resources/Welcome to Lanternfly.pdf"
// The file in resources/ is this tool's output; run it again after changing
// the pages below.
#include <cairo-pdf.h>
#include <cairo.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// PDF surface sizes are in points, so 1280 by 720 sets the page shape. The positions in drawPage
// are plain numbers for this size; the page counter alone is placed from pageWidth, so a resize
// means moving the rest by hand.
constexpr double pageWidth = 1280; // points
constexpr double pageHeight = 720;

// Each entry in lines is drawn by a single cairo_show_text call, which does not wrap, so long text
// has to be split here by hand. An empty footer draws nothing.
struct Page {
  std::string title;
  std::vector<std::string> lines;
  std::string footer;
};

// Vector order is page order, and the counter takes its total from the size, so a page can be
// added here alone. Strings are UTF-8, as cairo_show_text expects.
const std::vector<Page> pages = {
    {"Welcome to Lanternfly",
     {"Your slides, over your camera, in every video call."},
     "Press the right arrow key for the next page."},
    {"Put something on deck",
     {"Drop a PDF or a picture onto the window.", "It waits on deck, out of the picture, until you are ready.",
      "Press G to take it live."},
     ""},
    {"Present",
     {"The left and right arrow keys move through the slides.", "V shows or hides the slide.",
      "Pinch in front of the camera to grab, move and resize it."},
     ""},
    {"Draw and type",
     {"Hold D and drag to draw; tap D twice to clear the ink.",
      "Press T to type a caption line; Escape ends typing."},
     ""},
    {"Pick the Lanternfly camera",
     {"In your video-call application, choose \xE2\x80\x9CLanternfly\xE2\x80\x9D as the camera.",
      "This guide is always in the Help menu."},
     "Drop your own deck now, and this one steps aside."},
};

// Takes a packed 0xRRGGBB value and scales each byte to cairo's 0 to 1 range: 0xFFC65A splits into
// 255, 198 and 90, giving about 1.0, 0.78 and 0.35.
void setRgb(cairo_t* cr, unsigned rgb) {
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

void drawPage(cairo_t* cr, const Page& page, size_t number) {
  // A deep blue page with a warm glow in the corner: the lantern.
  setRgb(cr, 0x10182B);
  cairo_paint(cr);
  // Both circles share a centre, so the colour fades evenly outwards. Past radius 420 the last
  // stop, with zero alpha, carries on, so painting the whole page leaves the blue there untouched.
  cairo_pattern_t* glow = cairo_pattern_create_radial(1120, 150, 10, 1120, 150, 420);
  cairo_pattern_add_color_stop_rgba(glow, 0, 1.0, 0.78, 0.35, 0.55);
  cairo_pattern_add_color_stop_rgba(glow, 1, 1.0, 0.78, 0.35, 0.0);
  cairo_set_source(cr, glow);
  cairo_paint(cr);
  // The context holds its own reference while the pattern is its source; this drops the one from
  // creation.
  cairo_pattern_destroy(glow);
  setRgb(cr, 0xFFC65A);
  cairo_arc(cr, 1120, 150, 34, 0, 6.283185307);
  cairo_fill(cr);

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
  cairo_set_font_size(cr, 64);
  setRgb(cr, 0xFFFFFF);
  cairo_move_to(cr, 96, 230);
  cairo_show_text(cr, page.title.c_str());

  cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, 34);
  setRgb(cr, 0xD9E2F2);
  // Baselines run 330, 388, 446 and so on. A sixth line would sit at 620, almost on the footer's
  // 640.
  double y = 330;
  for (const std::string& line : page.lines) {
    cairo_move_to(cr, 96, y);
    cairo_show_text(cr, line.c_str());
    y += 58;
  }

  cairo_set_font_size(cr, 24);
  setRgb(cr, 0x8A98B4);
  if (!page.footer.empty()) {
    cairo_move_to(cr, 96, 640);
    cairo_show_text(cr, page.footer.c_str());
  }
  // number counts from zero, so the first of five pages reads "1 / 5".
  const std::string counter = std::to_string(number + 1) + " / " + std::to_string(pages.size());
  cairo_text_extents_t extents;
  cairo_text_extents(cr, counter.c_str(), &extents);
  // Subtracting the text's advance right-aligns the counter at 1184, mirroring the left margin of
  // 96. The measurement depends on the font size set above.
  cairo_move_to(cr, pageWidth - 96 - extents.x_advance, 640);
  cairo_show_text(cr, counter.c_str());
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output.pdf>\n", argv[0]);
    return 2;
  }
  // On failure cairo returns a surface in an error state, not null, and later calls on it do
  // nothing, so one status check at the end is enough.
  cairo_surface_t* surface = cairo_pdf_surface_create(argv[1], pageWidth, pageHeight);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_TITLE, "Welcome to Lanternfly");
  // A fixed date keeps the output the same from run to run.
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2026-01-01T00:00:00Z");
  cairo_t* cr = cairo_create(surface);
  for (size_t i = 0; i < pages.size(); ++i) {
    drawPage(cr, pages[i], i);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  // Finishing writes out the remaining PDF data, so the status is read after it to catch write
  // errors, and before the surface is released.
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "cannot write %s: %s\n", argv[1], cairo_status_to_string(status));
    return 1;
  }
  return 0;
}
