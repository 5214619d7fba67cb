#pragma once
// Makes a widget (the main view) a drop destination for files and image data:
// local files dragged in go to the drop router; image bytes (an image dragged
// out of a web page) are written to a private file first and then routed.
// Addresses that are not local files are ignored. Shift is read once, at the
// drop. The targeting state is reported for the view's highlight.
//
// Thread contract: GUI thread only.

#include <QObject>
#include <QPointer>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

class QMimeData;
class QWidget;

namespace lanternfly {

class DropRouter;
class DroppedImageImport;

class ContentDropHandler final : public QObject {
  Q_OBJECT

public:
  // Installs itself on `target` (which it does not own). `router` and
  // `import` outlive the handler.
  ContentDropHandler(QWidget* target, DropRouter& router, DroppedImageImport& import);
  ~ContentDropHandler() override;

  bool isDropTargeted() const { return targeted_; }

  // What a drop carries: its local files in order, else the bytes of an
  // image it carries. Pure.
  static std::vector<std::filesystem::path> localFiles(const QMimeData& data);
  static std::optional<std::string> imageBytes(const QMimeData& data);

Q_SIGNALS:
  void dropTargetedChanged(bool targeted);
  // A drop was handed on: `taken` is the router's answer (for image bytes,
  // after the file was written; false when it could not be).
  void dropHandled(bool taken);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void setTargeted(bool targeted);

  QPointer<QWidget> target_;
  DropRouter& router_;
  DroppedImageImport& import_;
  bool targeted_ = false;
};

} // namespace lanternfly
