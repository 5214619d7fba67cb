// The lanternfly executable: checks for a display, builds the application
// model over the shared objects, shows the one window and, when the event
// loop ends (window closed, SIGTERM, SIGINT), tears everything down in order:
// the window, the frame pump and the shared objects in reverse, then the
// settings are written out.

#include <QApplication>
#include <QScreen>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Lanternfly/App/Model/AppAnalytics.h"
#include "Lanternfly/App/Model/AppServices.h"
#include "Lanternfly/App/Model/CommandLine.h"
#include "Lanternfly/App/Model/FramePumpAdapter.h"
#include "Lanternfly/App/Model/GpuProbe.h"
#include "Lanternfly/App/Model/LanternflyApp.h"
#include "Lanternfly/App/Model/InstallerAdapter.h"
#include "Lanternfly/App/Model/OnboardingAdapters.h"
#include "Lanternfly/App/Model/PresenterSessions.h"
#include "Lanternfly/App/Model/QuitDeadline.h"
#include "Lanternfly/App/Model/ShellCommands.h"
#include "Lanternfly/App/Model/SlidesAdapters.h"
#include "Lanternfly/App/Model/StandIns.h"
#include "Lanternfly/App/Model/UpdateCheckerAdapter.h"
#include "Lanternfly/App/Qt/ApplicationIcon.h"
#include "Lanternfly/App/Qt/DisplayReachability.h"
#include "Lanternfly/App/Qt/LinkOpener.h"
#include "Lanternfly/App/Qt/MainWindow.h"
#include "Lanternfly/App/Qt/QtMainExecutor.h"
#include "Lanternfly/App/Qt/Shell.h"
#include "Lanternfly/App/Qt/SignalQuit.h"
#include "Lanternfly/App/Qt/SingleInstance.h"
#include "Lanternfly/App/Qt/WindowChrome.h"
#include "Lanternfly/MainWindow/Qt/DarkPalette.h"
#include "Lanternfly/Onboarding/RelocationViewModel.h"
#include "Lanternfly/Sessions/PenCursor.h"
#include "Lanternfly/Onboarding/Widgets/DesktopInstallHandoff.h"
#include "Lanternfly/Onboarding/Widgets/RelocationView.h"
#include "analytics/CurlHttpSession.h"
#include "analytics/LanternflyAnalytics.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/capture/ScreenCaptureBackend.h"
#include "platform/ipc/IpcError.h"
#include "platform/process/AllocatorTuning.h"
#include "platform/settings/Settings.h"
#include "shared/Camera/CameraFeed.h"
#include "shared/Camera/CameraSelectionStore.h"
#include "shared/Tracking/FaceDetectFeed.h"
#include "shared/Tracking/HandPoseFeed.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/CameraRuntimeDirectory.h"

namespace lanternfly::app {
namespace {

// Often enough that what steady work churns does not pile up between two
// releases: with a model shown (rendered again at the room light's pace),
// releasing every 30 s leaves some 4 MB of freed heap resident on average.
// A release takes under a millisecond on the main thread (a few at most).
constexpr std::chrono::seconds releaseFreeMemoryInterval{5};

// The process's engines, and the stand-ins for those that do not exist yet.
// `location` receives the install-location probe when it is made.
AppFactories makeFactories(platform::MainExecutor& main, platform::Settings& settings, InstallHandoff& handoff,
                           std::shared_ptr<OnboardingInstallLocation>& location) {
  auto backend = CameraFeed::defaultBackend();
  AppFactories f;
  f.installLocation = [&main, &handoff, &location] {
    location = std::make_shared<OnboardingInstallLocation>(main, handoff);
    return location;
  };
  f.installer = [&main, &settings]() -> std::shared_ptr<ExtensionInstallerPort> {
    try {
      return std::make_shared<InstallerAdapter>(main, settings, LanternflyAnalytics::shared(),
                                                InstallRoots::forThisProcess().executable);
    } catch (const platform::IpcError& e) {
      platform::Log::get("studio.quillmere.Lanternfly", "App").error("no camera extension installer: {}", e.what());
      return std::make_shared<OpenGateInstaller>(e.what());
    }
  };
  f.gpuDevice = [] { return probeGpuDevice(); };
  f.slideDeck = [&main, &settings](GpuDevice&) {
    return std::make_shared<SlideDeckAdapter>(main, settings, LanternflyAnalytics::shared());
  };
  f.onDeckSource = [&main](GpuDevice&) { return std::make_shared<OnDeckSourceAdapter>(main); };
  f.framePump = [&main, &settings, backend](GpuDevice&, const std::shared_ptr<AppearanceDriver>& driver,
                                            const std::shared_ptr<CompositePreview>& preview) {
    FramePump::Environment environment;
    environment.appearanceDriver = driver;
    environment.compositePreview = preview;
    environment.main = &main;
    environment.cameraBackend = backend;
    environment.settings = &settings;
    environment.handPoseFeed = HandPoseFeed::withInstalledModels();
    environment.faceDetectFeed = FaceDetectFeed::withInstalledModels();
    return std::make_shared<FramePumpAdapter>(std::move(environment));
  };
  f.cameraSelection = [&main, &settings, backend](FramePumpPort& pump) {
    return CameraSelectionStore::create(pump.cameraFeed(), backend, settings, main);
  };
  f.sessions = [&main](FramePumpPort& pump) {
    return std::make_shared<PresenterSessions>(PresenterSessions::Environment{
        main, platform::Clock::system(), pump, &sessions::pushPenCursor, &sessions::popPenCursor});
  };
  f.cameraPermission = [&main, backend] { return std::make_shared<OnboardingCameraPermission>(*backend, main); };
  f.screenRecording = [&main, &settings] {
    // What window capture needs on this desktop is on the compatibility page.
    return std::make_shared<OnboardingScreenRecording>(platform::ScreenCaptureBackend::makeDefault(), settings, main,
                                                       [] { LinkOpener::open(std::string(ShellCommands::compatibilityPage)); });
  };
  f.mountedSiblings = [&main] { return std::make_shared<OnboardingMountedSiblings>(main); };
  f.updateChecker = [&main, &settings] {
    return std::make_shared<UpdateCheckerAdapter>(
        UpdateChecker::Environment{settings, main, CurlHttpSession::shared(), {}});
  };
  return f;
}

// $XDG_STATE_HOME/Lanternfly (~/.local/state/Lanternfly); empty when
// neither variable gives an absolute directory.
std::filesystem::path logDirectory() {
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  if (state != nullptr && *state == '/') {
    return std::filesystem::path(state) / "Lanternfly";
  }
  if (home != nullptr && *home == '/') {
    return std::filesystem::path(home) / ".local/state/Lanternfly";
  }
  return {};
}

int run(int argc, char** argv) {
  if (const auto answer = CommandLine::parse(argc, argv); answer.exitNow) {
    if (answer.status != 0) {
      std::fputs(answer.text.c_str(), stderr);
      return answer.status;
    }
    std::fputs(answer.text.c_str(), stdout);
    return std::fflush(stdout) == 0 ? 0 : 1;
  }
  // The full log goes to the file from the first line on; the terminal gets
  // warnings and errors.
  const std::filesystem::path logFolder = logDirectory();
  const bool logFileOpen = !logFolder.empty() && platform::Log::enableFileOutput(logFolder);
  platform::limitAllocatorArenas();
  platform::fixMmapThreshold();
  platform::fixTrimThreshold();
  if (const auto problem = DisplayReachability::problem()) {
    std::fprintf(stderr, "lanternfly: %s\n", problem->c_str());
    return 1;
  }
  // Made first and static, so that it still watches while everything else
  // is torn down, the singletons' destructors after this function returns
  // included (a quit once spent seconds there). The log it writes to when it
  // expires is made before it, so it goes after it.
  platform::Log::get("studio.quillmere.Lanternfly", "App");
  static QuitDeadline quitDeadline;
  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Lanternfly"));
  // One look for every window: the dark palette the main window is drawn
  // for, under a style that honours it whatever the desktop's theme.
  QApplication::setStyle(QStringLiteral("Fusion"));
  QApplication::setPalette(mainwindow::darkPalette());
  ApplicationIcon::apply(Relauncher::currentExecutable());
  const auto& log = platform::Log::get("studio.quillmere.Lanternfly", "App");
  if (!logFileOpen) {
    log.warning("no log file in {}", logFolder.empty() ? std::string("(no home folder)") : logFolder.string());
  }

  // One application per session: a second launch raises the first's window.
  std::unique_ptr<SingleInstance> instance;
  try {
    instance = std::make_unique<SingleInstance>(CameraRuntimeDirectory::ensure());
  } catch (const platform::IpcError& e) {
    log.error("no single-instance check: {}", e.what());
  }
  if (instance) {
    switch (instance->start()) {
    case SingleInstance::Outcome::first:
      break;
    case SingleInstance::Outcome::raisedOther:
      std::fprintf(stderr, "lanternfly: already running; its window was brought to the front\n");
      return 0;
    case SingleInstance::Outcome::otherNotAnswering:
      std::fprintf(stderr, "lanternfly: another Lanternfly holds this session but does not answer; "
                           "quit it (or end its process) and start again\n");
      return 1;
    }
  }

  QtMainExecutor main;
  SignalQuit signalQuit;
  platform::Settings& settings = platform::Settings::shared();
  AppNotifications notifications;
  AppAnalytics analytics(LanternflyAnalytics::shared());
  // The hand-off to the installed copy has just started it: it waits for
  // this process to end rather than raise this window.
  DesktopInstallHandoff handoff([&instance] {
    if (instance) {
      instance->setLeaving();
    }
    Shell::leaveEventLoop();
  });
  handoff.onLaunching = [&instance](bool launching) {
    if (instance) {
      instance->setLeaving(launching);
    }
  };
  std::shared_ptr<OnboardingInstallLocation> location;
  AppServices services(makeFactories(main, settings, handoff, location), settings, platform::Clock::system());
  LanternflyApp app(services, AppEnvironment{settings, main, platform::Clock::system(), analytics, notifications});
  // Launch, quit, relaunch, menus, the update sheet and the diagnostics report.
  Shell shell(Shell::Parts{app, services, settings, main, notifications,
                           [&handoff](const std::filesystem::path& file, DesktopOpener::Failed failed) {
                             handoff.revealItem(file, std::move(failed));
                           },
                           Relauncher::currentExecutable(), &quitDeadline,
                           [&instance] {
                             if (instance) {
                               instance->setLeaving();
                             }
                           }});
  shell.launch();
  // A signal quits as the Quit command does.
  signalQuit.setAction([&shell] { shell.requestQuit(); });

  int status = 0;
  {
    std::unique_ptr<RelocationViewModel> relocationModel;
    std::unique_ptr<QWidget> window;
    if (app.rootView() == LanternflyApp::Root::relocation) {
      relocationModel = std::make_unique<RelocationViewModel>(location->probe());
      window = std::make_unique<RelocationView>(*relocationModel);
      RelocationView::applyChromelessStyle(window.get());
      // Window lists and switchers name it as they name the main window.
      window->setWindowTitle(QStringLiteral("Lanternfly"));
      window->adjustSize();
      if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
      }
      // Nothing showed the folders of "Move it yourself": the view says
      // where they are.
      handoff.onShowFailed = [view = static_cast<RelocationView*>(window.get()), model = relocationModel.get()](
                                 const std::filesystem::path& folder, const std::string& reason) {
        view->showRevealFailure(model->revealFailureText(folder, reason));
      };
      log.info("relocation view shown: running from {}", location->locationPath());
    } else {
      MainWindowContent content;
      try {
        content = app.mainWindowContent();
      } catch (const GpuUnavailableError& e) {
        std::fprintf(stderr, "lanternfly: %s\n", e.what());
        app.shutdown();
        return 1;
      }
      auto mainWindow = std::make_unique<MainWindow>(app, content, settings, main);
      mainWindow->showNotices(shell.notices());
      window = std::move(mainWindow);
      shell.attach(window.get());
      app.contentAppeared();
    }
    window->show();
    if (instance) {
      instance->onRaise = [shown = window.get()] {
        shown->setWindowState((shown->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        shown->show();
        shown->raise();
        shown->activateWindow();
      };
    }
    app.rootAppeared();
    log.info("window shown");
    // What start-up and later loads (a slide, a deck, a model) freed goes
    // back to the system now and then instead of staying resident.
    QTimer releaseMemory;
    releaseMemory.callOnTimeout([] { platform::releaseFreeMemory(); });
    releaseMemory.start(releaseFreeMemoryInterval);
    status = QApplication::exec();
    shell.beginLeaving();
    if (instance) {
      instance->onRaise = nullptr;
    }
    signalQuit.setAction({});
    handoff.onShowFailed = nullptr;
    // The window goes first: it stops asking the preview mailbox for frames.
    if (auto* mainWindow = dynamic_cast<MainWindow*>(window.get())) {
      mainWindow->chrome().saveFrame();
    }
  }
  // The steps after the event loop, timed: the quit deadline bounds them as
  // a whole, and the log says where the time went.
  using std::chrono::steady_clock;
  const auto sinceMs = [](steady_clock::time_point from) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - from).count();
  };
  const auto teardownBegan = steady_clock::now();
  app.shutdown();
  const auto analyticsBegan = steady_clock::now();
  shell.finish();
  log.info("teardown: engines {} ms, analytics {} ms", std::chrono::duration_cast<std::chrono::milliseconds>(
                                                           analyticsBegan - teardownBegan).count(),
           sinceMs(analyticsBegan));
  settings.synchronize();
  log.info("quit");
  // The deadline stays armed through the destructors below and those of
  // the singletons at exit.
  return status;
}

} // namespace
} // namespace lanternfly::app

int main(int argc, char** argv) { return lanternfly::app::run(argc, argv); }
