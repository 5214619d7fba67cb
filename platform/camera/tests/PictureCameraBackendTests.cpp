/*
 * Exercises a camera backend that serves still pictures from files instead of a device. The
 * fixture gives each test its own temporary directory, where write places the JPEGs that the
 * backend is then built from. One test takes a frame through the whole stream sequence of open,
 * setFormat, start and stop and probes its pixels. The other checks that a backend without usable
 * pictures reports one reason consistently.
 */
#include "platform/camera/PictureCameraBackend.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/camera/tests/TestFrames.h"

using namespace lanternfly::platform;
using namespace lanternfly::platform::testing;

namespace {

namespace fs = std::filesystem;

class PictureCameraBackendTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp overwrites the six X characters in place, so the template must be a writable string;
    // afterwards it holds the real directory name.
    std::string templ = (fs::temp_directory_path() / "picture-camera-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path write(const std::string& name, const std::vector<uint8_t>& bytes) {
    // The stream is a temporary that closes at the end of this statement, so the bytes are flushed
    // before a backend opens the returned path.
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                       static_cast<std::streamsize>(bytes.size()));
    return dir_ / name;
  }

  fs::path dir_;
};

// The first frame a stream of `backend` delivers at `width` x `height`.
PixelBufferRef firstFrame(PictureCameraBackend& backend, int width, int height) {
  std::string error;
  auto stream = backend.open(PictureCameraBackend::device(), error);
  EXPECT_NE(stream, nullptr) << error;
  // EXPECT_NE records the failure but carries on, so the null stream has to be caught here before
  // it is used.
  if (!stream) return nullptr;
  EXPECT_EQ(stream->setFormat({pixelFormatBGRA, width, height, {}}, FrameDuration{1, 60}), "");
  CollectingReceiver receiver;
  EXPECT_EQ(stream->start(receiver), "");
  EXPECT_TRUE(receiver.waitFor(1));
  // The stream holds a reference to the local receiver, which is destroyed first on return, so
  // delivery has to end here.
  stream->stop();
  auto frames = receiver.frames();
  return frames.empty() ? nullptr : frames.front().first;
}

// A 4:3 picture in a 16:9 frame keeps its shape: black bars left and right,
// its quadrants (blue, green / red, white) where they belong.
TEST_F(PictureCameraBackendTest, APictureIsFittedIntoTheFrameBetweenBlackBars) {
  // Scaling 320 x 240 by 3 fills the height of 720 and gives a width of 960; the remaining 320
  // columns split into two bars of 160.
  PictureCameraBackend backend({write("q.jpg", encodeJpeg(quadrants(320, 240), 320, 240))});
  ASSERT_EQ(backend.error(), "");
  ASSERT_EQ(backend.devices().size(), 1u);
  PixelBufferRef frame = firstFrame(backend, 1280, 720);
  ASSERT_NE(frame, nullptr);
  // The picture is 960 x 720, from x = 160 to 1120.
  struct Probe {
    int x, y;
    uint8_t b, g, r;
  };
  // The first two probes lie in the bars. The others are quadrant centres: the picture's middle is
  // x = 640, and 240 to either side gives 400 and 880.
  for (const Probe& p : {Probe{60, 360, 0, 0, 0}, Probe{1220, 360, 0, 0, 0}, Probe{400, 180, 255, 0, 0},
                         Probe{880, 180, 0, 255, 0}, Probe{400, 540, 0, 0, 255}, Probe{880, 540, 255, 255, 255}}) {
    const uint8_t* px = frame->row(p.y) + 4 * p.x;
    EXPECT_NEAR(px[0], p.b, 12) << "at " << p.x << "," << p.y;
    EXPECT_NEAR(px[1], p.g, 12) << "at " << p.x << "," << p.y;
    EXPECT_NEAR(px[2], p.r, 12) << "at " << p.x << "," << p.y;
    EXPECT_EQ(px[3], 255);
  }
}

// A camera without its picture is no camera: nothing listed, nothing opened,
// and the reason names the file.
TEST_F(PictureCameraBackendTest, AMissingOrUndecodablePictureListsNoDeviceAndSaysWhy) {
  const fs::path notJpeg = write("notes.jpg", {'h', 'e', 'l', 'l', 'o'});
  const fs::path good = write("good.jpg", encodeJpeg(quadrants(32, 32), 32, 32));
  // The second list puts a good picture before the bad one, so a single undecodable file must
  // empty the whole camera. The failing file is last in both non-empty lists, which is why the
  // check below looks for files.back().
  for (const auto& files : {std::vector<fs::path>{dir_ / "absent.jpg"}, std::vector<fs::path>{good, notJpeg},
                            std::vector<fs::path>{}}) {
    PictureCameraBackend backend(files);
    EXPECT_NE(backend.error(), "");
    // An empty list must still give a reason, but there is no file name to look for in it.
    if (!files.empty()) {
      EXPECT_NE(backend.error().find(files.back().filename().string()), std::string::npos) << backend.error();
    }
    EXPECT_TRUE(backend.devices().empty());
    std::string error;
    EXPECT_EQ(backend.open(PictureCameraBackend::device(), error), nullptr);
    EXPECT_EQ(error, backend.error());
  }
}

} // namespace
