// The whole product as a presenter runs it: the installed `lanternfly` and
// `lanternfly-camd` as separate processes under an Xvfb of their own, with
// private XDG folders, the synthetic camera (or a picture camera showing
// hands) and hand tracking on, driven the way a presenter drives them: keys
// and the pointer through xdotool, files dropped onto the preview through
// the desktop's drag and drop (from bench/desk), a window shared through the
// picker. The virtual camera is read at the daemon's tap on a thread of its
// own, as a call application would read it.
//
// Each case is a layout held (or kept moving) or an action that must not
// hitch. Beside each, on the same cores at the same time, runs the ffmpeg
// pipeline (Baseline.h): started before the measured window, 600 frames
// (20 s), so its start-up is left out; a layout is measured in three rounds
// of five seconds inside it, an action from 2 s before it until 6 s after
// it is done. Counters:
//   fps               frames a second at the tap (a layout: its slowest round)
//   gap_ms            the longest time between two frames at the tap
//   camera_stall_ms   the longest time the camera picture did not move, where
//                     the synthetic camera's counter shows (top left)
//   cpu_ms_per_frame  CPU of the application and the daemon, their threads
//                     and child processes, per frame at the tap
//   ffmpeg_cpu_ms     ffmpeg's CPU per frame over the same rounds
//   x_ffmpeg          cpu_ms_per_frame / ffmpeg_cpu_ms, median of the rounds
//   daemon_share      the daemon's part of cpu_ms_per_frame
//   camera_dropped    camera frames the application said it dropped
//   app_anon_mb       the application's private memory at the case's end
//                     (ResidentMemory.h; goal <= 160 with a model shown)
// Goals, on two cores (taskset -c): fps >= 29 in every layout; gap_ms <= 100
// in every action; x_ffmpeg <= 1 first run (gestures on, no hand), <= 0.5
// with gestures off, <= 1.5 with two hands followed, <= 1 elsewhere.
//
// The cases share one running product and run in the order below; each
// brings the product into the state it needs (a filter may pick any). The
// two-hand cases start a product of their own on the picture camera.
// LF_PRODUCT_PREFIX names a product installed in a system prefix (/usr,
// /usr/local, /opt/lanternfly) to run instead of installing this build tree
// (installed anywhere else but the bench's own ~/.local, the application
// would only offer to move itself); LF_PRODUCT_GAPS=1 prints when each gap over
// 70 ms came (an action comes 2 s into its window). Skips with the reason where Xvfb, xdotool or a
// fixture is missing.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include "Lanternfly/App/tests/ChildProcess.h"
#include "bench/Baseline.h"
#include "bench/ProductHome.h"
#include "bench/ResidentMemory.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"

#ifdef LF_MODELS_DIR
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#endif

namespace lanternfly::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

const fs::path sharedFixtures = LF_FIXTURES_DIR;

// Where things are. The main window has a fixed size, so its controls have
// known places in it (measured on screenshots); the screen leaves room
// beside it for the desk windows.
const std::string screen = "2400x1400x24";
constexpr int windowWidth = 1280, windowHeight = 1086;
struct Point {
  int x, y;
};
// In the main window:
constexpr Point previewCentre{640, 384};
constexpr Point idleRotationButton{103, 762}; // the control strip's third while a model shows
constexpr Point modelRemoveButton{1095, 876}; // the model card's corner
constexpr Point chooseWindowButton{364, 918};
// In the picker window: the first window's row, below the screens.
constexpr Point firstWindowRow{251, 244};
// On the screen:
constexpr Point deskAt{2000, 40};       // the window to share
constexpr Point dragSourceAt{2000, 700}; // a desk holding a file to drop

// A process whose output goes to a file, so that it never blocks on a full
// pipe however long it runs; the file is read for its log lines.
class LoggedProcess {
public:
  LoggedProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env, fs::path log)
      : log_(std::move(log)) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    if (::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) {
      pid_ = -1;
    }
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LoggedProcess() { stop(); }
  LoggedProcess(const LoggedProcess&) = delete;
  LoggedProcess& operator=(const LoggedProcess&) = delete;

  pid_t pid() const { return pid_; }
  std::string output() const {
    std::ifstream in(log_);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  bool waitForText(const std::string& text, std::chrono::milliseconds timeout, size_t from = 0) const {
    for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      const std::string out = output();
      if (out.size() > from && out.find(text, from) != std::string::npos) return true;
      if (!alive()) return false;
    }
    return false;
  }
  bool alive() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  void stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto end = Clock::now() + 20s;
    while (::waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (Clock::now() > end) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    pid_ = -1;
  }

private:
  fs::path log_;
  pid_t pid_ = -1;
};

// The synthetic camera's frame counter in the top left of a composited
// frame, thresholded; nothing where something covers it.
std::optional<int64_t> cameraCounter(const TapReader::Frame& f) {
  int64_t number = 0;
  for (int bit = 0; bit < 32; ++bit) {
    const uint8_t* p = f.pixels + 8 * f.stride + 4 * (bit * 16 + 8);
    // A counter block is black or white; the pane's glass or a slide is neither.
    const bool white = p[0] > 200 && p[1] > 200 && p[2] > 200, black = p[0] < 56 && p[1] < 56 && p[2] < 56;
    if (!white && !black) return std::nullopt;
    number |= static_cast<int64_t>(white) << bit;
  }
  // All black is a dark slide there far more likely than the first frame.
  return number > 0 ? std::optional<int64_t>(number) : std::nullopt;
}

// Reads the tap on a thread of its own from the moment it is made, and
// keeps the arrival time and camera counter of every frame since begin().
class TapRecorder {
public:
  struct Arrival {
    Clock::time_point at;
    std::optional<int64_t> counter;
  };
  explicit TapRecorder(fs::path socket) : socket_(std::move(socket)), thread_([this] { run(); }) {}
  ~TapRecorder() {
    stopping_ = true;
    thread_.join();
  }
  void begin() {
    std::lock_guard hold(lock_);
    arrivals_.clear();
  }
  std::vector<Arrival> arrivals() const {
    std::lock_guard hold(lock_);
    return arrivals_;
  }
  size_t count() const {
    std::lock_guard hold(lock_);
    return arrivals_.size();
  }

private:
  void run() {
    while (!stopping_) {
      try {
        TapReader reader(socket_, 2000);
        while (!stopping_) {
          reader.readFrame(200, [&](const TapReader::Frame& f) {
            const Arrival a{Clock::now(), cameraCounter(f)};
            std::lock_guard hold(lock_);
            arrivals_.push_back(a);
          });
        }
      } catch (const std::exception&) {
        // The daemon is not there (yet, or restarted): try again.
        std::this_thread::sleep_for(100ms);
      }
    }
  }
  const fs::path socket_;
  mutable std::mutex lock_;
  std::vector<Arrival> arrivals_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

struct Window {
  double seconds = 0;
  size_t frames = 0;
  double gapMs = 0;
  double cameraStallMs = 0;
  std::string longGaps; // "at 3.21 s: 140 ms, ..." for gaps over 70 ms
};

// CPU seconds thread `tid` of process `pid` has used (0 when it is gone).
double threadCpuSeconds(pid_t pid, pid_t tid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/task/" + std::to_string(tid) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  long long utime = 0, stime = 0;
  for (int i = 3; i <= 13; ++i) fields >> field; // state .. majflt
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// What `arrivals` between `from` and `to` show. The window's ends count as
// frames, so a silence at either end is a gap too.
Window summarise(const std::vector<TapRecorder::Arrival>& arrivals, Clock::time_point from, Clock::time_point to) {
  Window w;
  w.seconds = std::chrono::duration<double>(to - from).count();
  Clock::time_point last = from;
  std::optional<int64_t> counter;
  Clock::time_point counterSince = from;
  size_t readable = 0, changes = 0;
  for (const auto& a : arrivals) {
    if (a.at < from || a.at > to) continue;
    ++w.frames;
    const double gap = std::chrono::duration<double, std::milli>(a.at - last).count();
    if (gap > 70) {
      char text[64];
      std::snprintf(text, sizeof text, "%sat %.2f s: %.0f ms", w.longGaps.empty() ? "" : ", ",
                    std::chrono::duration<double>(a.at - from).count(), gap);
      w.longGaps += text;
    }
    w.gapMs = std::max(w.gapMs, gap);
    last = a.at;
    if (a.counter) {
      ++readable;
      if (!counter || *a.counter != *counter) {
        ++changes;
        counter = a.counter;
        counterSince = a.at;
      }
      w.cameraStallMs = std::max(w.cameraStallMs, std::chrono::duration<double, std::milli>(a.at - counterSince).count());
    }
  }
  w.gapMs = std::max(w.gapMs, std::chrono::duration<double, std::milli>(to - last).count());
  // Where the counter mostly cannot be read, or what reads as one hardly
  // moves (a dark slide there reads as a counter stuck at 0), its stalls
  // say nothing.
  if (readable * 10 < w.frames * 9 || changes * 2 < readable) w.cameraStallMs = 0;
  return w;
}

// The state a case wants the product in before it is measured; the
// product is brought there from whatever the case before left.
struct Want {
  bool gestures = true;
  int inkStrokes = 0;
  bool fullBleed = false;
  bool swapped = false;
  bool caption = false;
  bool model = false;
  bool turning = false;
  bool sharing = false;
  // The pane filled by a single F (a case that presses F may leave it so;
  // the frame behind a filled pane is blurred, which every later case
  // would pay for).
  bool filled = false;
  // The main window off the screen: unmapped, as a window manager does
  // with a minimised window (the bench's X server runs none).
  bool minimised = false;
};

// The running product: Xvfb, the application, its daemon, the desk window,
// and the tap being read.
class Product {
public:
  // Starts it with `camera` as LANTERNFLY_CAMERA; null with `error` set
  // when a piece is missing or does not come up.
  static std::unique_ptr<Product> start(const std::string& camera, std::string& error) {
    for (const char* tool : {"Xvfb", "xdotool"}) {
      if (!onPath(tool)) {
        error = std::string(tool) + " is not installed (scripts/deps/app.txt)";
        return nullptr;
      }
    }
    auto p = std::unique_ptr<Product>(new Product());
    error = p->bringUp(camera);
    return error.empty() ? std::move(p) : nullptr;
  }
  ~Product() {
    tap_.reset();
    const std::string output = app_ ? app_->output() : "";
    app_.reset();
    if (daemon_ > 0) {
      std::error_code ec;
      if (fs::read_symlink("/proc/" + std::to_string(daemon_) + "/exe", ec).string().find("lanternfly-camd") !=
          std::string::npos) {
        ::kill(daemon_, SIGTERM);
      }
    }
    stopStartedDaemons(output);
    drag_.reset();
    desk_.reset();
    xvfb_.reset();
  }

  std::vector<pid_t> pids() const { return {app_->pid(), daemon_}; }
  pid_t daemon() const { return daemon_; }
  TapRecorder& tap() { return *tap_; }
  std::string log() const { return app_->output(); }
  bool alive() const { return app_->alive(); }
  bool waitForLog(const std::string& text, std::chrono::milliseconds timeout, size_t from) const {
    return app_->waitForText(text, timeout, from);
  }

  // xdotool with the focus on the main window first.
  bool xdo(std::vector<std::string> args, bool focus = true) {
    if (focus) {
      args.insert(args.begin(), {"windowfocus", "--sync", window_});
    }
    args.insert(args.begin(), "xdotool");
    testing::ChildProcess run(args, environmentWith({"DISPLAY=" + display_}), true);
    return run.wait(30s) == 0;
  }
  // Types `keys`, xdotool's key names apart by spaces ("d d": D twice).
  bool keys(const std::string& keys) {
    std::vector<std::string> args = {"key", "--clearmodifiers", "--delay", "40"};
    std::istringstream names(keys);
    for (std::string name; names >> name;) args.push_back(name);
    return xdo(args);
  }

  // Drags `file` from a desk window onto the preview and lets go there.
  bool drop(const fs::path& file) {
    drag_ = std::make_unique<LoggedProcess>(
        std::vector<std::string>{LF_BENCH_DESK, "-geometry",
                                 "200x150+" + std::to_string(dragSourceAt.x) + "+" + std::to_string(dragSourceAt.y),
                                 file.string()},
        home_->environment(display_), home_->root() / "drag.log");
    std::this_thread::sleep_for(1500ms); // mapped
    std::vector<std::string> moves = {"mousemove", std::to_string(dragSourceAt.x + 100),
                                      std::to_string(dragSourceAt.y + 75), "mousedown", "1"};
    // In steps, so each window on the way sees the pointer come.
    const Point target = inWindow(previewCentre);
    for (int i = 1; i <= 10; ++i) {
      const int x = dragSourceAt.x + 100 + (target.x - dragSourceAt.x - 100) * i / 10;
      const int y = dragSourceAt.y + 75 + (target.y - dragSourceAt.y - 75) * i / 10;
      moves.insert(moves.end(), {"sleep", "0.05", "mousemove", std::to_string(x), std::to_string(y)});
    }
    moves.insert(moves.end(), {"sleep", "0.3", "mouseup", "1"});
    const bool ok = xdo(moves, false);
    std::this_thread::sleep_for(500ms);
    drag_.reset();
    return ok;
  }

  // Lays `count` short strokes over the preview with D held.
  bool drawStrokes(int count) {
    bool ok = true;
    for (int done = 0; done < count && ok;) {
      std::vector<std::string> args = {"keydown", "d", "sleep", "0.3"};
      const int batch = std::min(count - done, 250);
      for (int i = 0; i < batch; ++i, ++done) {
        const int x = origin_.x + 260 + (done * 37) % 760, y = origin_.y + 200 + (done * 53) % 360;
        args.insert(args.end(), {"mousemove", std::to_string(x), std::to_string(y), "mousedown", "1", "mousemove",
                                 std::to_string(x + 12), std::to_string(y + 4), "mousemove", std::to_string(x + 24),
                                 std::to_string(y + 2), "mouseup", "1"});
      }
      args.insert(args.end(), {"keyup", "d"});
      ok = xdo(args);
      std::this_thread::sleep_for(300ms);
    }
    // The events come faster than the application takes in strokes when
    // it holds thousands: what is measured next must not be that backlog.
    return ok && waitForQuietMainThread(300s);
  }

  // Waits until the main thread uses under a fifth of a core over a second.
  bool waitForQuietMainThread(std::chrono::seconds timeout) const {
    const pid_t main = app_->pid(); // its first thread's id is the process's
    double before = threadCpuSeconds(main, main);
    for (const auto end = Clock::now() + timeout; Clock::now() < end;) {
      std::this_thread::sleep_for(1s);
      const double now = threadCpuSeconds(main, main);
      if (now - before < 0.2) return true;
      before = now;
    }
    return false;
  }

  // Clicks (`clicks` times) at `at` on the screen.
  bool click(Point at, int clicks = 1) {
    return xdo({"mousemove", std::to_string(at.x), std::to_string(at.y), "click", "--repeat", std::to_string(clicks),
                "--delay", "80", "1"},
               false);
  }
  Point inWindow(Point at) const { return {origin_.x + at.x, origin_.y + at.y}; }
  // Maps or unmaps the main window, waiting until the server has done it.
  bool setMapped(bool mapped) {
    return xdo({mapped ? "windowmap" : "windowunmap", "--sync", window_}, false);
  }

  // The top left of the visible window titled `title` (a regular
  // expression); nothing when none shows within `timeout`.
  std::optional<Point> windowAt(const std::string& title, std::chrono::milliseconds timeout,
                                std::string* id = nullptr) const {
    for (const auto end = Clock::now() + timeout; Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      testing::ChildProcess search({"xdotool", "search", "--onlyvisible", "--name", title, "getwindowgeometry",
                                    "--shell"},
                                   environmentWith({"DISPLAY=" + display_}), true);
      search.wait(20s);
      static const std::regex field(R"((WINDOW|X|Y)=(\d+))");
      std::map<std::string, std::string> found;
      const std::string out = search.output();
      for (std::sregex_iterator it(out.begin(), out.end(), field), e; it != e; ++it) {
        found.emplace((*it)[1].str(), (*it)[2].str());
      }
      if (found.size() == 3) {
        if (id) *id = found["WINDOW"];
        return Point{std::stoi(found["X"]), std::stoi(found["Y"])};
      }
    }
    return std::nullopt;
  }

  // The state the cases left it in.
  Want now;

private:
  Product() = default;

  std::string bringUp(const std::string& camera) {
    home_ = std::make_unique<ProductHome>(
        R"("studio.quillmere.Lanternfly.setupCompleted": true, "LanternflyMainWindow.v5": {"x": 0, "y": 0, "width": )" +
        std::to_string(windowWidth) + R"(, "height": )" + std::to_string(windowHeight) + "}");
    fs::path prefix = home_->root() / ".local";
    if (const char* installed = std::getenv("LF_PRODUCT_PREFIX"); installed && *installed) {
      prefix = installed;
    } else if (std::string failed = home_->installBuildTree(prefix); !failed.empty()) {
      return failed;
    }
    display_ = testing::startXvfb(xvfb_, environmentWith({}), screen);
    if (display_.empty()) {
      return "Xvfb did not report a display";
    }
    desk_ = std::make_unique<LoggedProcess>(
        std::vector<std::string>{LF_BENCH_DESK, "-geometry",
                                 "320x240+" + std::to_string(deskAt.x) + "+" + std::to_string(deskAt.y)},
        home_->environment(display_), home_->root() / "desk.log");
    app_ = std::make_unique<LoggedProcess>(std::vector<std::string>{(prefix / "bin" / "lanternfly").string()},
                                           home_->environment(display_, camera), home_->root() / "app.log");
    // Start-up compiles shaders and loads the models, slowly on a busy
    // machine; hand tracking's first frame comes last.
    if (!app_->waitForText("VisionDownsampler ready", 240s)) {
      return "hand tracking never had a frame within 4 minutes:\n" + app_->output();
    }
    const std::string camd = (prefix / "libexec" / "lanternfly" / "lanternfly-camd").string();
    for (const auto end = Clock::now() + 30s; daemon_ <= 0 && Clock::now() < end; std::this_thread::sleep_for(100ms)) {
      daemon_ = findProcess(camd);
    }
    if (daemon_ <= 0) {
      return "the camera daemon " + camd + " is not running";
    }
    const std::optional<Point> origin = windowAt("^Lanternfly$", 30s, &window_);
    if (!origin) {
      return "the main window was not found";
    }
    origin_ = *origin;
    tap_ = std::make_unique<TapRecorder>(home_->runtimeDir() / "lanternfly" / "source.sock");
    // The first frames: shaders warmed, the deck's first page on the pane.
    for (const auto end = Clock::now() + 60s; tap_->count() < 90 && Clock::now() < end;) {
      std::this_thread::sleep_for(100ms);
    }
    if (tap_->count() < 90) {
      return "the virtual camera showed fewer than 90 frames in a minute";
    }
    return {};
  }

  // A running process whose executable is `exe`.
  static pid_t findProcess(const std::string& exe) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      if (fs::read_symlink(entry.path() / "exe", ec).string() == exe) return static_cast<pid_t>(std::stol(name));
    }
    return -1;
  }

  std::unique_ptr<ProductHome> home_;
  std::unique_ptr<testing::ChildProcess> xvfb_;
  std::string display_;
  std::string window_;
  Point origin_{0, 0};
  std::unique_ptr<LoggedProcess> desk_, drag_, app_;
  pid_t daemon_ = -1;
  std::unique_ptr<TapRecorder> tap_;
};

// The product the cases share: made on first use, made anew for a case on
// another camera (one product runs at a time), ended with the process.
std::unique_ptr<Product>& sharedProduct(const std::string& camera) {
  static std::string runningCamera;
  static std::unique_ptr<Product> product;
  if (camera != runningCamera) {
    product.reset();
    runningCamera = camera;
  }
  return product;
}

// What a case does: the state it starts from, what drives the product while
// it is measured (`t` seconds into the window), and for an action, what
// happens at its moment (false with `why` when it could not be done).
struct Case {
  std::string camera = "synthetic";
  Want want;
  std::function<void(Product&, double t)> drive;
  std::function<bool(Product&, std::string& why)> act; // an action; null for a layout
  // Makes the picture a picture camera shows (false with `why`); null when
  // it is a fixture as it stands.
  std::function<bool(const fs::path& picture, std::string& why)> makePicture;
};

bool bringTo(Product& p, const Want& want, std::string& why);

// Sums "dropped N camera frames" in the application's log after `from`.
int cameraFramesDropped(const std::string& log, size_t from) {
  static const std::regex dropped(R"(dropped (\d+) camera frames behind the compositor)");
  int total = 0;
  for (std::sregex_iterator it(log.begin() + static_cast<long>(std::min(from, log.size())), log.end(), dropped), end;
       it != end; ++it) {
    total += std::stoi((*it)[1].str());
  }
  return total;
}

void BM_Product(benchmark::State& state, const std::string& name, const Case& c) {
  for (auto _ : state) {
    std::string why;
    if (c.makePicture && !c.makePicture(c.camera.substr(8), why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    if (c.camera.rfind("picture:", 0) == 0 && !fs::exists(c.camera.substr(8))) {
      state.SkipWithError(("fixture absent: " + c.camera.substr(8)).c_str());
      return;
    }
    std::unique_ptr<Product>& product = sharedProduct(c.camera);
    if (!product || !product->alive()) {
      std::string error;
      product = Product::start(c.camera, error);
      if (!product) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    Product& p = *product;
    if (!bringTo(p, c.want, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    FfmpegPipeline ffmpeg;
    if (!ffmpeg.waitForFrames(45, 30s)) {
      state.SkipWithError("ffmpeg did not run (scripts/deps)");
      return;
    }
    const size_t logFrom = p.log().size();
    std::vector<double> ratios, ours, theirs;
    double fps = 1e9, gapMs = 0, stallMs = 0, daemonShare = 0;
    // A layout: three rounds of 5 s; an action: 2 s before it, 6 s after
    // it is done.
    const int rounds = c.act ? 1 : 3;
    for (int round = 0; round < rounds; ++round) {
      double seconds = c.act ? 8 : 5;
      const auto ffmpegBefore = ffmpeg.sample();
      const double productBefore = processTreeCpuSeconds(p.pids());
      const double daemonBefore = processTreeCpuSeconds({p.daemon()});
      p.tap().begin();
      const auto from = Clock::now();
      bool acted = false;
      for (double t = 0; t < seconds; t = std::chrono::duration<double>(Clock::now() - from).count()) {
        if (c.act && !acted && t >= 2) {
          acted = true;
          if (!c.act(p, why)) {
            state.SkipWithError(why.c_str());
            return;
          }
          seconds = std::chrono::duration<double>(Clock::now() - from).count() + 6;
        } else if (c.drive) {
          c.drive(p, t);
        }
        std::this_thread::sleep_for(20ms);
      }
      const auto to = Clock::now();
      const double product = processTreeCpuSeconds(p.pids()) - productBefore;
      const double daemon = processTreeCpuSeconds({p.daemon()}) - daemonBefore;
      const double ffmpegPerFrame = FfmpegPipeline::cpuSecondsPerFrame(ffmpegBefore, ffmpeg.sample());
      const Window w = summarise(p.tap().arrivals(), from, to);
      if (std::getenv("LF_PRODUCT_GAPS") && !w.longGaps.empty()) {
        std::fprintf(stderr, "%s round %d: gaps over 70 ms %s\n", name.c_str(), round, w.longGaps.c_str());
      }
      fps = std::min(fps, static_cast<double>(w.frames) / w.seconds);
      gapMs = std::max(gapMs, w.gapMs);
      stallMs = std::max(stallMs, w.cameraStallMs);
      if (w.frames > 0 && ffmpegPerFrame > 0) {
        ours.push_back(product / static_cast<double>(w.frames) * 1e3);
        theirs.push_back(ffmpegPerFrame * 1e3);
        ratios.push_back(ours.back() / theirs.back());
        daemonShare = product > 0 ? daemon / product : 0;
      }
    }
    state.counters["fps"] = fps;
    state.counters["gap_ms"] = gapMs;
    state.counters["camera_stall_ms"] = stallMs;
    state.counters["cpu_ms_per_frame"] = medianOf(ours);
    state.counters["ffmpeg_cpu_ms"] = medianOf(theirs);
    state.counters["x_ffmpeg"] = medianOf(ratios);
    state.counters["daemon_share"] = daemonShare;
    state.counters["camera_dropped"] = cameraFramesDropped(p.log(), logFrom);
    state.counters["app_anon_mb"] = megabytes(ResidentMemory::of(p.pids()[0]).anon);
    if (!p.alive()) {
      state.SkipWithError("the application ended during the case");
    }
  }
}

// --- Bringing the shared product into each case's state ---

bool typed(Product& p, const std::string& keys, std::string& why) {
  if (!p.keys(keys)) {
    why = "xdotool could not type " + keys;
    return false;
  }
  return true;
}

bool loadModel(Product& p, std::string& why) {
  const fs::path box = sharedFixtures / "usd" / "USDZ" / "BoxAnimated" / "BoxAnimated.usdz";
  if (!fs::exists(box)) {
    why = "fixture absent: " + box.string();
    return false;
  }
  if (!p.drop(box)) {
    why = "the drag onto the preview failed";
    return false;
  }
  p.now.model = true;
  return true;
}

bool removeModel(Product& p, std::string& why) {
  const size_t from = p.log().size();
  if (!p.click(p.inWindow(modelRemoveButton)) || !p.waitForLog("model3d removed", 20s, from)) {
    why = "the model card's remove button did not remove the model";
    return false;
  }
  p.now.model = false;
  p.now.turning = false;
  return true;
}

bool setTurning(Product& p, bool on, std::string& why) {
  if (!p.click(p.inWindow(idleRotationButton))) {
    why = "the idle rotation button could not be clicked";
    return false;
  }
  p.now.turning = on;
  return true;
}

// Shares the desk window through the picker and takes it live (G).
bool shareWindow(Product& p, std::string& why) {
  const size_t from = p.log().size();
  p.click(p.inWindow(chooseWindowButton));
  const std::optional<Point> picker = p.windowAt("^Choose a screen or window to share$", 20s);
  if (!picker) {
    why = "the window picker did not open";
    return false;
  }
  p.click({picker->x + firstWindowRow.x, picker->y + firstWindowRow.y}, 2);
  if (!p.waitForLog("Window capture started", 30s, from) || !typed(p, "g", why)) {
    why = "the desk window's share did not start";
    return false;
  }
  p.now.sharing = true;
  return true;
}

// Undoes what `p.now` has that `want` has not, then does what it lacks;
// waits for the pictures to settle.
bool bringTo(Product& p, const Want& want, std::string& why) {
  Want& now = p.now;
  const Want before = now;
  // Keys and clicks go to a window on the screen.
  if (now.minimised && !want.minimised) {
    if (!p.setMapped(true)) {
      why = "xdotool could not map the main window again";
      return false;
    }
    now.minimised = false;
  }
  if (now.inkStrokes > 0 && now.inkStrokes != want.inkStrokes) {
    if (!typed(p, "d d", why)) return false;
    now.inkStrokes = 0;
  }
  if (now.caption && !want.caption) {
    if (!typed(p, "t ctrl+BackSpace ctrl+t", why)) return false;
    now.caption = false;
  }
  if (now.turning && !want.turning && !setTurning(p, false, why)) return false;
  if (now.model && !want.model && !removeModel(p, why)) return false;
  if (now.filled && !want.filled) {
    // Apart from the case's last F by more than a double press takes.
    std::this_thread::sleep_for(1s);
    if (!typed(p, "f", why)) return false;
    now.filled = false;
  }
  if (now.fullBleed != want.fullBleed) {
    if (!typed(p, want.fullBleed ? "f f" : "f", why)) return false;
    now.fullBleed = want.fullBleed;
  }
  if (now.swapped != want.swapped) {
    if (!typed(p, "s", why)) return false;
    now.swapped = want.swapped;
  }
  if (now.gestures != want.gestures) {
    if (!typed(p, "h", why)) return false;
    now.gestures = want.gestures;
  }
  if (want.caption && !now.caption) {
    if (!typed(p, "t", why) || !p.xdo({"type", "--delay", "30", "Quarterly review: revenue up 12 %"}) ||
        !typed(p, "ctrl+t", why)) {
      why = "the caption could not be typed";
      return false;
    }
    now.caption = true;
  }
  if (want.inkStrokes > 0 && now.inkStrokes != want.inkStrokes) {
    std::this_thread::sleep_for(1s); // the clear's fade
    if (!p.drawStrokes(want.inkStrokes)) {
      why = "the strokes could not be drawn";
      return false;
    }
    now.inkStrokes = want.inkStrokes;
  }
  if (want.model && !now.model) {
    const size_t from = p.log().size();
    if (!loadModel(p, why)) return false;
    if (!p.waitForLog("model3d installed", 60s, from)) {
      why = "the dropped model was not installed within a minute";
      return false;
    }
  }
  if (now.sharing != want.sharing) {
    // The share replaces the deck: there is no way back to the first-run
    // layout in the same product, so sharing comes last.
    if (!want.sharing) {
      why = "the product shares a window; run window_share last";
      return false;
    }
    if (!shareWindow(p, why)) return false;
  }
  if (want.turning && !now.turning && !setTurning(p, true, why)) return false;
  if (want.minimised && !now.minimised) {
    if (!p.setMapped(false)) {
      why = "xdotool could not unmap the main window";
      return false;
    }
    now.minimised = true;
  }
  const bool changed = before.gestures != now.gestures || before.inkStrokes != now.inkStrokes ||
                       before.fullBleed != now.fullBleed || before.swapped != now.swapped ||
                       before.caption != now.caption || before.model != now.model ||
                       before.turning != now.turning || before.filled != now.filled ||
                       before.minimised != now.minimised;
  std::this_thread::sleep_for(changed ? 3s : 1s);
  return true;
}

// Presses the next of `keys` every `period` seconds from the window's start.
std::function<void(Product&, double)> every(double period, std::vector<std::string> keys) {
  auto next = std::make_shared<double>(0);
  auto index = std::make_shared<size_t>(0);
  return [=](Product& p, double t) {
    if (t < 0.05) *next = 0; // a new round
    if (t < *next) return;
    *next = t + period;
    const std::string& key = keys[(*index)++ % keys.size()];
    if (p.keys(key) && key == "f") {
      p.now.filled = !p.now.filled;
    }
  };
}

// Writes `picture`: hand_thumb_up.jpg beside its mirror image, once.
bool handsBesideTheirMirror(const fs::path& picture, std::string& why) {
#ifdef LF_MODELS_DIR
  if (fs::exists(picture)) {
    return true;
  }
  const fs::path photo = sharedFixtures / "vision" / "hand_thumb_up.jpg";
  const cv::Mat hand = cv::imread(photo.string());
  if (hand.empty()) {
    why = "fixture absent: " + photo.string();
    return false;
  }
  cv::Mat mirrored, pair;
  cv::flip(hand, mirrored, 1);
  cv::hconcat(hand, mirrored, pair);
  if (!cv::imwrite(picture.string(), pair, {cv::IMWRITE_JPEG_QUALITY, 95})) {
    why = "could not write " + picture.string();
    return false;
  }
  static const struct Removal {
    fs::path path;
    ~Removal() {
      std::error_code ignored;
      fs::remove(path, ignored);
    }
  } removal{picture};
  return true;
#else
  (void)picture;
  why = "built without hand detection";
  return false;
#endif
}

std::vector<std::pair<std::string, Case>> cases() {
  std::vector<std::pair<std::string, Case>> all;
  auto layout = [&](std::string name, Want want, std::function<void(Product&, double)> drive = nullptr) {
    all.push_back({std::move(name), Case{"synthetic", want, std::move(drive), nullptr}});
  };
  auto action = [&](std::string name, Want want, std::function<bool(Product&, std::string&)> act) {
    all.push_back({std::move(name), Case{"synthetic", want, nullptr, std::move(act)}});
  };
  layout("first_run", {});
  // The same with the window minimised and nobody but the tap reading the
  // camera: no preview is made (goal: <= 0.7 of first_run's cpu_ms_per_frame).
  layout("minimised_no_reader", {.minimised = true});
  layout("gestures_off", {.gestures = false});
  layout("full_bleed", {.fullBleed = true});
  layout("swap", {.swapped = true});
  // F every 0.6 s: fill, restore, fill..., the pane always on its way.
  layout("moving_by_keys", {}, every(0.6, {"f"}));
  // Scroll notches over the preview, as a trackpad's pinch arrives: ten
  // growing, ten shrinking, with the pointer held over the pane.
  layout("pinch", {}, [](Product& p, double t) {
    static int burst = 0;
    if (t < 0.05) burst = 0;
    const std::string button = burst++ % 2 ? "5" : "4";
    p.xdo({"mousemove", std::to_string(previewCentre.x), std::to_string(previewCentre.y), "click", "--repeat", "10",
           "--delay", "50", button},
          false);
  });
  layout("ink_500", {.inkStrokes = 500});
  layout("caption", {.caption = true});
  // A page on, every second, through the deck and back.
  layout("pdf_page_each_second", {}, every(1.0, {"Right", "Right", "Right", "Right", "Left", "Left", "Left", "Left"}));
  action("swap_on_off", {}, [](Product& p, std::string& why) {
    if (!typed(p, "s", why)) return false;
    std::this_thread::sleep_for(4s);
    return typed(p, "s", why);
  });
  action("page_changes", {}, [](Product& p, std::string& why) {
    for (const char* key : {"Right", "Right", "Left", "Left"}) {
      if (!typed(p, key, why)) return false;
      std::this_thread::sleep_for(1s);
    }
    return true;
  });
  action("clear_500_strokes", {.inkStrokes = 500}, [](Product& p, std::string& why) {
    p.now.inkStrokes = 0;
    return typed(p, "d d", why);
  });
  action("clear_5000_strokes", {.inkStrokes = 5000}, [](Product& p, std::string& why) {
    p.now.inkStrokes = 0;
    return typed(p, "d d", why);
  });
  action("model_load", {}, [](Product& p, std::string& why) {
    const size_t from = p.log().size();
    if (!loadModel(p, why)) return false;
    if (!p.waitForLog("model3d installed", 30s, from)) {
      why = "the dropped model was not installed within 30 s";
      return false;
    }
    return true;
  });
  layout("model_still", {.model = true});
  layout("model_turning", {.model = true, .turning = true});
  action("model_remove", {.model = true}, removeModel);
  layout("window_share", {.sharing = true});
  // A camera that shows two hands held up, both followed: the one-hand
  // photo beside its mirror image. (In the two-hand photo one hand covers
  // the other's palm, which the palm model then does not find: that camera
  // would show one hand followed and a search for the second.)
  const fs::path hands = fs::temp_directory_path() / ("lanternfly-bench-hands-" + std::to_string(getpid()) + ".jpg");
  all.push_back({"two_hands", Case{"picture:" + hands.string(), {}, nullptr, nullptr, handsBesideTheirMirror}});
  return all;
}

// Thirty minutes (LF_PRODUCT_SOAK_MINUTES) of a presenter's use, the
// application's private memory read after each round: the first half pages
// through the deck, inks and clears, drops a model, turns it and removes it;
// the second half shares a window (which replaces the deck for good) and
// inks and drops models over the share. Each half's first round fills the
// caches that round uses (glyphs, shaders, a model's first load), so its
// growth is counted from the end of that round to the end of the half.
// Counters: anon_mb_start and anon_mb_end (the whole run), anon_mb_max,
// anon_mb_with_model_max (read in each round with the model shown, 5 s
// after it stopped turning; goal: <= 160),
// growth_mb (the larger of the two halves' growth; goal: none beyond noise),
// rounds, fps (the slowest round at the tap). Long, so it runs only when
// the variable is set.
void BM_ProductSoak(benchmark::State& state) {
  for (auto _ : state) {
    const char* minutesText = std::getenv("LF_PRODUCT_SOAK_MINUTES");
    const double minutes = minutesText ? std::atof(minutesText) : 0;
    if (minutes <= 0) {
      state.SkipWithError("set LF_PRODUCT_SOAK_MINUTES (30 for the memory goal) to run the soak");
      return;
    }
    std::unique_ptr<Product>& product = sharedProduct("synthetic");
    if (!product || !product->alive()) {
      std::string error;
      product = Product::start("synthetic", error);
      if (!product) {
        state.SkipWithError(error.c_str());
        return;
      }
    }
    Product& p = *product;
    std::string why;
    if (!bringTo(p, {}, why)) {
      state.SkipWithError(why.c_str());
      return;
    }
    auto anon = [&] { return megabytes(ResidentMemory::of(p.pids()[0]).anon); };
    const auto halfTime = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(minutes * 30));
    const double start = anon();
    double peak = start, growth = 0, slowest = 1e9, withModel = 0;
    int rounds = 0;
    auto round = [&](bool sharing) {
      p.tap().begin();
      const auto from = Clock::now();
      if (!sharing) {
        for (const char* key : {"Right", "Right", "Right", "Right", "Left", "Left", "Left", "Left"}) {
          if (!typed(p, key, why)) return false;
          std::this_thread::sleep_for(1s);
        }
      }
      if (!p.drawStrokes(100) || !typed(p, "d d", why)) {
        why = "the strokes could not be drawn or cleared";
        return false;
      }
      std::this_thread::sleep_for(1s);
      const size_t logFrom = p.log().size();
      if (!loadModel(p, why)) return false;
      if (!p.waitForLog("model3d installed", 60s, logFrom)) {
        why = "the dropped model was not installed within a minute";
        return false;
      }
      std::this_thread::sleep_for(1s);
      if (!setTurning(p, true, why)) return false;
      std::this_thread::sleep_for(4s);
      if (!setTurning(p, false, why)) return false;
      std::this_thread::sleep_for(5s);
      const double shown = anon();
      withModel = std::max(withModel, shown);
      std::fprintf(stderr, "soak %s round %d, the model shown: %.1f MB\n", sharing ? "sharing" : "deck", rounds + 1,
                   shown);
      if (!removeModel(p, why)) return false;
      std::this_thread::sleep_for(2s);
      const Window w = summarise(p.tap().arrivals(), from, Clock::now());
      slowest = std::min(slowest, static_cast<double>(w.frames) / w.seconds);
      ++rounds;
      return true;
    };
    for (const bool sharing : {false, true}) {
      if (sharing && !shareWindow(p, why)) {
        state.SkipWithError(why.c_str());
        return;
      }
      const auto end = Clock::now() + halfTime;
      if (!round(sharing)) {
        state.SkipWithError(why.c_str());
        return;
      }
      const double settled = anon();
      double last = settled;
      while (Clock::now() < end) {
        if (!round(sharing)) {
          state.SkipWithError(why.c_str());
          return;
        }
        last = anon();
        peak = std::max(peak, last);
        std::fprintf(stderr, "soak %s round %d: %.1f MB\n", sharing ? "sharing" : "deck", rounds, last);
      }
      growth = std::max(growth, last - settled);
    }
    state.counters["anon_mb_start"] = start;
    state.counters["anon_mb_end"] = anon();
    state.counters["anon_mb_max"] = peak;
    state.counters["anon_mb_with_model_max"] = withModel;
    state.counters["growth_mb"] = growth;
    state.counters["rounds"] = rounds;
    state.counters["fps"] = slowest;
    if (!p.alive()) {
      state.SkipWithError("the application ended during the soak");
    }
  }
}

// Registered at start-up so that the cases run in the order above.
const bool registered = [] {
  for (auto& [name, c] : cases()) {
    benchmark::RegisterBenchmark(("BM_Product/" + name).c_str(), [name, c](benchmark::State& s) { BM_Product(s, name, c); })
        ->Iterations(1)
        ->Unit(benchmark::kSecond)
        ->UseRealTime();
  }
  // After the cases: it leaves the product sharing a window.
  benchmark::RegisterBenchmark("BM_ProductSoak", BM_ProductSoak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
  return true;
}();

} // namespace
} // namespace lanternfly::bench
