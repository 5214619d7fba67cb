// Broadcasting a large live document over the ZEPH bridge: a manifest with
// one drawing of 1,000 strokes x 100 points, encoded and sent to 10 loopback
// WebSocket clients that read everything. Reported as "x_baseline" = time per
// broadcast / time of the encode alone (measured in the same run), so the
// figure shows what the transport adds on top of the document writer. The
// encode alone is reported against copying the bytes it makes.

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "bench/Baseline.h"
#include "document-format/Manifest.h"
#include "platform/settings/MemorySettingsStorage.h"
#include "platform/settings/Settings.h"
#include "shared/Session/ZEPHBridgeServer.h"

namespace lanternfly::bench {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

zeph::Manifest largeDrawing() {
  zeph::DrawingContent drawing{zeph::DrawingFormat::vector, {}, {1920, 1080}};
  for (int s = 0; s < 1000; ++s) {
    zeph::Stroke stroke{"#FF3B30FF", 6.5, {}};
    for (int p = 0; p < 100; ++p) {
      stroke.points.push_back({100.25 + s * 1.5 + p * 0.75, 200.5 + p * 3.125});
    }
    drawing.strokes.push_back(std::move(stroke));
  }
  zeph::Layer layer{"ink",
                    zeph::LayerType::drawing,
                    zeph::Placement::anchored(zeph::Anchor::center),
                    zeph::DeviceAffinity::primary,
                    zeph::VisibilityControl::creator,
                    {zeph::Cue::offset(0)},
                    {"lanternfly.local", std::nullopt, zeph::AuthorKind::human},
                    drawing,
                    false};
  return {"1.2", "lfy_session_live", zeph::Date{}, {layer}};
}

// Median seconds of one encode of `manifest`.
double encodeSeconds(const zeph::Manifest& manifest) {
  std::vector<double> samples;
  for (int i = 0; i < 5; ++i) {
    auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(zeph::encode(manifest));
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

// Clients on one thread, each reading every message and counting it.
class Readers {
public:
  Readers(uint16_t port, int count) {
    for (int i = 0; i < count; ++i) {
      auto ws = std::make_unique<websocket::stream<beast::tcp_stream>>(io_);
      beast::get_lowest_layer(*ws).connect({asio::ip::make_address("127.0.0.1"), port});
      ws->handshake("127.0.0.1:" + std::to_string(port), "/");
      beast::flat_buffer hello;
      ws->read(hello);
      sockets_.push_back(std::move(ws));
      buffers_.emplace_back();
    }
    for (size_t i = 0; i < sockets_.size(); ++i) {
      readNext(i);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  ~Readers() {
    io_.stop();
    thread_.join();
  }
  long received() const { return received_.load(); }

private:
  void readNext(size_t i) {
    sockets_[i]->async_read(buffers_[i], [this, i](beast::error_code ec, size_t) {
      if (ec) {
        return;
      }
      buffers_[i].clear();
      received_.fetch_add(1);
      readNext(i);
    });
  }

  asio::io_context io_;
  std::vector<std::unique_ptr<websocket::stream<beast::tcp_stream>>> sockets_;
  std::vector<beast::flat_buffer> buffers_;
  std::atomic<long> received_{0};
  std::thread thread_;
};

// Median seconds to copy `bytes` (a fresh string each time): what handing on
// the encoded document costs, the floor under encoding it.
double copySeconds(const std::string& bytes) {
  std::vector<double> samples;
  for (int i = 0; i < 25; ++i) {
    auto start = std::chrono::steady_clock::now();
    std::string copy = bytes;
    benchmark::DoNotOptimize(copy.data());
    samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

// Reported against copying the encoded bytes: how much dearer making them is
// than moving them.
void BM_ZephEncodeLargeDrawing(benchmark::State& state) {
  const auto manifest = largeDrawing();
  const double baseline = copySeconds(zeph::encode(manifest));
  RatioTimer timer;
  for (auto _ : state) {
    benchmark::DoNotOptimize(zeph::encode(manifest));
  }
  timer.report(state, baseline);
}
BENCHMARK(BM_ZephEncodeLargeDrawing)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BridgeBroadcastTenClients(benchmark::State& state) {
  const auto manifest = largeDrawing();
  const double baseline = encodeSeconds(manifest);
  platform::Settings settings(std::make_unique<platform::MemorySettingsStorage>());
  ZEPHBridgeServer server("bench", settings);
  server.start();
  constexpr int clients = 10;
  Readers readers(*server.port(), clients);
  long expected = 0;
  RatioTimer timer;
  for (auto _ : state) {
    server.broadcast(manifest);
    expected += clients;
    while (readers.received() < expected) {
      std::this_thread::yield();
    }
  }
  timer.report(state, baseline);
  server.stop();
}
BENCHMARK(BM_BridgeBroadcastTenClients)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
} // namespace lanternfly::bench
