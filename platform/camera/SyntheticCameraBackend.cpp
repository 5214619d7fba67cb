#include "platform/camera/SyntheticCameraBackend.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "platform/PixelBufferPool.h"

namespace lanternfly::platform {

namespace {

constexpr int counterBits = 32;
constexpr int blockSize = 16; // pixels per counter bit, square

void drawCounter(PixelBuffer& frame, int64_t number) {
  for (int bit = 0; bit < counterBits && (bit + 1) * blockSize <= frame.width(); ++bit) {
    uint8_t v = (number >> bit) & 1 ? 255 : 0;
    for (int y = 0; y < blockSize; ++y) {
      uint8_t* p = frame.row(y) + 4 * bit * blockSize;
      for (int x = 0; x < blockSize; ++x, p += 4) {
        p[0] = p[1] = p[2] = v;
        p[3] = 255;
      }
    }
  }
}

// The stripes of one row, for a frame `width` pixels wide.
std::vector<uint8_t> stripeRow(int width) {
  static constexpr uint8_t stripes[8][3] = {{235, 235, 235}, {16, 235, 235}, {235, 235, 16}, {16, 235, 16},
                                            {235, 16, 235},  {16, 16, 235},  {235, 16, 16},  {16, 16, 16}};
  std::vector<uint8_t> row(4 * static_cast<size_t>(width));
  for (int x = 0; x < width; ++x) {
    const uint8_t* c = stripes[(x * 8) / width];
    std::copy_n(c, 3, row.data() + 4 * x);
    row[4 * static_cast<size_t>(x) + 3] = 255;
  }
  return row;
}

// Every row is the prepared stripe row with the bar painted over it: the
// stream costs about a copy of the frame, less than a real camera's
// conversion, so it does not weigh on what is measured with it.
void drawPicture(PixelBuffer& frame, int64_t number, const std::vector<uint8_t>& stripes) {
  const int w = frame.width();
  const int barX = static_cast<int>((number * 8) % w);
  const int barEnd = std::min(w, barX + std::max(4, w / 64));
  for (int y = blockSize; y < frame.height(); ++y) {
    uint8_t* p = frame.row(y);
    std::memcpy(p, stripes.data(), stripes.size());
    std::fill(p + 4 * barX, p + 4 * barEnd, uint8_t{255});
  }
  drawCounter(frame, number);
}

class SyntheticCameraStream final : public CameraStream {
public:
  SyntheticCameraStream(const Clock& clock, CameraDevice device) : clock_(clock), device_(std::move(device)) {}
  ~SyntheticCameraStream() override { stop(); }

  const CameraDevice& device() const override { return device_; }

  std::string setFormat(const CameraFormat& format, std::optional<FrameDuration> duration) override {
    if (thread_.joinable()) {
      return "the device is streaming";
    }
    bool offered = false;
    for (const CameraFormat& f : device_.formats) {
      offered = offered || (f.width == format.width && f.height == format.height && f.pixelFormat == format.pixelFormat);
    }
    if (!offered) {
      return "format not offered";
    }
    format_ = format;
    if (duration && duration->value > 0 && duration->timescale > 0) {
      interval_ = std::chrono::nanoseconds(duration->value * 1'000'000'000 / duration->timescale);
    }
    return {};
  }

  std::optional<CameraFormat> format() const override { return format_; }

  std::string start(FrameReceiver& receiver) override {
    if (!format_) {
      return "no format set";
    }
    if (!thread_.joinable()) {
      pool_ = std::make_unique<PixelBufferPool>(format_->width, format_->height, 4);
      stripes_ = stripeRow(format_->width);
      stopping_ = false;
      thread_ = std::thread([this, &receiver] { run(receiver); });
    }
    return {};
  }

  void stop() override {
    if (thread_.joinable()) {
      stopping_ = true;
      thread_.join();
    }
  }

  CameraStreamStats stats() const override { return {delivered_.load(), discarded_.load(), noBuffer_.load(), 0}; }

private:
  void run(FrameReceiver& receiver) {
    auto next = std::chrono::steady_clock::now();
    while (!stopping_) {
      if (!receiver.isReady()) {
        ++discarded_;
      } else if (PixelBufferRef frame = pool_->acquire()) {
        drawPicture(*frame, frameNumber_, stripes_);
        ++delivered_;
        receiver.receive(std::move(frame), clock_.nowNanoseconds());
      } else {
        ++noBuffer_;
      }
      ++frameNumber_;
      next += interval_;
      std::this_thread::sleep_until(next);
    }
  }

  const Clock& clock_;
  const CameraDevice device_;
  std::optional<CameraFormat> format_;
  std::chrono::nanoseconds interval_{1'000'000'000 / 30};
  std::unique_ptr<PixelBufferPool> pool_;
  std::vector<uint8_t> stripes_; // one row of the picture without the bar
  std::thread thread_;
  std::atomic<bool> stopping_{false};
  int64_t frameNumber_ = 0;
  std::atomic<uint64_t> delivered_{0}, discarded_{0}, noBuffer_{0};
};

} // namespace

SyntheticCameraBackend::SyntheticCameraBackend(const Clock& clock) : clock_(clock) {}

const CameraDevice& SyntheticCameraBackend::device() {
  static const CameraDevice device = [] {
    CameraDevice d;
    d.uniqueID = "synthetic:0";
    d.localizedName = "Synthetic Camera";
    d.manufacturer = "Lanternfly";
    d.modelID = "Synthetic Camera";
    d.deviceType = CameraDeviceType::builtInWideAngleCamera;
    d.transportType = CameraTransport::builtIn;
    for (auto [w, h] : {std::pair{1920, 1080}, {1280, 720}, {640, 480}}) {
      d.formats.push_back({pixelFormatBGRA, w, h, {{1, 60}}});
    }
    return d;
  }();
  return device;
}

std::unique_ptr<CameraStream> SyntheticCameraBackend::open(const CameraDevice& device, std::string& error) {
  if (device.uniqueID != SyntheticCameraBackend::device().uniqueID) {
    error = "no such synthetic device";
    return nullptr;
  }
  return std::make_unique<SyntheticCameraStream>(clock_, device);
}

int64_t SyntheticCameraBackend::frameNumber(const PixelBuffer& frame) {
  if (frame.width() < counterBits * blockSize || frame.height() < blockSize) {
    return -1;
  }
  int64_t number = 0;
  for (int bit = 0; bit < counterBits; ++bit) {
    const uint8_t* p = frame.row(blockSize / 2) + 4 * (bit * blockSize + blockSize / 2);
    if (p[3] != 255 || (p[0] != 0 && p[0] != 255)) {
      return -1;
    }
    number |= static_cast<int64_t>(p[0] == 255) << bit;
  }
  return number;
}

} // namespace lanternfly::platform
