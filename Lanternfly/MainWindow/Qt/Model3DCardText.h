#pragma once
// Text fitting shared by the 3D-model cards: one line shortened in the
// middle, and a paragraph cut after a number of lines.
//
// Thread contract: GUI thread (fonts).

#include <QFont>
#include <QLabel>
#include <QString>

namespace lanternfly {

// `text` wrapped at `width` and cut after `maxLines` lines; the last kept
// line ends with an ellipsis when something was cut.
QString cutToLines(const QString& text, const QFont& font, int width, int maxLines);

// A one-line label that shortens its text in the middle to its width.
class MiddleElidedLabel final : public QLabel {
public:
  // File names are shown as they are, never read as markup.
  explicit MiddleElidedLabel(QWidget* parent = nullptr) : QLabel(parent) { setTextFormat(Qt::PlainText); }
  void setFullText(const QString& text);
  const QString& fullText() const { return full_; }
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void refit();
  QString full_;
};

} // namespace lanternfly
