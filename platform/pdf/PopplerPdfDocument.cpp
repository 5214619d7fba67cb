/*
 * Opens PDF files with poppler over a GIO stream and draws their pages with cairo straight into
 * the returned image's memory. open() checks the file and keeps its descriptor, from which
 * reopen() can build a new document after a cancelled render or to drop working memory. One
 * cancellable links the two sides: the document reads through it, and renderPage() attaches a hook
 * that cancels it. When reopening fails document_ stays null, and page sizes and renders then
 * return nothing while pageCount() keeps its value.
 */
#include "platform/pdf/PopplerPdfDocument.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>
#include <new>

#include <cairo.h>
#include <gio/gio.h>
#include <poppler.h>

#include "platform/Log.h"

namespace lanternfly::platform {
namespace {

static_assert(std::endian::native == std::endian::little, "cairo ARGB32 is BGRA in memory only on little-endian machines");

const Logger& pdfLog() {
  static const Logger& log = Log::get("studio.quillmere.Lanternfly", "PdfDocument");
  return log;
}

// Poppler reports every syntax problem of a damaged file through GLib's log;
// those belong in our log at debug level, not on stderr.
void routePopplerDiagnostics() {
  // Each g_log_set_handler call adds a process-wide handler, so it runs once although every open()
  // comes through here.
  static std::once_flag once;
  std::call_once(once, [] {
    g_log_set_handler(
        "Poppler", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
        [](const gchar*, GLogLevelFlags, const gchar* message, gpointer) {
          pdfLog().debug("poppler: {}", message ? message : "");
        },
        nullptr);
  });
}

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PagePtr = std::unique_ptr<PopplerPage, GObjectUnref>;

struct ErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};

std::string describe(const GError* error) {
  if (error == nullptr) {
    return "not a PDF document";
  }
  // GLib error codes have meaning only within their domain, so both are compared.
  if (error->domain == POPPLER_ERROR && error->code == POPPLER_ERROR_ENCRYPTED) {
    return "the document is encrypted";
  }
  return std::string("not a PDF document or damaged beyond repair (") + error->message + ")";
}

// A read-only descriptor of a regular file. Opened non-blocking so that a FIFO
// in the file's place cannot hang the caller, then switched back to blocking.
int openRegularFile(const std::filesystem::path& path, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    error = std::string("cannot open the file (") + std::strerror(errno) + ")";
    return -1;
  }
  struct stat info {};
  // Asks the descriptor, not the path, so the answer holds for the file actually opened even if
  // the path is replaced meanwhile.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    error = "not a regular file";
  } else if (info.st_size == 0) {
    error = "the file is empty";
  } else if (fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    error = std::string("cannot read the file (") + std::strerror(errno) + ")";
  } else {
    // Only this branch hands the descriptor to the caller; the failing ones fall through to the
    // close below.
    return fd;
  }
  ::close(fd);
  return -1;
}

// A document read through a stream over `fd` that `cancellable` can cut
// short. The stream reopens the file through the descriptor's /proc entry,
// which is the very file checked when `fd` was opened.
PopplerDocument* documentOverStream(int fd, GCancellable* cancellable, GError** error) {
  // The size is read anew for each document, since a reopen may come after the file changed
  // length.
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    g_set_error(error, POPPLER_ERROR, POPPLER_ERROR_OPEN_FILE, "cannot read the file (%s)", std::strerror(errno));
    return nullptr;
  }
  GFile* file = g_file_new_for_path(("/proc/self/fd/" + std::to_string(fd)).c_str());
  // This opens the file a second time, so the stream has a read position of its own, starting at
  // zero, and `fd` stays free for later reopens.
  GFileInputStream* stream = g_file_read(file, nullptr, error);
  g_object_unref(file);
  if (stream == nullptr) {
    return nullptr;
  }
  // Poppler takes its own references to the stream and the cancellable.
  PopplerDocument* document =
      poppler_document_new_from_stream(G_INPUT_STREAM(stream), info.st_size, nullptr, cancellable, error);
  g_object_unref(stream);
  return document;
}

} // namespace

PdfDocument::Opened PdfDocument::open(const std::filesystem::path& path) { return PopplerPdfDocument::open(path); }

PdfDocument::Opened PopplerPdfDocument::open(const std::filesystem::path& path) {
  routePopplerDiagnostics();
  Opened opened;
  int fd = openRegularFile(path, opened.error);
  if (fd < 0) {
    return opened;
  }
  GError* rawError = nullptr;
  GCancellable* cancellable = g_cancellable_new();
  PopplerDocument* document = documentOverStream(fd, cancellable, &rawError);
  // Takes over the error, if there is one, so that it is freed on both returns below.
  std::unique_ptr<GError, ErrorFree> error(rawError);
  if (document == nullptr) {
    g_object_unref(cancellable);
    ::close(fd);
    opened.error = describe(error.get());
    return opened;
  }
  // The constructor is private, out of reach of std::make_unique. From here on the document owns
  // the descriptor, the poppler document and the cancellable, and its destructor releases them.
  opened.document.reset(new PopplerPdfDocument(fd, document, cancellable));
  return opened;
}

PopplerPdfDocument::PopplerPdfDocument(int fd, PopplerDocument* document, GCancellable* cancellable)
    : fd_(fd), document_(document), cancellable_(cancellable), pageCount_(poppler_document_get_n_pages(document)) {}

PopplerPdfDocument::~PopplerPdfDocument() {
  if (document_ != nullptr) {
    g_object_unref(document_);
  }
  g_object_unref(cancellable_);
  ::close(fd_);
}

void PopplerPdfDocument::releaseWorkingMemory() {
  // A document lost in a failed reopen stays lost; it is not tried again here.
  if (document_ != nullptr) {
    reopen();
  }
}

void PopplerPdfDocument::reopen() {
  if (document_ != nullptr) {
    g_object_unref(document_);
  }
  g_object_unref(cancellable_);
  // A cancelled GCancellable stays cancelled, and every read through it would fail, so the new
  // document gets a fresh one.
  cancellable_ = g_cancellable_new();
  GError* rawError = nullptr;
  document_ = documentOverStream(fd_, cancellable_, &rawError);
  std::unique_ptr<GError, ErrorFree> error(rawError);
  if (document_ == nullptr) {
    pdfLog().error("the document cannot be read again: {}", describe(error.get()));
  } else if (poppler_document_get_n_pages(document_) != pageCount_) {
    // The file changed in place: its pages are no longer the ones counted.
    pdfLog().error("the document changed on disk; its pages are no longer rendered");
    g_object_unref(document_);
    document_ = nullptr;
  }
}

namespace {
PagePtr loadPage(PopplerDocument* document, int index, int pageCount) {
  // The bounds use the count taken at open(), which reopen() guarantees to match any document it
  // keeps.
  if (document == nullptr || index < 0 || index >= pageCount) {
    return nullptr;
  }
  return PagePtr(poppler_document_get_page(document, index));
}
} // namespace

std::optional<PdfPageSize> PopplerPdfDocument::pageSize(int index) {
  PagePtr page = loadPage(document_, index, pageCount_);
  if (!page) {
    return std::nullopt;
  }
  PdfPageSize size;
  poppler_page_get_size(page.get(), &size.width, &size.height);
  return size;
}

ImageRef PopplerPdfDocument::renderPage(int index, int width, int height, double scale, PdfRenderCancel* cancel) {
  // The finite test is needed beside the sign test: NaN <= 0 is false, so NaN would pass the
  // latter.
  if (width < 1 || height < 1 || width > maxImageSide || height > maxImageSide || !std::isfinite(scale) ||
      scale <= 0) {
    return nullptr;
  }
  PagePtr page = loadPage(document_, index, pageCount_);
  if (!page) {
    return nullptr;
  }
  std::shared_ptr<Image> image;
  try {
    image = makeImageToOverwrite(width, height); // painted white, then drawn on
  } catch (const std::bad_alloc&) {
    pdfLog().error("no memory for a {}x{} page image", width, height);
    return nullptr;
  }
  // ARGB32 is premultiplied BGRA in memory on little-endian machines, rows of
  // exactly width * 4 bytes: the image's own layout, so cairo draws in place.
  cairo_surface_t* surface = cairo_image_surface_create_for_data(
      image->bgra.data(), CAIRO_FORMAT_ARGB32, width, height, static_cast<int>(image->stride));
  cairo_t* cr = cairo_create(surface);
  // A page draws only its own marks, so this white shows wherever it leaves the paper bare or the
  // image reaches beyond the page.
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  // Poppler draws in points, so a page 612 points wide covers 1224 pixels at scale 2. The image
  // size is not derived from this; what falls outside is clipped.
  cairo_scale(cr, scale, scale);
  bool cancelled = false;
  // The hook holds a bare pointer, which stays valid because detach() comes before reopen() can
  // replace the cancellable. attach() refuses when cancel() came earlier, and then nothing is
  // drawn.
  if (cancel == nullptr || cancel->attach([cancellable = cancellable_] { g_cancellable_cancel(cancellable); })) {
    poppler_page_render(page.get(), cr);
    if (cancel != nullptr) {
      // Must come before the check below: once it returns, no cancel() can reach the cancellable,
      // so the answer is final. A cancel that lands after the last read still discards the image.
      cancel->detach();
    }
    cancelled = g_cancellable_is_cancelled(cancellable_);
  } else {
    cancelled = true;
  }
  // Read before cairo_destroy, which frees the context that holds the status.
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  cairo_surface_flush(surface);
  cairo_surface_destroy(surface);
  if (cancelled) {
    // True only if the hook fired during a render. One refused by attach() read nothing through a
    // cancelled stream, so its document is kept.
    if (g_cancellable_is_cancelled(cancellable_)) {
      // The page belongs to the old document and is let go first, so that it does not keep that
      // document's memory while the new one is opened.
      page.reset();
      reopen();
    }
    pdfLog().info("page {} render cancelled", index);
    return nullptr;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    pdfLog().error("page {} did not render: {}", index, cairo_status_to_string(status));
    return nullptr;
  }
  image->premultiplied = true;
  return image;
}

} // namespace lanternfly::platform
