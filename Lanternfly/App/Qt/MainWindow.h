#pragma once
// The one main window: the main view (live preview, rows and columns below
// it) under the shell's menu bar, and the dimming laid over everything while
// the setup sheet is up. The widgets only draw what the application model and its objects
// hold.
//
// GUI thread only.

#include <QWidget>

#include <memory>
#include <vector>

#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/MainWindow/Model/MainViewEngines.h"
#include "platform/observation/Subscription.h"

namespace lanternfly {
class BundleFlipOverrides;
class ContentDropHandler;
class DimmingOverlay;
class ContentDropRoutes;
class DropRouter;
class DroppedImageImport;
class Model3DLoadFlow;
class Model3DPumpAdapter;
class Model3DSourceLoader;
class TelemetryPoll;
class WindowPickerHandOff;
class WindowPickerPresenter;
namespace platform {
class ScreenCaptureBackend;
}
} // namespace lanternfly

class QLabel;
class QVariantAnimation;

namespace lanternfly {
class SwapSession;
}

namespace lanternfly::mainwindow {
class ChangeReactor;
class PreviewExposure;
class MainViewBinding;
class MainViewPreviewLink;
class PreviewHints;
class MainViewController;
class MainViewWidget;
class MainViewPump;
class MainViewDeck;
class MainViewOnDeck;
class MainWindowViews;
} // namespace lanternfly::mainwindow

namespace lanternfly::preview {
class LivePreviewWidget;
class PreviewDrawTarget;
} // namespace lanternfly::preview

namespace lanternfly::app {

class WindowNotices;

class WindowChrome;

class MainWindow final : public QWidget {
public:
  // Everything handed in must outlive the window.
  MainWindow(LanternflyApp& app, const MainWindowContent& content, platform::Settings& settings,
             platform::MainExecutor& main);
  ~MainWindow() override;

  WindowChrome& chrome() { return *chrome_; }
  // Shows `notices` (which must outlive the window) over the preview.
  void showNotices(WindowNotices& notices);
  mainwindow::MainViewController& controller() { return *controller_; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void changeEvent(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

private:
  void setDimmed(bool dimmed);
  // Tells the preview's maker whether the window can be seen now.
  void updatePreviewExposure();

  LanternflyApp& app_;
  const MainWindowContent content_;
  mainwindow::MainViewWidget* view_ = nullptr;
  preview::LivePreviewWidget* preview_ = nullptr;
  // The draw session as the preview's ink target (the preview holds it weakly).
  std::shared_ptr<preview::PreviewDrawTarget> previewDrawTarget_;
  DimmingOverlay* dimming_ = nullptr;
  QVariantAnimation* dimmingFade_ = nullptr;
  WindowChrome* chrome_ = nullptr;
  platform::Subscription setupSheetSubscription_;
  // The 3D model: its loads, its card and the keys and orbit that drive it
  // all go through the one load flow (with a pump only). It outlives the
  // views and the controller that use it.
  std::unique_ptr<Model3DSourceLoader> modelLoader_;
  std::unique_ptr<Model3DPumpAdapter> modelPump_;
  std::shared_ptr<Model3DLoadFlow> modelFlow_;
  std::unique_ptr<mainwindow::MainViewPump> pumpForView_;
  std::unique_ptr<mainwindow::MainViewDeck> deckForView_;
  std::unique_ptr<mainwindow::MainViewOnDeck> onDeckForView_;
  std::unique_ptr<SwapSession> swapSession_;
  std::unique_ptr<mainwindow::MainViewController> controller_;
  // The warm-up badge's flag, read from the pump four times a second while shown.
  std::unique_ptr<TelemetryPoll> telemetryPoll_;
  // No preview frames while the window is hidden, minimised or covered.
  std::unique_ptr<mainwindow::PreviewExposure> previewExposure_;
  bool watchingExposure_ = false; // the native window's expose events
  platform::Subscription prewarmingSubscription_;
  platform::Subscription withoutCameraSubscription_;
  mainwindow::MainViewBinding* binding_ = nullptr;
  // The preview's inputs and its orbit drags, on the main view and the flow.
  std::unique_ptr<mainwindow::MainViewPreviewLink> previewLink_;
  // The main view's ink colour and pointing hint reach the presenter's sessions.
  class SessionsForMainView final : public mainwindow::MainViewSessions {
  public:
    explicit SessionsForMainView(PresenterSessionsPort* sessions) : sessions_(sessions) {}
    void setInkColor(const InkColor& color) override {
      if (sessions_) {
        sessions_->setInkColor(color);
      }
    }
    void setOnPointingHint(std::function<void()> callback) override {
      if (sessions_) {
        sessions_->setOnPointingHint(std::move(callback));
      }
    }

  private:
    PresenterSessionsPort* const sessions_;
  };
  SessionsForMainView sessionsForView_;
  std::unique_ptr<mainwindow::PreviewHints> hints_;
  std::unique_ptr<mainwindow::ChangeReactor> reactor_;
  // The views in the main view's slots; they follow the controller, so they go first.
  std::unique_ptr<mainwindow::MainWindowViews> views_;
  std::vector<platform::Subscription> notificationSubscriptions_;
  // The window picker, raised by the panels row's capture button; a pick
  // goes on deck as a live capture.
  std::shared_ptr<platform::ScreenCaptureBackend> captureBackend_;
  std::unique_ptr<BundleFlipOverrides> flipOverrides_;
  std::unique_ptr<WindowPickerHandOff> pickerHandOff_;
  std::unique_ptr<WindowPickerPresenter> pickerPresenter_;
  platform::Subscription pickingSubscription_;
  platform::Subscription pickerClosedSubscription_;
  // Content dropped on the window: PDFs and images on deck, USD models
  // through the 3D-model load flow and its card over the preview.
  std::unique_ptr<DroppedImageImport> dropImport_;
  std::unique_ptr<ContentDropRoutes> dropRoutes_;
  std::unique_ptr<DropRouter> dropRouter_;
  ContentDropHandler* dropHandler_ = nullptr;
};

} // namespace lanternfly::app
