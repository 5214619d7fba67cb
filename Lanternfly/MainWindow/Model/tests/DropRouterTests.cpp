// Which file of a drop is taken, where it goes, the refusal of 3D formats
// other than USD and the notice for other files.
#include <gtest/gtest.h>

#include "Lanternfly/MainWindow/Model/DropRouter.h"

using namespace lanternfly;

namespace {

// Stands in for the application side of a drop: each override logs its call instead of loading
// anything. The logs keep call order, so comparing a whole vector also catches an extra, missing
// or misordered call.
class RecordingRoutes final : public DropRoutes {
public:
  std::vector<std::string> calls; // "<route> <file name>"
  std::vector<std::pair<std::string, std::string>> alerts;

  void loadOnDeckPDF(const std::filesystem::path& f) override { record("onDeckPDF", f); }
  void loadLivePDF(const std::filesystem::path& f) override { record("livePDF", f); }
  void loadOnDeckImage(const std::filesystem::path& f) override { record("onDeckImage", f); }
  void loadLiveImage(const std::filesystem::path& f) override { record("liveImage", f); }
  void requestModel3DLoad(const std::filesystem::path& f) override { record("model3D", f); }
  void showAlert(const std::string& message, const std::string& informative) override {
    alerts.emplace_back(message, informative);
  }
  void refuse(const std::filesystem::path& f, const std::string& reason) override {
    refusals.push_back(f.filename().string() + ": " + reason);
  }
  // Kept apart from alerts, because a test must tell which of the two ways a file was turned away.
  std::vector<std::string> refusals;

private:
  // Drops the directory part, so "/d/slides.pdf" sent to the on-deck PDF route is logged as
  // "onDeckPDF slides.pdf".
  void record(const char* route, const std::filesystem::path& f) {
    calls.push_back(std::string(route) + " " + f.filename().string());
  }
};

} // namespace

// Kind beats position: photo.png comes first, yet slides.pdf is loaded. Within a kind the first
// file wins, so b.JPEG is taken before a.png, and model.usdz is left out because an image is there
// too. At most one route is called for a drop, and when no file is usable the return value is
// false.
TEST(DropRouter, OneFileOfADropIsTakenByKindThenOrder) {
  struct Case {
    std::vector<std::filesystem::path> files;
    bool shift;
    bool taken;
    std::vector<std::string> calls;
    // Defaults to empty, so rows for accepted drops can leave it out.
    std::vector<std::string> refusals = {};
  } cases[] = {
      {{"/d/photo.png", "/d/slides.pdf"}, false, true, {"onDeckPDF slides.pdf"}},
      {{"/d/photo.png", "/d/slides.pdf"}, true, true, {"livePDF slides.pdf"}},
      {{"/d/Deck.PDF"}, false, true, {"onDeckPDF Deck.PDF"}},
      {{"/d/model.usdz", "/d/b.JPEG", "/d/a.png"}, false, true, {"onDeckImage b.JPEG"}},
      {{"/d/a.webp"}, true, true, {"liveImage a.webp"}},
      {{"/d/model.obj", "/d/model.usdz"}, false, true, {"model3D model.usdz"}},
      {{"/d/model.usda"}, true, true, {"model3D model.usda"}}, // Shift changes nothing for a model
      {{"/d/notes.txt", "/d/a.docx"}, false, false, {}, {"notes.txt: " + std::string(DropRouter::unsupportedFileReason)}},
      {{"/d/README"}, false, false, {}, {"README: " + std::string(DropRouter::unsupportedFileReason)}},
      {{"/d/archive.tar.gz"}, false, false, {}, {"archive.tar.gz: " + std::string(DropRouter::unsupportedFileReason)}},
      {{}, false, false, {}},
  };
  for (const Case& c : cases) {
    RecordingRoutes routes;
    DropRouter router(routes);
    // front() on an empty vector is undefined, and the last row is an empty drop, hence the check
    // first.
    SCOPED_TRACE(c.files.empty() ? "empty drop" : c.files.front().string());
    EXPECT_EQ(router.handleDrop(c.files, c.shift), c.taken);
    EXPECT_EQ(routes.calls, c.calls);
    // Two unsupported files still give one refusal, naming the first: notes.txt, not a.docx.
    EXPECT_EQ(routes.refusals, c.refusals);
    EXPECT_TRUE(routes.alerts.empty());
  }
}

// The drop holds two other 3D formats around a text file. One alert comes out, for model.fbx as
// the first; other.glb gets none of its own and notes.txt gets no refusal.
TEST(DropRouter, AnotherThreeDFormatIsRefusedWithAnAlertNamingTheFile) {
  RecordingRoutes routes;
  DropRouter router(routes);
  EXPECT_FALSE(router.handleDrop({"/d/model.fbx", "/d/notes.txt", "/d/other.glb"}, false));
  EXPECT_TRUE(routes.calls.empty());
  // Must stop the test on a mismatch, as the next checks index alerts[0].
  ASSERT_EQ(routes.alerts.size(), 1u);
  EXPECT_TRUE(routes.refusals.empty()) << "the alert says it";
  EXPECT_EQ(routes.alerts[0].first, "Lanternfly only accepts USD files");
  EXPECT_EQ(routes.alerts[0].second,
            "model.fbx is in a 3D format Lanternfly doesn't currently support. Export your model to USD (.usdz, "
            ".usda, .usdc, or .usd) in your modeling tool and try again.");
}

// The dot in "/x.d/file" belongs to the directory, so it gives no extension; "archive.tar.gz"
// gives "gz", not "tar.gz".
TEST(DropRouter, ExtensionIsTheLastOneLowerCased) {
  EXPECT_EQ(DropRouter::lowerCasedExtension("/x/Deck.PDF"), "pdf");
  EXPECT_EQ(DropRouter::lowerCasedExtension("archive.tar.gz"), "gz");
  EXPECT_EQ(DropRouter::lowerCasedExtension("/x/README"), "");
  EXPECT_EQ(DropRouter::lowerCasedExtension("/x.d/file"), "");
}
