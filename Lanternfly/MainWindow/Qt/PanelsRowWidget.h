#pragma once
// The row of panels under the preview. Its slot shows the On Deck panel
// while something is queued, else the Live panel while the live deck holds
// a source, else the empty state (the "Drop here" card that opens the file
// chooser and the column with "Share a window…"). A 3D-model card the
// window hands in sits at the row's trailing end while a model is
// installed. Everything is rebuilt from the deck and the on-deck source as
// they change.
//
// GUI thread only. The objects in PanelsEnvironment must outlive the row.

#include <QAbstractButton>
#include <QLabel>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "Lanternfly/MainWindow/Model/LoadFailureNotice.h"
#include "Lanternfly/MainWindow/Model/PanelsModel.h"
#include "platform/SerialQueue.h"
#include "platform/observation/Subscription.h"

class QFileDialog;
class QHBoxLayout;
class QPushButton;
class QToolButton;
class QStackedWidget;

namespace lanternfly {
class AppearanceDriver;
class BundleFlipOverrides;
class OnDeckSource;
class SlideDeck;
} // namespace lanternfly

namespace lanternfly::mainwindow {

class AnimatedValue;
class LiveDeckClearing;
class SlideView;

struct PanelsEnvironment {
  SlideDeck* deck = nullptr;
  OnDeckSource* onDeck = nullptr;
  AppearanceDriver* appearanceDriver = nullptr;
  BundleFlipOverrides* flipOverrides = nullptr;
  platform::MainExecutor* main = nullptr;
  // The window's go-live routine (the G key's).
  std::function<void()> goLive;
  // Asks the window to present the window picker.
  std::function<void()> pickWindow;
  // The window's record of whether the slide is shown.
  std::function<void(bool)> setSlideVisible;
};

// One line of text shortened in the middle to the width it gets.
class MiddleElidedLabel final : public QLabel {
  Q_OBJECT

public:
  explicit MiddleElidedLabel(QWidget* parent = nullptr);
  void setFullText(const QString& text);
  QString fullText() const { return full_; }
  QSize minimumSizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void elide();
  QString full_;
};

// A 168 x 94 thumbnail with its rounded border (accent while a drag hovers
// the window, eased out over 0.12 s) and a corner button.
class PanelThumbnail final : public QWidget {
  Q_OBJECT

public:
  explicit PanelThumbnail(QWidget* parent = nullptr);
  SlideView* view() const { return view_; }
  void setDropTargeted(bool targeted);
  bool isDropTargeted() const { return dropTargeted_; }
  // 0 resting ... 1 targeted, as drawn now.
  double dropTargetBlend() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  class Border;
  SlideView* view_ = nullptr;
  Border* border_ = nullptr;
  bool dropTargeted_ = false;
  AnimatedValue* targeting_ = nullptr;
};

// The dashed "Drop here" card; solid accent while a drag hovers the window
// (the dashes give way to the solid line over 0.12 s, ease-out).
class DropHereCard final : public QAbstractButton {
  Q_OBJECT

public:
  explicit DropHereCard(QWidget* parent = nullptr);
  void setDropTargeted(bool targeted);
  bool isDropTargeted() const { return dropTargeted_; }
  QSize sizeHint() const override { return {168, 94}; }
  double dropTargetBlend() const;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool dropTargeted_ = false;
  AnimatedValue* targeting_ = nullptr;
};

class PanelsRowWidget final : public QWidget {
  Q_OBJECT

public:
  explicit PanelsRowWidget(PanelsEnvironment environment, QWidget* parent = nullptr);
  ~PanelsRowWidget() override;

  // The window's drag state, for the borders.
  void setDropTargeted(bool targeted);
  // The 3D-model card (the row takes it) and whether it shows.
  void setModel3DCard(QWidget* card);
  void setModel3DInstalled(bool installed);

  // Re-reads the deck and the on-deck source.
  void refresh();
  PanelKind shownPanel() const { return shown_; }

  // The file chooser, shown without blocking; its choice is routed with the
  // modifiers held when it closes.
  void presentOpenPanel();
  void routeChosenFile(const std::filesystem::path& file, bool shiftHeld);
  // The Live panel's clear: fade out, then empty the live deck.
  void clearLive();
  LiveDeckClearing& clearing() { return *clearing_; }
  // The notice of files that could not be opened, shown under the panels.
  LoadFailureNotice& loadFailures() { return *loadFailures_; }

  // The parts the tests reach.
  QWidget* onDeckPanel() const { return onDeckPanel_; }
  QWidget* livePanel() const { return livePanel_; }
  QWidget* emptyPanel() const { return emptyPanel_; }

private:
  QWidget* buildOnDeckPanel();
  QWidget* buildLivePanel();
  QWidget* buildEmptyPanel();
  void refreshOnDeck();
  void refreshLive();
  void showLoadFailure(const std::optional<std::string>& text);

  const PanelsEnvironment env_;
  std::unique_ptr<LiveDeckClearing> clearing_;
  std::unique_ptr<LoadFailureNotice> loadFailures_;
  PanelKind shown_ = PanelKind::empty;
  QStackedWidget* slot_ = nullptr;
  QHBoxLayout* row_ = nullptr;
  QWidget* modelCardSpacer_ = nullptr;
  QWidget* modelCard_ = nullptr;
  bool model3DInstalled_ = false;

  QWidget* onDeckPanel_ = nullptr;
  PanelThumbnail* onDeckThumbnail_ = nullptr;
  MiddleElidedLabel* onDeckName_ = nullptr;

  QWidget* livePanel_ = nullptr;
  PanelThumbnail* liveThumbnail_ = nullptr;
  MiddleElidedLabel* liveName_ = nullptr;
  QLabel* liveStatus_ = nullptr;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QPushButton* windowButton_ = nullptr;

  QWidget* emptyPanel_ = nullptr;
  DropHereCard* dropCard_ = nullptr;
  QLabel* loadFailure_ = nullptr;

  QFileDialog* openPanel_ = nullptr;
  platform::Subscription deckSubscription_;
  platform::Subscription onDeckSubscription_;
  platform::Subscription flipSubscription_;
  platform::Subscription loadFailureSubscription_;
};

} // namespace lanternfly::mainwindow
