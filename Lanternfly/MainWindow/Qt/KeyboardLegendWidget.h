#pragma once
// The two rows of keyboard hints under the preview: each entry a key in a
// semibold monospaced face and its description, one accessibility element
// each ("F key: fill / restore"). Rows never wrap.
//
// GUI thread only.

#include <QWidget>

namespace lanternfly::mainwindow {

class KeyboardLegendWidget final : public QWidget {
public:
  explicit KeyboardLegendWidget(QWidget* parent = nullptr);
};

} // namespace lanternfly::mainwindow
