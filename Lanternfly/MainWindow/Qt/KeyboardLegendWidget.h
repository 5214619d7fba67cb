#pragma once
// The two rows of keyboard hints under the preview: each entry a key in a
// semibold monospaced face and its description, one accessibility element
// each ("F key: fill / restore"). Rows never wrap.
//
// GUI thread only.

#include <QWidget>

namespace lanternfly::mainwindow {

class KeyboardLegendWidget final : public QWidget {
  Q_OBJECT

public:
  explicit KeyboardLegendWidget(QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
};

} // namespace lanternfly::mainwindow
