#pragma once
// The main window's content: the live preview band (full width, 9/16 of it
// high, the width kept within 480...1280 and centred beyond), the control
// strip row, the ink row (only while shown), and the main column (top bar,
// panels row, keyboard legend) with the round guide button over its
// bottom-right corner. Where the window leaves the column less than its
// whole height (a short screen), the column folds: the legend moves into the
// guide button's tooltip, the rows sit closer, and the top bar gives way
// while the ink row or a refusal line needs its room (MainColumnLayout). Every part is a slot other views plug their widget
// into; the view itself draws nothing but their arrangement.
//
// Overlays lie over the preview in a fixed order (later ones on top), each
// placed by its own alignment at its size hint: the corner handles span the
// preview and take no mouse events; the 3D-model card, the self-view note and
// the Fingerpaint hint sit at the top, the tracking badge at the top leading
// corner, the filmstrip 12 above the bottom edge.
//
// The view takes the keyboard focus when it is shown, so shortcuts work
// without a click; key presses go to the key handler, which says whether it
// took them (an ignored key passes on to the parent).
//
// GUI thread only. A setter takes ownership of its widget and deletes the one
// it replaces; null empties the slot (an empty row takes no space).

#include <QWidget>

#include <array>
#include <functional>

#include "Lanternfly/MainWindow/Model/ShortcutKeys.h"

class QKeyEvent;
class QVBoxLayout;

namespace lanternfly::mainwindow {

enum class PreviewOverlay {
  cornerHandles,
  model3DLoadCard,
  trackingBadge,
  selfViewNote,
  fingerpaintHint,
  filmstrip,
  noCameraNote,
};
inline constexpr int previewOverlayCount = 7;

class MainViewWidget final : public QWidget {
  Q_OBJECT

public:
  static constexpr int minimumContentWidth = 480;
  static constexpr int maximumContentWidth = 1280;
  static constexpr int sideMargin = 22;
  static constexpr int filmstripBottomInset = 12;
  // The badge, note and hint sit 12 from the edges; their widgets carry 6 of
  // room for the shadow around the pill.
  static constexpr int hintInset = 6;

  explicit MainViewWidget(QWidget* parent = nullptr);
  ~MainViewWidget() override;

  void setPreview(QWidget* preview);
  void setControlStrip(QWidget* strip);
  void setInkRow(QWidget* row);
  // The ink row shows only while drawing or typing.
  void setInkRowVisible(bool visible);
  void setTopBar(QWidget* bar);
  void setPanels(QWidget* panels);
  void setKeyLegend(QWidget* legend);
  void setGuideButton(QWidget* button);
  void setOverlay(PreviewOverlay slot, QWidget* overlay);

  // Returns whether the key was taken; unset: every key passes on.
  using KeyHandler = std::function<bool(const ShortcutKeyPress&)>;
  void setKeyHandler(KeyHandler handler) { keyHandler_ = std::move(handler); }

  // The preview band, parent of the preview and its overlays.
  QWidget* previewArea() const { return previewArea_; }
  QWidget* preview() const { return preview_; }
  QWidget* overlay(PreviewOverlay slot) const { return overlays_[static_cast<int>(slot)]; }
  bool isInkRowShown() const;
  // The keyboard legend is folded into the guide button's tooltip.
  bool isLegendFolded() const { return legendFolded_; }

  // The content's width for a view width: within 480...1280.
  static int contentWidth(int viewWidth);
  static int previewHeight(int contentWidth);

  static ShortcutKeyPress translate(const QKeyEvent& event);

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  class Slot;
  class PreviewArea;
  void layoutContent();
  void layoutOverlays();
  // Folds or unfolds the column for the room below the preview.
  void arrangeColumn(int room);

  QWidget* previewArea_ = nullptr;
  QWidget* preview_ = nullptr;
  std::array<QWidget*, previewOverlayCount> overlays_{};
  QWidget* column_ = nullptr;
  Slot* strip_ = nullptr;
  Slot* inkRow_ = nullptr;
  Slot* topBar_ = nullptr;
  Slot* panels_ = nullptr;
  Slot* legend_ = nullptr;
  QWidget* guideButton_ = nullptr;
  QWidget* mainColumn_ = nullptr;
  QVBoxLayout* mainLayout_ = nullptr;
  bool legendFolded_ = false;
  bool inkRowVisible_ = false;
  KeyHandler keyHandler_;
};

} // namespace lanternfly::mainwindow
