#pragma once
// Puts the control strip, the ink row, the top bar, the panels row (with the
// 3D-model card), the keyboard legend, the guide button and the filmstrip
// into the main view's slots, and keeps them following the main view's
// state, the live deck, the on-deck source, the installer, the camera
// selection and the 3D-model load flow.
//
// GUI thread only. Everything in Inputs, and the view, must outlive this
// object; the widgets belong to the view.

#include <functional>
#include <memory>
#include <vector>

#include "platform/SerialQueue.h"
#include "platform/observation/Subscription.h"
#include "platform/settings/Settings.h"

namespace lanternfly {
class AppearanceDriver;
class BundleFlipOverrides;
class Model3DLoadFlow;
class CameraSelectionStore;
class CameraRouteMonitor;
class ExtensionInstaller;
class OnDeckSource;
class SlideDeck;
class SwapSession;
namespace sessions {
class DrawSession;
class FingerpaintSession;
class TypeSession;
} // namespace sessions
} // namespace lanternfly

namespace lanternfly::mainwindow {

class ControlStripWidget;
class InkPaletteModel;
class MainViewController;
class MainViewWidget;
class PanelsRowWidget;

class MainWindowViews final {
public:
  struct Inputs {
    MainViewController& controller;
    AppearanceDriver& appearanceDriver;
    platform::Settings& settings;
    platform::MainExecutor& main;
    SlideDeck* deck = nullptr;                     // none: no panels, no filmstrip
    OnDeckSource* onDeck = nullptr;                // none: no panels
    ExtensionInstaller* installer = nullptr;       // none: the pill stays "Not installed"
    CameraSelectionStore* cameraSelection = nullptr;
    SwapSession* swapSession = nullptr;
    sessions::DrawSession* drawSession = nullptr; // none: counts as all false
    sessions::TypeSession* typeSession = nullptr;
    sessions::FingerpaintSession* fingerpaintSession = nullptr;
    // none: no 3D-model card in the panels row
    std::shared_ptr<Model3DLoadFlow> model3DFlow;
    // none: the pill follows the installer alone
    CameraRouteMonitor* routes = nullptr;
  };

  MainWindowViews(Inputs inputs, MainViewWidget& view);
  ~MainWindowViews();
  MainWindowViews(const MainWindowViews&) = delete;
  MainWindowViews& operator=(const MainWindowViews&) = delete;

  // The panels row; none without a deck and an on-deck source.
  PanelsRowWidget* panels() const { return panels_; }

private:
  const Inputs in_;
  std::unique_ptr<InkPaletteModel> inkModel_;
  std::unique_ptr<BundleFlipOverrides> flipOverrides_;
  ControlStripWidget* strip_ = nullptr;
  PanelsRowWidget* panels_ = nullptr;
  std::vector<platform::Subscription> subscriptions_;
  // The sessions' change callbacks as they were before; put back at the end.
  std::function<void()> previousDrawChanged_;
  std::function<void()> previousTypeChanged_;
  std::function<void(const std::string&)> previousTypeRefused_;
  std::function<void()> previousFingerpaintChanged_;
};

} // namespace lanternfly::mainwindow
