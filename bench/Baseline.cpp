/*
 * Supplies the reference costs that benchmarks are set against. One is the time to copy a
 * 1920x1080 four-byte frame from cold memory, measured once per process, which RatioTimer uses to
 * express a loop's time as a multiple. The other is ffmpeg's CPU time per overlaid frame, taken
 * from a finished child through wait4 or from a running one through FfmpegPipeline. The pipeline
 * pairs the child with a reader thread that turns progress output into a frame count; a caller
 * takes two samples and divides the CPU difference by the frame difference.
 */
#include "bench/Baseline.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace lanternfly::bench {

namespace {

// 8,294,400 bytes, the 8.3 MB named in the printed baseline line.
constexpr size_t frameBytes = 1920u * 1080u * 4u;

size_t lastLevelCacheBytes() {
  long l3 = sysconf(_SC_LEVEL3_CACHE_SIZE);
  long l2 = sysconf(_SC_LEVEL2_CACHE_SIZE);
  long largest = std::max(l3, l2);
  // Unknown (0 or -1): assume a large one rather than measure cache speed.
  return largest > 0 ? static_cast<size_t>(largest) : size_t{64} << 20;
}

// Built on the first call and kept for the process. Writing every byte gives each frame memory
// pages of its own; pages never written could all map to one shared zero page and be read from the
// cache.
ColdFrames& baselineFrames() {
  static ColdFrames frames(frameBytes,
                           [](size_t i, unsigned char* p) { std::memset(p, int(i % 251), frameBytes); });
  return frames;
}

} // namespace

// For a 32 MiB cache and 8,294,400-byte frames, 41,943,040 / 8,294,400 gives 5, plus 1 makes 6
// frames. The clamp keeps at least two, so successive copies read different frames, and caps the
// count for tiny ones. A size of 0 is treated as 1 to avoid dividing by zero.
size_t ColdFrames::countFor(size_t bytes) {
  // A quarter more than the cache holds, so little of a frame is left in it
  // when its turn comes again.
  size_t wanted = lastLevelCacheBytes() / 4 * 5 / std::max<size_t>(bytes, 1) + 1;
  return std::clamp<size_t>(wanted, 2, 256);
}

// User plus system time of all threads in this process. Children are not included;
// processTreeCpuSeconds covers those.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& tv) { return double(tv.tv_sec) + double(tv.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Reads /proc once into a map of parent and CPU time, then widens the set of roots to all their
// descendants and adds up. Each process's figure includes the children it has already waited for,
// so a helper that ended and was reaped still counts. A root that no longer exists adds nothing.
double processTreeCpuSeconds(const std::vector<pid_t>& roots) {
  struct Times {
    pid_t parent = 0;
    double seconds = 0;
  };
  std::map<pid_t, Times> processes;
  static const double ticksPerSecond = static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream file(entry.path() / "stat");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // The command name may hold spaces and parentheses: fields count from
    // after its closing one (field 3, the state, comes first).
    const size_t close = text.rfind(')');
    // A process may end between the listing and the read, leaving no text to parse.
    if (close == std::string::npos) {
      continue;
    }
    // Steps over the parenthesis and the space after it: "12 (a b) S 1" leaves "S 1", state S and
    // parent 1.
    std::istringstream fields(text.substr(close + 2));
    std::string state;
    long long ppid = 0, skip = 0, utime = 0, stime = 0, cutime = 0, cstime = 0;
    fields >> state >> ppid;
    // Skips fields 5 to 13, so the next four read are 14 to 17: own user and system time, then
    // those of waited-for children.
    for (int i = 5; i <= 13; ++i) {
      fields >> skip;
    }
    if (!(fields >> utime >> stime >> cutime >> cstime)) {
      continue;
    }
    processes[static_cast<pid_t>(std::stol(name))] = {static_cast<pid_t>(ppid),
                                                      static_cast<double>(utime + stime + cutime + cstime) / ticksPerSecond};
  }
  std::set<pid_t> counted(roots.begin(), roots.end());
  // The map runs in pid order, and a child can have a lower pid than its parent, so one pass is
  // not enough. With root 100, 300 under 100 and 200 under 300, the first pass adds 300, the
  // second 200, and the third adds nothing and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [pid, times] : processes) {
      if (!counted.count(pid) && counted.count(times.parent)) {
        counted.insert(pid);
        grew = true;
      }
    }
  }
  double seconds = 0;
  for (pid_t pid : counted) {
    if (auto it = processes.find(pid); it != processes.end()) {
      seconds += it->second.seconds;
    }
  }
  return seconds;
}

namespace {

// Runs a command to its end and divides the CPU time wait4 reports for it by frames, which must
// not be 0. Gives nullopt if it cannot be started, dies from a signal or exits with a nonzero
// status.
std::optional<double> childCpuSecondsPerFrame(const std::vector<std::string>& args, int frames) {
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  // Spawned, not forked: a fork marks every page of this (large, busy)
  // process copy-on-write, and the measured threads then take a fault on
  // each page they next write, counted as theirs in the following round.
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
    return std::nullopt;
  }
  int status = 0;
  rusage u{};
  ::wait4(pid, &status, 0, &u);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  const double cpu = static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
                     static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
  return cpu / frames;
}

// The overlay picture, written once per process into the temporary folder.
std::optional<std::string> overlayPng() {
  // A failure is remembered as well: the static is set once, so later calls return nullopt without
  // running ffmpeg again.
  static const std::optional<std::string> path = []() -> std::optional<std::string> {
    const std::string file = "/tmp/lanternfly-bench-overlay-" + std::to_string(::getpid()) + ".png";
    if (!childCpuSecondsPerFrame({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                  "testsrc=size=1248x702", "-frames:v", "1", "-y", file},
                                 1)) {
      return std::nullopt;
    }
    // atexit takes a plain function pointer, so the lambda cannot capture the file name and builds
    // it again from the pid.
    std::atexit([] { std::remove(("/tmp/lanternfly-bench-overlay-" + std::to_string(::getpid()) + ".png").c_str()); });
    return file;
  }();
  return path;
}

} // namespace

// The figure covers the whole ffmpeg process, including start-up and generating both inputs, so a
// small frame count raises the cost per frame.
std::optional<double> ffmpegOverlayCpuSecondsPerFrame(int frames) {
  if (std::system("command -v ffmpeg > /dev/null 2>&1") != 0) {
    return std::nullopt;
  }
  return childCpuSecondsPerFrame({"ffmpeg", "-v", "error", "-nostdin", "-f", "lavfi", "-i",
                                  "testsrc2=size=1920x1080:rate=30", "-f", "lavfi", "-i",
                                  "color=c=red:size=768x432:rate=30", "-filter_complex",
                                  "[0][1]overlay=x=24:y=24:shortest=1,format=bgra", "-frames:v",
                                  std::to_string(frames), "-f", "rawvideo", "-y", "/dev/null"},
                                 frames);
}

// Guarded by lock: frames and ended. The reader thread holds a shared_ptr to the struct that owns
// it, so it has to be joined before the last reference goes; the destructor does that.
struct FfmpegPipeline::Progress {
  mutable std::mutex lock;
  mutable std::condition_variable changed;
  int64_t frames = 0;
  bool ended = false;
  std::thread reader;
};

FfmpegPipeline::FfmpegPipeline(int frames) : progress_(std::make_shared<Progress>()) {
  const std::optional<std::string> png =
      std::system("command -v ffmpeg > /dev/null 2>&1") == 0 ? overlayPng() : std::nullopt;
  int out[2];
  if (!png || ::pipe2(out, O_CLOEXEC) != 0) {
    // No reader thread exists yet, so the lock is not needed. With ended set, running() is false
    // and waitForFrames returns without waiting.
    progress_->ended = true;
    return;
  }
  // -re paces ffmpeg at the source's 30 frames a second, so it runs like a live pipeline and not
  // flat out. The 1248x702 picture is centred: (1920 - 1248) / 2 = 336 and (1080 - 702) / 2 = 189.
  const std::vector<std::string> args = {
      "ffmpeg", "-v", "error", "-nostdin", "-re", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30", "-i", *png,
      "-filter_complex", "[0][1]overlay=x=336:y=189,format=yuyv422", "-frames:v",
      std::to_string(std::max(frames, minimumFrames)), "-progress", "pipe:1", "-stats_period", "0.1", "-f",
      "rawvideo", "-y", "/dev/null"};
  std::vector<char*> argv;
  for (const std::string& a : args) {
    argv.push_back(const_cast<char*>(a.c_str()));
  }
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made on descriptor 1 does not inherit close-on-exec, so it stays open in ffmpeg while
  // the original ends close. Once this process has closed its write end too, the reader sees end
  // of file when ffmpeg goes.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Spawned, not forked: see childCpuSecondsPerFrame.
  if (::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    pid_ = -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(out[0]);
    progress_->ended = true;
    return;
  }
  // "frame=N" lines, a block every 0.1 s, until the pipe closes at its end.
  progress_->reader = std::thread([progress = progress_, fd = out[0]] {
    std::string pending;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      // A read can stop in mid-line, so only complete lines are taken and the rest waits for the
      // next read: "fra" then "me=12\n" gives 12.
      for (size_t end; (end = pending.find('\n')) != std::string::npos; pending.erase(0, end + 1)) {
        if (pending.compare(0, 6, "frame=") == 0) {
          std::lock_guard hold(progress->lock);
          progress->frames = std::atoll(pending.c_str() + 6);
          progress->changed.notify_all();
        }
      }
    }
    ::close(fd);
    // Waking the waiters here spares them the rest of their timeout when no more frames can come.
    std::lock_guard hold(progress->lock);
    progress->ended = true;
    progress->changed.notify_all();
  });
}

// Lets ffmpeg finish by itself for up to 60 s, then kills it. The child is dealt with before the
// join because the reader only returns once the pipe has closed.
FfmpegPipeline::~FfmpegPipeline() {
  if (pid_ > 0) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  if (progress_->reader.joinable()) {
    progress_->reader.join();
  }
}

bool FfmpegPipeline::running() const {
  std::lock_guard hold(progress_->lock);
  return !progress_->ended;
}

// True only if the count was reached. The end of the pipe also stops the wait, so asking for 100
// frames from a run that ends at 90 returns false at once and not after the timeout.
bool FfmpegPipeline::waitForFrames(int64_t frames, std::chrono::milliseconds timeout) const {
  std::unique_lock hold(progress_->lock);
  return progress_->changed.wait_for(hold, timeout, [&] { return progress_->ended || progress_->frames >= frames; }) &&
         progress_->frames >= frames;
}

// The lock is released before /proc is scanned, so the slow scan does not hold up the reader.
FfmpegPipeline::Sample FfmpegPipeline::sample() const {
  Sample s;
  {
    std::lock_guard hold(progress_->lock);
    s.frames = progress_->frames;
  }
  if (pid_ > 0) {
    s.cpuSeconds = processTreeCpuSeconds({pid_});
  }
  return s;
}

// 30 more frames for 0.6 s more CPU give 0.02. Without a new frame the result is 0, which means no
// measurement and not a free one.
double FfmpegPipeline::cpuSecondsPerFrame(const Sample& from, const Sample& to) {
  return to.frames > from.frames ? (to.cpuSeconds - from.cpuSeconds) / static_cast<double>(to.frames - from.frames)
                                 : 0;
}

// Reorders the caller's vector. An even count gives the upper of the two middle values: {4, 1, 3,
// 2} returns 3.
double medianOf(std::vector<double>& samples) {
  if (samples.empty()) {
    return 0;
  }
  std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
  return samples[samples.size() / 2];
}

double frameCopyBaselineSeconds() {
  static const double seconds = [] {
    ColdFrames& frames = baselineFrames();
    std::vector<unsigned char> dst(frameBytes);
    std::vector<double> samples;
    // Enough samples that the median holds still between runs; each copy reads
    // a frame that is not in the cache.
    for (size_t i = 0; i < std::max<size_t>(200, frames.count()); ++i) {
      const unsigned char* src = frames.next();
      auto t0 = std::chrono::steady_clock::now();
      std::memcpy(dst.data(), src, frameBytes);
      // Keeps the compiler from dropping a copy whose result is never read.
      benchmark::DoNotOptimize(dst.data());
      benchmark::ClobberMemory();
      samples.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(samples.begin(), samples.end());
    // With 200 sorted samples, 0.5 picks index 100; the min keeps a p of 1 inside the vector.
    auto at = [&](double p) {
      return samples[std::min(samples.size() - 1, size_t(p * double(samples.size())))];
    };
    std::fprintf(stderr,
                 "baseline: 8.3 MB cold frame memcpy p10 %.3f ms, median %.3f ms, p90 %.3f ms (%zu frames, "
                 "%zu samples)\n",
                 at(0.1) * 1e3, at(0.5) * 1e3, at(0.9) * 1e3, frames.count(), samples.size());
    return at(0.5);
  }();
  return seconds;
}

RatioTimer::RatioTimer() {
  // The baseline is measured on first use, which report()'s default argument
  // would otherwise do inside the timed span: its cold frames (hundreds of
  // megabytes written) counted as the first benchmark's time and CPU.
  frameCopyBaselineSeconds();
  start_ = std::chrono::steady_clock::now();
  cpuStart_ = processCpuSeconds();
}

// Covers everything since the constructor, so the timer belongs directly before the loop and this
// call directly after it. 100 iterations in 1 s are 10 ms each, and against a 2 ms baseline
// x_baseline is 5. cpu_ms sums all threads and can exceed the wall time.
void RatioTimer::report(benchmark::State& state, double baselineSeconds) const {
  double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double cpu = processCpuSeconds() - cpuStart_;
  double iterations = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["x_baseline"] = elapsed / iterations / baselineSeconds;
  state.counters["cpu_ms"] = cpu / iterations * 1e3;
}

namespace {
// Times the same copy the baseline is made from, so x_baseline should come out near 1; a value far
// from it shows an unsteady machine.
void BM_Baseline_FrameMemcpy(benchmark::State& state) {
  frameCopyBaselineSeconds(); // its own frames are made first, outside the timing
  ColdFrames& frames = baselineFrames();
  std::vector<unsigned char> dst(frameBytes);
  RatioTimer timer;
  for (auto _ : state) {
    std::memcpy(dst.data(), frames.next(), frameBytes);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  timer.report(state);
}
BENCHMARK(BM_Baseline_FrameMemcpy);
} // namespace

} // namespace lanternfly::bench
