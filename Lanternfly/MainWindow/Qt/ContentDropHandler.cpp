/*
 * Filters one widget's events and turns drops on it into calls to the drop router. Enter and move
 * events only answer whether the drag is acceptable and set the targeted flag. A drop clears that
 * flag, then takes one of two paths: local files are routed at once, and otherwise image bytes go
 * to the importer, whose callback routes the written file. Files win when a drop carries both.
 */
#include "Lanternfly/MainWindow/Qt/ContentDropHandler.h"

#include <algorithm>

#include <QBuffer>
#include <QStringList>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QImage>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include "Lanternfly/MainWindow/Model/DropRouter.h"
#include "Lanternfly/MainWindow/Model/DroppedImageImport.h"

namespace lanternfly {

ContentDropHandler::ContentDropHandler(QWidget* target, DropRouter& router, DroppedImageImport& import)
    : QObject(target), target_(target), router_(router), import_(import) {
  target->setAcceptDrops(true);
  target->installEventFilter(this);
}

ContentDropHandler::~ContentDropHandler() = default;

std::vector<std::filesystem::path> ContentDropHandler::localFiles(const QMimeData& data) {
  std::vector<std::filesystem::path> files;
  for (const QUrl& url : data.urls()) {
    // Only files on this machine; any other address never reaches a loader.
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  return files;
}

std::optional<std::string> ContentDropHandler::imageBytes(const QMimeData& data) {
  // Encoded bytes come first, so the image keeps its own format; the first image type with data
  // wins. A decoded image is written out as PNG only when no such type has bytes.
  for (const QString& format : data.formats()) {
    if (!format.startsWith(QLatin1String("image/"))) continue;
    const QByteArray bytes = data.data(format);
    if (!bytes.isEmpty()) return bytes.toStdString();
  }
  if (data.hasImage()) {
    const QImage image = qvariant_cast<QImage>(data.imageData());
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    if (!image.isNull() && image.save(&buffer, "PNG")) return png.toStdString();
  }
  return std::nullopt;
}

bool ContentDropHandler::eventFilter(QObject* watched, QEvent* event) {
  // False lets the event go on to its receiver; true, as returned for the drag and drop events
  // below, keeps it from the widget's own handlers.
  if (watched != target_) return false;
  switch (event->type()) {
  case QEvent::DragEnter:
  case QEvent::DragMove: {
    // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both cases.
    auto* drag = static_cast<QDragMoveEvent*>(event);
    const QMimeData* data = drag->mimeData();
    const QStringList formats = data ? data->formats() : QStringList();
    // Looks at the addresses and the format names without fetching image data, since move events
    // repeat during a drag. A drag accepted here can therefore still turn out to have no usable
    // bytes at the drop.
    const bool acceptable = data && (!localFiles(*data).empty() || data->hasImage() ||
                                     std::any_of(formats.begin(), formats.end(), [](const QString& f) {
                                       return f.startsWith(QLatin1String("image/"));
                                     }));
    if (acceptable) {
      drag->acceptProposedAction();
      setTargeted(true);
    } else {
      drag->ignore();
    }
    return true;
  }
  case QEvent::DragLeave:
    setTargeted(false);
    return true;
  case QEvent::Drop: {
    auto* drop = static_cast<QDropEvent*>(event);
    setTargeted(false);
    // Shift decides for the whole drop, as it is at the moment of the drop.
    const bool shift = drop->modifiers().testFlag(Qt::ShiftModifier);
    const QMimeData* data = drop->mimeData();
    if (!data) return true;
    const std::vector<std::filesystem::path> files = localFiles(*data);
    if (!files.empty()) {
      const bool taken = router_.handleDrop(files, shift);
      if (taken) drop->acceptProposedAction();
      else drop->ignore();
      Q_EMIT dropHandled(taken);
      return true;
    }
    std::optional<std::string> bytes = imageBytes(*data);
    if (!bytes) {
      drop->ignore();
      return true;
    }
    // The drop has to be answered before this handler returns, so it is accepted before the
    // import's outcome is known. A failure shows up only as dropHandled(false).
    drop->acceptProposedAction();
    // The callback may run after the widget has taken this handler down with it. The pointer is
    // then null and the result is dropped.
    QPointer<ContentDropHandler> self(this);
    import_.importBytes(std::move(*bytes), [self, shift](DroppedImageImport::Result result) {
      if (!self) return;
      const bool taken = result.file && self->router_.handleDrop({*result.file}, shift);
      Q_EMIT self->dropHandled(taken);
    });
    return true;
  }
  default:
    return false;
  }
}

void ContentDropHandler::setTargeted(bool targeted) {
  // Repeated move events set the same value again; the signal goes out only when it flips.
  if (targeted == targeted_) return;
  targeted_ = targeted;
  Q_EMIT dropTargetedChanged(targeted);
}

} // namespace lanternfly
