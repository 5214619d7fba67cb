// lanternfly-vcam-v4l2 [--device=PATH] caps
// lanternfly-vcam-v4l2 [--device=PATH] format
// lanternfly-vcam-v4l2 [--device=PATH] read [--frames=N] [--expect=pattern|app] [--slow-ms=MS]
//
// Looks at the virtual camera the way a call application does: through the
// v4l2loopback device (found by its label unless --device names it).
//   caps    prints the capabilities an application sees: "caps CAPTURE",
//           "caps OUTPUT", "caps CAPTURE OUTPUT" or "caps none".
//   format  prints "format FOURCC WxH sizes=KIND interval=N/D parm=N/D card=LABEL" and
//           "colorimetry colorspace=N ycbcr_enc=N quantization=N xfer_func=N" (videodev2.h's values).
//   read    streams N frames (default 30) through mmap capture buffers and
//           prints a line a frame: "pattern row=R" (the test pattern's band
//           starts at row R) or "app seq=S" (an application frame's barcode),
//           with " torn" when the barcodes at the top and the bottom of an
//           application frame differ (the frame was overwritten while read).
//           --slow-ms makes it a slow reader: it reads the bottom barcode MS
//           milliseconds after the top one, as a reader that copies slowly.
//           With --expect the frames are checked and the exit status says
//           whether they were what was expected:
//             pattern  every frame is the pattern and its band moves: never
//                      the same row twice in a row, and turning back only
//                      near the top or the bottom, where the band turns (a
//                      turn anywhere else is a frame out of order). How far
//                      it moves between two frames is not checked: a reader
//                      that falls behind, as on an emulated machine, skips
//                      frames.
//             app      after the pattern frames that were under way, only
//                      application frames, their numbers never going back.
// Exit status: 0 done (and as expected), 1 not as expected, 2 usage, 3 the
// device could not be opened or read.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameBarcode.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/FrameChannel.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/V4l2LoopbackProbe.h"

namespace {

using namespace lanternfly;

constexpr int exitUnexpected = 1;
constexpr int exitUsage = 2;
constexpr int exitDevice = 3;

// The second barcode the feeder draws, near the bottom of the frame.
constexpr long bottomBarcodeRow = FrameChannel::frameHeight - 64;

int xioctl(int fd, unsigned long request, void* arg) {
  int r;
  do {
    r = ::ioctl(fd, request, arg);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? errno : 0;
}

std::string fourcc(uint32_t f) {
  std::string s;
  for (int i = 0; i < 4; ++i) {
    s += static_cast<char>((f >> (8 * i)) & 0xFF);
  }
  return s;
}

int failDevice(const char* what) {
  std::fprintf(stderr, "lanternfly-vcam-v4l2: %s: %s\n", what, std::strerror(errno));
  return exitDevice;
}

int showCaps(int fd) {
  v4l2_capability cap{};
  if (int e = xioctl(fd, VIDIOC_QUERYCAP, &cap)) {
    errno = e;
    return failDevice("VIDIOC_QUERYCAP");
  }
  uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
  std::string line = "caps";
  if (caps & V4L2_CAP_VIDEO_CAPTURE) {
    line += " CAPTURE";
  }
  if (caps & V4L2_CAP_VIDEO_OUTPUT) {
    line += " OUTPUT";
  }
  if (!(caps & (V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_VIDEO_OUTPUT))) {
    line += " none";
  }
  std::printf("%s\n", line.c_str());
  return 0;
}

int showFormat(int fd) {
  v4l2_capability cap{};
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = xioctl(fd, VIDIOC_QUERYCAP, &cap)) {
    errno = e;
    return failDevice("VIDIOC_QUERYCAP");
  }
  if (int e = xioctl(fd, VIDIOC_G_FMT, &fmt)) {
    errno = e;
    return failDevice("VIDIOC_G_FMT");
  }
  // What an application enumerates before it picks a mode.
  v4l2_frmsizeenum size{};
  size.pixel_format = fmt.fmt.pix.pixelformat;
  std::string sizes = "none";
  if (xioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) == 0) {
    sizes = size.type == V4L2_FRMSIZE_TYPE_DISCRETE
                ? "discrete:" + std::to_string(size.discrete.width) + "x" + std::to_string(size.discrete.height)
                : std::string(size.type == V4L2_FRMSIZE_TYPE_STEPWISE ? "stepwise" : "continuous");
  }
  v4l2_frmivalenum ival{};
  ival.pixel_format = fmt.fmt.pix.pixelformat;
  ival.width = fmt.fmt.pix.width;
  ival.height = fmt.fmt.pix.height;
  std::string interval = "none";
  if (xioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &ival) == 0) {
    interval = ival.type == V4L2_FRMIVAL_TYPE_DISCRETE
                   ? std::to_string(ival.discrete.numerator) + "/" + std::to_string(ival.discrete.denominator)
                   : std::string("not-discrete");
  }
  v4l2_streamparm parm{};
  parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  std::string perFrame = "none";
  if (xioctl(fd, VIDIOC_G_PARM, &parm) == 0) {
    perFrame = std::to_string(parm.parm.capture.timeperframe.numerator) + "/" +
               std::to_string(parm.parm.capture.timeperframe.denominator);
  }
  std::printf("format %s %ux%u sizes=%s interval=%s parm=%s card=%s\n", fourcc(fmt.fmt.pix.pixelformat).c_str(),
              fmt.fmt.pix.width, fmt.fmt.pix.height, sizes.c_str(), interval.c_str(), perFrame.c_str(),
              reinterpret_cast<const char*>(cap.card));
  std::printf("colorimetry colorspace=%u ycbcr_enc=%u quantization=%u xfer_func=%u\n", fmt.fmt.pix.colorspace,
              fmt.fmt.pix.ycbcr_enc, fmt.fmt.pix.quantization, fmt.fmt.pix.xfer_func);
  return 0;
}

// The first row whose left and right ends are bright: where the pattern's
// band starts. Nothing for a frame without one.
std::optional<uint32_t> bandRow(const uint8_t* yuyv, size_t stride, uint32_t width, uint32_t height) {
  for (uint32_t y = 0; y < height; ++y) {
    const uint8_t* row = yuyv + y * stride;
    if (row[0] >= 128 && row[2 * (width - 1)] >= 128) {
      return y;
    }
  }
  return std::nullopt;
}

struct Mapped {
  void* data = MAP_FAILED;
  size_t length = 0;
};

class Expectation {
public:
  Expectation(std::string kind, uint32_t height) : kind_(std::move(kind)), height_(height) {}

  void pattern(uint32_t row) {
    if (kind_ == "app") {
      if (appSeen_) {
        fail("a pattern frame after application frames");
      }
      return;
    }
    if (lastRow_) {
      int step = static_cast<int>(row) - static_cast<int>(*lastRow_);
      if (step == 0) {
        fail("the band stayed on row " + std::to_string(row));
      }
      if (lastStep_ != 0 && (step > 0) != (lastStep_ > 0) && !nearATurn(*lastRow_) && !nearATurn(row)) {
        fail("the band turned back at row " + std::to_string(*lastRow_));
      }
      lastStep_ = step;
    }
    lastRow_ = row;
  }

  void app(uint16_t seq) {
    if (kind_ == "pattern") {
      fail("an application frame where the pattern was expected");
      return;
    }
    if (lastSeq_ && seq < *lastSeq_) {
      fail("application frame " + std::to_string(seq) + " after " + std::to_string(*lastSeq_));
    }
    appSeen_ = true;
    lastSeq_ = seq;
  }

  void other() { fail("a frame that is neither the pattern nor an application frame"); }

  // True when everything seen was as expected.
  bool finish() {
    if (kind_ == "app" && !appSeen_) {
      fail("no application frame");
    }
    return failures_ == 0;
  }

private:
  // The band turns at row 0 and at the last row it fits; between two frames
  // read it can have gone past a turn by as many rows as frames were skipped,
  // allowed here up to three seconds of them.
  bool nearATurn(uint32_t row) const {
    constexpr uint32_t skippedRows = 90;
    return row <= skippedRows || row + skippedRows >= height_;
  }

  void fail(const std::string& why) {
    if (failures_++ < 5) {
      std::fprintf(stderr, "lanternfly-vcam-v4l2: not as expected: %s\n", why.c_str());
    }
  }

  std::string kind_;
  std::optional<uint32_t> lastRow_;
  std::optional<uint16_t> lastSeq_;
  bool appSeen_ = false;
  uint32_t height_;
  int lastStep_ = 0;
  int failures_ = 0;
};

int readFrames(int fd, long frames, const std::string& expect, long slowMs) {
  v4l2_format fmt{};
  fmt.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = xioctl(fd, VIDIOC_G_FMT, &fmt)) {
    errno = e;
    return failDevice("VIDIOC_G_FMT");
  }
  if (fmt.fmt.pix.pixelformat != V4L2_PIX_FMT_YUYV || fmt.fmt.pix.width != FrameChannel::frameWidth ||
      fmt.fmt.pix.height != FrameChannel::frameHeight) {
    std::fprintf(stderr, "lanternfly-vcam-v4l2: the device offers %s %ux%u, not YUYV %ldx%ld\n",
                 fourcc(fmt.fmt.pix.pixelformat).c_str(), fmt.fmt.pix.width, fmt.fmt.pix.height,
                 FrameChannel::frameWidth, FrameChannel::frameHeight);
    return exitUnexpected;
  }
  const size_t stride = fmt.fmt.pix.bytesperline;
  // Four buffers, as browsers ask for.
  v4l2_requestbuffers req{};
  req.count = 4;
  req.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  req.memory = V4L2_MEMORY_MMAP;
  if (int e = xioctl(fd, VIDIOC_REQBUFS, &req); e || req.count == 0) {
    errno = e ? e : ENOMEM;
    return failDevice("VIDIOC_REQBUFS");
  }
  std::vector<Mapped> maps(req.count);
  int status = 0;
  auto unmapAll = [&] {
    for (Mapped& m : maps) {
      if (m.data != MAP_FAILED) {
        ::munmap(m.data, m.length);
      }
    }
  };
  for (uint32_t i = 0; i < req.count; ++i) {
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    buf.index = i;
    if (int e = xioctl(fd, VIDIOC_QUERYBUF, &buf)) {
      errno = e;
      unmapAll();
      return failDevice("VIDIOC_QUERYBUF");
    }
    maps[i].length = buf.length;
    maps[i].data = ::mmap(nullptr, buf.length, PROT_READ | PROT_WRITE, MAP_SHARED, fd, buf.m.offset);
    if (maps[i].data == MAP_FAILED || xioctl(fd, VIDIOC_QBUF, &buf) != 0) {
      unmapAll();
      return failDevice("mmap or VIDIOC_QBUF");
    }
  }
  int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (int e = xioctl(fd, VIDIOC_STREAMON, &type)) {
    errno = e;
    unmapAll();
    return failDevice("VIDIOC_STREAMON");
  }
  Expectation expectation(expect, fmt.fmt.pix.height);
  long torn = 0;
  long appFrames = 0;
  for (long n = 0; n < frames; ++n) {
    // Readers of real call applications give up after a few silent seconds;
    // this one allows for an emulated machine.
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 20000) <= 0) {
      std::fprintf(stderr, "lanternfly-vcam-v4l2: no frame within 20 s (frame %ld)\n", n);
      status = exitDevice;
      break;
    }
    v4l2_buffer buf{};
    buf.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buf.memory = V4L2_MEMORY_MMAP;
    if (int e = xioctl(fd, VIDIOC_DQBUF, &buf); e || buf.index >= maps.size()) {
      errno = e ? e : EINVAL;
      status = failDevice("VIDIOC_DQBUF");
      break;
    }
    const auto* yuyv = static_cast<const uint8_t*>(maps[buf.index].data);
    if (auto top = FrameBarcode::decodeYuyv(yuyv, stride)) {
      if (slowMs > 0) {
        ::usleep(static_cast<useconds_t>(slowMs * 1000));
      }
      auto bottom = FrameBarcode::decodeYuyv(yuyv + bottomBarcodeRow * stride, stride);
      bool isTorn = !bottom || !(*bottom == *top);
      torn += isTorn;
      ++appFrames;
      std::printf("app seq=%u%s\n", top->seq, isTorn ? " torn" : "");
      expectation.app(top->seq);
    } else if (auto row = bandRow(yuyv, stride, fmt.fmt.pix.width, fmt.fmt.pix.height)) {
      std::printf("pattern row=%u\n", *row);
      expectation.pattern(*row);
    } else {
      std::printf("unknown\n");
      expectation.other();
    }
    if (int e = xioctl(fd, VIDIOC_QBUF, &buf)) {
      errno = e;
      status = failDevice("VIDIOC_QBUF");
      break;
    }
  }
  xioctl(fd, VIDIOC_STREAMOFF, &type);
  unmapAll();
  if (appFrames > 0) {
    std::printf("torn %ld of %ld application frames\n", torn, appFrames);
  }
  std::fflush(stdout);
  if (status == 0 && !expect.empty() && !expectation.finish()) {
    status = exitUnexpected;
  }
  return status;
}

int usage() {
  std::fprintf(stderr, "usage: lanternfly-vcam-v4l2 [--device=PATH] caps|format|read [--frames=N] "
                       "[--expect=pattern|app] [--slow-ms=MS]\n");
  return exitUsage;
}

} // namespace

int main(int argc, char** argv) {
  std::string device;
  std::string command;
  std::string expect;
  long frames = 30;
  long slowMs = 0;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.starts_with("--device=")) {
      device = arg.substr(9);
    } else if (arg.starts_with("--frames=")) {
      frames = std::strtol(std::string(arg.substr(9)).c_str(), nullptr, 10);
    } else if (arg.starts_with("--slow-ms=")) {
      slowMs = std::strtol(std::string(arg.substr(10)).c_str(), nullptr, 10);
    } else if (arg.starts_with("--expect=")) {
      expect = arg.substr(9);
      if (expect != "pattern" && expect != "app") {
        return usage();
      }
    } else if (command.empty() && (arg == "caps" || arg == "format" || arg == "read")) {
      command = arg;
    } else {
      return usage();
    }
  }
  if (command.empty() || frames <= 0) {
    return usage();
  }
  if (device.empty()) {
    auto found = V4l2LoopbackProbe::find();
    if (!found.node) {
      std::fprintf(stderr, "lanternfly-vcam-v4l2: %s\n", found.reason.c_str());
      return exitDevice;
    }
    device = found.node->string();
  }
  // As call applications open it: read-write, not blocking.
  int fd = ::open(device.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return failDevice(device.c_str());
  }
  int status = command == "caps" ? showCaps(fd) : command == "format" ? showFormat(fd) : readFrames(fd, frames, expect, slowMs);
  ::close(fd);
  return status;
}
