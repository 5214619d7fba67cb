// Drops synthesised offscreen: which files reach the router, Shift read at
// the drop, addresses that are not local files ignored, and image bytes
// written to a private file before they are routed.
#include <gtest/gtest.h>

#include <QDropEvent>
#include <QMimeData>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <random>
#include <thread>

#include "Lanternfly/MainWindow/Model/DropRouter.h"
#include "Lanternfly/MainWindow/Model/DroppedImageImport.h"
#include "Lanternfly/MainWindow/Qt/ContentDropHandler.h"
#include "Lanternfly/MainWindow/Qt/tests/MainWindowQtTestSupport.h"

using namespace lanternfly;
namespace fs = std::filesystem;

namespace {

// Each override appends one string, the route's name and the path, so a test can compare which
// routes ran and in what order. An alert keeps its message, a refusal keeps its path, and the
// second argument of both is dropped.
class RecordingRoutes final : public DropRoutes {
public:
  std::vector<std::string> calls;
  void loadOnDeckPDF(const fs::path& f) override { calls.push_back("onDeckPDF " + f.string()); }
  void loadLivePDF(const fs::path& f) override { calls.push_back("livePDF " + f.string()); }
  void loadOnDeckImage(const fs::path& f) override { calls.push_back("onDeckImage " + f.string()); }
  void loadLiveImage(const fs::path& f) override { calls.push_back("liveImage " + f.string()); }
  void requestModel3DLoad(const fs::path& f) override { calls.push_back("model3D " + f.string()); }
  void showAlert(const std::string& message, const std::string&) override { calls.push_back("alert " + message); }
  void refuse(const fs::path& f, const std::string&) override { calls.push_back("refused " + f.string()); }
};

class ContentDropHandlerTest : public ::testing::Test {
protected:
  void SetUp() override {
    lanternfly::testing::offscreenApp();
    std::random_device random;
    // Two random numbers keep concurrent runs apart, which matters because TearDown deletes this
    // whole directory.
    dir_ = fs::temp_directory_path() / ("lf-drop-qt-" + std::to_string(random()) + std::to_string(random()));
    import_ = std::make_unique<DroppedImageImport>(dir_, main_);
    view_ = std::make_unique<QWidget>();
    handler_ = new ContentDropHandler(view_.get(), router_, *import_);
    QObject::connect(handler_, &ContentDropHandler::dropHandled, [this](bool taken) { handled_.push_back(taken); });
  }
  void TearDown() override {
    // The view goes first: the handler was built on it and was also given the import, so the
    // import has to outlast it.
    view_.reset();
    import_.reset();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  // Sends an enter and a drop of `data` with `modifiers`; true when accepted.
  bool drop(QMimeData& data, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QDragEnterEvent enter(QPoint(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view_.get(), &enter);
    // Read between the two events because the drop itself ends the targeting; afterwards the
    // handler reports false again.
    targetedDuringDrag_ = handler_->isDropTargeted();
    QDropEvent event(QPointF(5, 5), Qt::CopyAction, &data, Qt::LeftButton, modifiers);
    QApplication::sendEvent(view_.get(), &event);
    return event.isAccepted();
  }
  void waitForAnswer() {
    // A missing answer ends the wait after 30 seconds and leaves handled_ empty, so the caller's
    // assertion fails instead of the test hanging.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (handled_.empty() && std::chrono::steady_clock::now() < deadline) {
      // Work queued for the main thread runs only here, on the test's own thread. The pause is
      // taken only when nothing was queued, giving work elsewhere time to post its answer.
      if (main_.runAll() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  fs::path dir_;
  platform::ManualExecutor main_;
  RecordingRoutes routes_;
  // Built from routes_, so it must stay declared after it.
  DropRouter router_{routes_};
  std::unique_ptr<DroppedImageImport> import_;
  std::unique_ptr<QWidget> view_;
  ContentDropHandler* handler_ = nullptr;
  std::vector<bool> handled_;
  bool targetedDuringDrag_ = false;
};

} // namespace

TEST_F(ContentDropHandlerTest, LocalFilesAreRoutedWithShiftAndOtherAddressesIgnored) {
  QMimeData files;
  // Of three addresses one is routed: the web address is skipped although it names a PDF, and
  // Deck.PDF wins over photo.png despite its upper-case extension. Shift makes the route livePDF.
  files.setUrls({QUrl("https://example.com/slides.pdf"), QUrl::fromLocalFile("/tmp/photo.png"),
                 QUrl::fromLocalFile("/tmp/Deck.PDF")});
  EXPECT_TRUE(drop(files, Qt::ShiftModifier));
  EXPECT_TRUE(targetedDuringDrag_);
  EXPECT_FALSE(handler_->isDropTargeted());
  EXPECT_EQ(routes_.calls, std::vector<std::string>{"livePDF /tmp/Deck.PDF"});

  routes_.calls.clear();
  QMimeData remote;
  remote.setUrls({QUrl("http://example.com/chair.usdz")});
  // With no local file and no image data, nothing is left to take, so the drop is not accepted.
  EXPECT_FALSE(drop(remote));
  EXPECT_TRUE(routes_.calls.empty());
}

TEST_F(ContentDropHandlerTest, ImageBytesBecomeAPrivateFileThatLandsOnDeck) {
  QMimeData data;
  // A page's image: its address is not a local file; its bytes are a JPEG.
  data.setUrls({QUrl("https://example.com/photo")});
  // Just the JPEG signature and 40 filler bytes, 44 in all. No picture could be decoded from this,
  // so the result can't depend on its pixels.
  data.setData("image/jpeg", QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(40, 'j'));
  EXPECT_TRUE(drop(data));
  waitForAnswer();
  ASSERT_EQ(handled_, std::vector<bool>{true});
  ASSERT_EQ(routes_.calls.size(), 1u);
  const std::string call = routes_.calls[0];
  // rfind with position 0 tests for a prefix, leaving the rest of the generated file name open.
  EXPECT_EQ(call.rfind("onDeckImage " + (dir_ / "lanternfly-drop-").string(), 0), 0u) << call;
  EXPECT_EQ(fs::path(call).extension(), ".jpg");
}
