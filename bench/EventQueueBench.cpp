// Analytics queue: one enqueue into a queue at its cap of 10,000 records
// (write the new record, delete the oldest) against one into the same queue
// below its cap, measured in the same run on the same disk. "x_baseline" is
// the ratio of the two; an enqueue at the cap that listed or sorted the
// folder would show here as many times the one below it.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "analytics/EventQueue.h"
#include "bench/Baseline.h"

namespace lanternfly::bench {
namespace {

namespace fs = std::filesystem;

constexpr size_t cap = EventQueue::defaultMaxRecords;
// A record of the usual size: a few hundred bytes of JSON.
const std::string record(400, ' ');

// A folder of `count` queued records, numbered from 0, made without the queue.
class QueueFolder {
public:
  explicit QueueFolder(size_t count) {
    path_ = fs::temp_directory_path() /
            ("lanternfly-bench-queue-" + std::to_string(::getpid()) + "-" + std::to_string(count));
    fs::remove_all(path_);
    fs::create_directories(path_);
    for (size_t s = 0; s < count; ++s) {
      std::ofstream(path_ /
                    EventQueue::fileName(static_cast<int64_t>(s), "00000000-0000-4000-8000-000000000000"))
          << "{}";
    }
  }
  ~QueueFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

private:
  fs::path path_;
};

// Median seconds of one enqueue into a queue holding 9,000 of its 10,000.
double belowCapSeconds() {
  static const double seconds = [] {
    QueueFolder folder(cap - 1000);
    EventQueue queue(folder.path());
    queue.enqueue(record, static_cast<int64_t>(cap)); // the index is built once, not per record
    std::vector<double> samples;
    for (int64_t i = 1; i < 400; ++i) {
      const auto start = std::chrono::steady_clock::now();
      queue.enqueue(record, static_cast<int64_t>(cap) + i);
      samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    const double median = medianOf(samples);
    std::fprintf(stderr, "analytics queue below its cap: %.3f ms an enqueue\n", median * 1e3);
    return median;
  }();
  return seconds;
}

void BM_EventQueueEnqueueAtCap(benchmark::State& state) {
  const double baseline = belowCapSeconds();
  QueueFolder folder(cap);
  EventQueue queue(folder.path());
  int64_t sequence = static_cast<int64_t>(cap);
  queue.enqueue(record, sequence++);
  RatioTimer timer;
  for (auto _ : state) {
    queue.enqueue(record, sequence++);
  }
  timer.report(state, baseline);
  state.counters["records"] =
      static_cast<double>(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()));
}
BENCHMARK(BM_EventQueueEnqueueAtCap)->Unit(benchmark::kMillisecond)->Iterations(400);

} // namespace
} // namespace lanternfly::bench
