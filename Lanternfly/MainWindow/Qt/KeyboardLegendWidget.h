#pragma once
// The two rows of keyboard hints under the preview: each entry a key in a
// semibold monospaced face and its description, one accessibility element
// each ("F key: fill / restore"). An entry never wraps inside itself; the
// rows flow onto further lines as the width needs, so every entry shows at
// every width (the height follows the width).
//
// GUI thread only.

#include <QWidget>

#include <vector>

namespace lanternfly::mainwindow {

class KeyboardLegendWidget final : public QWidget {
  Q_OBJECT

public:
  explicit KeyboardLegendWidget(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  // Places the entries for `width`; returns the height they take.
  int place(int width, bool move) const;

  std::vector<QWidget*> entries_;
  std::vector<int> rows_;
};

} // namespace lanternfly::mainwindow
