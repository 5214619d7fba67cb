// The whole application as a user starts it: installed into a temporary
// home's ~/.local, under its own Xvfb, with the synthetic camera and
// temporary XDG directories, the window opens with the setup sheet over it
// and shows a picture, and SIGTERM ends the process through the ordinary
// quit; while the setup sheet is up the menus' shortcuts still work and
// closing the window still quits; started from the build tree it shows the
// relocation view; with no display, or one that does not answer, it says so
// in one line and exits 1; the install set carries the desktop entry and
// the icon, and the window shows the icon. In the Wayland tier's headless
// sway it runs as a native Wayland client: it composites into the virtual
// camera, takes keys typed on the seat, and its picker shares the screen
// through the desktop portal into the virtual camera.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <xcb/xcb.h>

#include "Lanternfly/App/tests/ChildProcess.h"
#include "studio_quillmere_Lanternfly_CameraExtension/protocol/TapReader.h"
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// How long a quit may take to end the process in these tests. The app leaves
// within 5 s of the request whatever hangs; what follows in the sanitizer
// build (its leak check over the whole heap) can take as long again on a
// machine busy with other tests.
constexpr std::chrono::seconds kQuitWait{30};

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path makeTempDir(const char* name) {
  std::string templ = (fs::temp_directory_path() / (std::string(name) + "-XXXXXX")).string();
  return ::mkdtemp(templ.data());
}

using Child = lanternfly::testing::ChildProcess;

bool onPath(const char* program) {
  const std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// The environment of this process without the display, home, XDG and
// session-bus variables (so the application never reaches the user's own
// session or service manager), plus `extra`.
std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const char* drop : {"DISPLAY=", "WAYLAND_DISPLAY=", "QT_QPA_PLATFORM=", "XDG_", "LANTERNFLY_CAMERA=", "HOME=",
                             "DBUS_SESSION_BUS_ADDRESS="}) {
      replaced = replaced || entry.rfind(drop, 0) == 0;
    }
    if (replaced) {
      continue;
    }
    // Qt's X11 platform reads atom names with strndup past their unterminated
    // ends inside the reply, which the strict check reports; our own code is
    // checked strictly by the model tests.
    if (const std::string key = "ASAN_OPTIONS="; entry.rfind(key, 0) == 0) {
      std::string options = entry;
      if (auto at = options.find("strict_string_checks=1"); at != std::string::npos) {
        options.replace(at, std::string("strict_string_checks=1").size(), "strict_string_checks=0");
      }
      env.push_back(options);
      continue;
    }
    env.push_back(entry);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Distinct saturated colours (a channel spread above 96, which no grey of
// the window's own has) in an XWD dump of a true-colour screen, counting up
// to `limit`. Pixels are bits_per_pixel / 8 bytes, rows bytes_per_line apart.
// Counted in the rows above `rowFraction` of the image's width only.
size_t saturatedColours(const fs::path& file, size_t limit, double rowFraction = 1e9) {
  std::ifstream in(file, std::ios::binary);
  const std::vector<unsigned char> data((std::istreambuf_iterator<char>(in)), {});
  auto be32 = [&](size_t field) -> uint32_t {
    const size_t at = field * 4;
    return at + 4 <= data.size() ? (uint32_t(data[at]) << 24 | uint32_t(data[at + 1]) << 16 |
                                      uint32_t(data[at + 2]) << 8 | uint32_t(data[at + 3]))
                                 : 0;
  };
  const uint32_t headerSize = be32(0), width = be32(4), height = be32(5), bitsPerPixel = be32(11),
                 bytesPerLine = be32(12), colourCount = be32(19);
  const size_t pixelBytes = bitsPerPixel / 8;
  if (headerSize == 0 || pixelBytes < 3) {
    return 0;
  }
  const size_t start = headerSize + size_t(colourCount) * 12;
  std::set<uint32_t> seen;
  const auto rows = static_cast<uint32_t>(std::min<double>(height, width * rowFraction));
  for (uint32_t y = 0; y < rows && seen.size() < limit; y += 3) {
    for (uint32_t x = 0; x < width && seen.size() < limit; x += 5) {
      const size_t at = start + size_t(y) * bytesPerLine + size_t(x) * pixelBytes;
      if (at + 3 > data.size()) {
        return seen.size();
      }
      const uint8_t c0 = data[at], c1 = data[at + 1], c2 = data[at + 2];
      if (std::max({c0, c1, c2}) - std::min({c0, c1, c2}) > 96) {
        seen.insert(uint32_t(c0) | uint32_t(c1) << 8 | uint32_t(c2) << 16);
      }
    }
  }
  return seen.size();
}

// The mapped top-level windows on `display` with their titles (WM_NAME),
// less the toolkit's tiny helper windows (one of which shares the
// application's title).
std::vector<std::pair<xcb_window_t, std::string>> topLevels(const std::string& display) {
  std::vector<std::pair<xcb_window_t, std::string>> windows;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return windows;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
      auto* attributes =
          xcb_get_window_attributes_reply(connection, xcb_get_window_attributes(connection, children[i]), nullptr);
      const bool mapped = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(attributes);
      auto* geometry = mapped ? xcb_get_geometry_reply(connection, xcb_get_geometry(connection, children[i]), nullptr)
                              : nullptr;
      const bool helper = geometry == nullptr || geometry->width <= 3 || geometry->height <= 3;
      std::free(geometry);
      if (!mapped || helper) {
        continue;
      }
      auto* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, children[i], XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 64),
          nullptr);
      if (reply) {
        windows.emplace_back(children[i], std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                                      static_cast<size_t>(xcb_get_property_value_length(reply))));
        std::free(reply);
      }
    }
    std::free(tree);
  }
  xcb_disconnect(connection);
  return windows;
}

// The titles (WM_NAME) of the mapped top-level windows on `display`.
std::vector<std::string> topLevelTitles(const std::string& display) {
  std::vector<std::string> titles;
  for (const auto& [window, title] : topLevels(display)) {
    titles.push_back(title);
  }
  return titles;
}

// The WM_NORMAL_HINTS of the top-level window whose WM_CLASS names
// lanternfly on `display`, as the 18 fields of the ICCCM record; empty when
// there is no such window.
std::vector<uint32_t> lanternflySizeHints(const std::string& display) {
  std::vector<uint32_t> hints;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection)) {
    xcb_disconnect(connection);
    return hints;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  auto property = [&](xcb_window_t window, xcb_atom_t atom, xcb_atom_t type, uint32_t words) {
    std::string value;
    auto* reply = xcb_get_property_reply(connection, xcb_get_property(connection, 0, window, atom, type, 0, words), nullptr);
    if (reply) {
      value.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                   static_cast<size_t>(xcb_get_property_value_length(reply)));
      std::free(reply);
    }
    return value;
  };
  if (auto* tree = xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr)) {
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && hints.empty(); ++i) {
      std::string windowClass = property(children[i], XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 64);
      std::transform(windowClass.begin(), windowClass.end(), windowClass.begin(), ::tolower);
      if (windowClass.find("lanternfly") == std::string::npos) {
        continue;
      }
      const std::string raw = property(children[i], XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 18);
      if (raw.size() == 18 * 4) {
        hints.resize(18);
        std::memcpy(hints.data(), raw.data(), raw.size());
      }
    }
    std::free(tree);
  }
  xcb_disconnect(connection);
  return hints;
}

// The mapped top-level window titled `title` on `display` (0: none).
xcb_window_t topLevelWindow(const std::string& display, const std::string& title) {
  for (const auto& [window, shown] : topLevels(display)) {
    if (shown == title) {
      return window;
    }
  }
  return 0;
}

// Whether `window` carries an icon (_NET_WM_ICON with pixels).
bool hasIcon(const std::string& display, xcb_window_t window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  bool found = false;
  if (!xcb_connection_has_error(connection) && window != 0) {
    const char* name = "_NET_WM_ICON";
    auto* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom) {
      auto* reply = xcb_get_property_reply(
          connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr);
      found = reply && xcb_get_property_value_length(reply) >= 12;
      std::free(reply);
      std::free(atom);
    }
  }
  xcb_disconnect(connection);
  return found;
}

// What the screen shows where `window` lies: the root window's pixels over
// its rectangle (GetImage of the root, as a screen grabber reads them; xwd
// -root reassembles windows that carry colormaps of their own and shows
// some of them black though they are drawn right).
struct ScreenArea {
  size_t pixels = 0;
  size_t windowColour = 0; // the dark palette's window colour
  size_t bright = 0;       // text: every channel above 180
};
ScreenArea screenUnder(const std::string& display, xcb_window_t window) {
  ScreenArea area;
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  if (xcb_connection_has_error(connection) || window == 0) {
    xcb_disconnect(connection);
    return area;
  }
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  auto* geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
  auto* at = geometry ? xcb_translate_coordinates_reply(
                            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr)
                      : nullptr;
  auto* image = at ? xcb_get_image_reply(connection,
                                         xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, at->dst_x,
                                                       at->dst_y, geometry->width, geometry->height, ~0u),
                                         nullptr)
                   : nullptr;
  if (image != nullptr && image->depth == 24) {
    const uint8_t* p = xcb_get_image_data(image);
    const int length = xcb_get_image_data_length(image);
    for (int i = 0; i + 3 < length; i += 4) { // B, G, R, pad
      ++area.pixels;
      area.windowColour += std::abs(p[i] - 0x1e) <= 2 && std::abs(p[i + 1] - 0x1c) <= 2 && std::abs(p[i + 2] - 0x1c) <= 2;
      area.bright += std::min({p[i], p[i + 1], p[i + 2]}) > 180;
    }
  }
  std::free(image);
  std::free(at);
  std::free(geometry);
  xcb_disconnect(connection);
  return area;
}

// Asks `window` to close as a window manager's close button does
// (WM_DELETE_WINDOW).
void askToClose(const std::string& display, xcb_window_t window) {
  xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
  auto atom = [&](const char* name) {
    auto* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t value = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return value;
  };
  xcb_client_message_event_t event{};
  event.response_type = XCB_CLIENT_MESSAGE;
  event.format = 32;
  event.window = window;
  event.type = atom("WM_PROTOCOLS");
  event.data.data32[0] = atom("WM_DELETE_WINDOW");
  event.data.data32[1] = XCB_CURRENT_TIME;
  // Checked, so this waits for the server's answer: a connection closed
  // right after a flush can end before the server has taken the request in,
  // and then the message never reaches the window.
  std::free(xcb_request_check(connection, xcb_send_event_checked(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                                 reinterpret_cast<const char*>(&event))));
  xcb_disconnect(connection);
}

// Inside the private Wayland session of make test-wayland.
bool waylandTier() { return std::getenv("LF_WAYLAND_TIER_DIR") != nullptr && std::getenv("WAYLAND_DISPLAY") != nullptr; }

// The output of a shell command run in this process's environment (the
// Wayland session's); bounded by the command itself.
std::string commandOutput(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) {
      out.append(buffer, n);
    }
    ::pclose(pipe);
  }
  return out;
}

// Types on the Wayland session's seat through a virtual keyboard. The seat
// has no keyboard of its own: the client binds the new one only after it
// appears, so the keys wait a moment behind it.
bool typeOnWayland(const std::string& keys) {
  return std::system(("timeout 20 wtype -s 1000 " + keys + " -s 300").c_str()) == 0;
}

// The titles of the native Wayland windows (xdg-shell, not Xwayland's) that
// sway lists for the process `pid`.
std::vector<std::string> swayWindowsOf(pid_t pid) {
  const std::string tree = commandOutput("timeout 10 swaymsg -t get_tree 2>/dev/null");
  // In a window's object "name" comes before "pid" and "shell", with no
  // nested object between them.
  std::vector<std::string> titles;
  static const std::regex window(R"re("name": "([^"]*)",[^{}]*?"pid": (\d+),[^{}]*?"shell": "xdg_shell")re");
  for (std::sregex_iterator it(tree.begin(), tree.end(), window), end; it != end; ++it) {
    if (std::stol((*it)[2].str()) == pid) {
      titles.push_back((*it)[1].str());
    }
  }
  return titles;
}

// Where sway shows the window titled `title`: x, y, width, height on the
// output; nothing when it lists no such window.
std::optional<std::array<int, 4>> swayWindowRect(const std::string& title) {
  const std::string tree = commandOutput("timeout 10 swaymsg -t get_tree 2>/dev/null");
  // A node's "rect" comes before its "name".
  const size_t name = tree.find("\"name\": \"" + title + "\"");
  const size_t rect = name == std::string::npos ? std::string::npos : tree.rfind("\"rect\": {", name);
  std::array<int, 4> r{};
  if (rect == std::string::npos ||
      std::sscanf(tree.c_str() + rect, "\"rect\": { \"x\": %d, \"y\": %d, \"width\": %d, \"height\": %d", &r[0],
                  &r[1], &r[2], &r[3]) != 4) {
    return std::nullopt;
  }
  return r;
}

// Clicks (or double-clicks) at (x, y) of the session's output through the
// tier's virtual pointer.
bool clickOnWayland(int x, int y, int clicks = 1) {
  const char* pointer = std::getenv("LF_WAYLAND_POINTER");
  const char* size = std::getenv("LF_WAYLAND_OUTPUT_SIZE");
  int width = 1280, height = 720;
  if (size != nullptr) {
    std::sscanf(size, "%dx%d", &width, &height);
  }
  return pointer != nullptr && std::system(("timeout 20 '" + std::string(pointer) + "' " + std::to_string(x) + " " +
                                            std::to_string(y) + " " + std::to_string(width) + " " +
                                            std::to_string(height) + " " + std::to_string(clicks))
                                               .c_str()) == 0;
}

class AppSystemTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* tool : {"Xvfb", "xwd"}) {
      if (!onPath(tool) && !waylandTier()) {
        GTEST_SKIP() << tool << " is not installed (scripts/deps/app.txt)";
      }
    }
    home_ = makeTempDir("lanternfly-app-home");
    for (const char* dir : {"config", "data", "state", "cache", "runtime"}) {
      fs::create_directories(home_ / dir);
    }
    fs::permissions(home_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The launch-time update check and the analytics flushes stay on this
    // machine: https addresses on loopback where nothing listens.
    fs::create_directories(home_ / "config" / "Lanternfly");
    std::ofstream(home_ / "config" / "Lanternfly" / "settings.json")
        << R"({"LanternflyUpdateManifestURL": "https://127.0.0.1:9/manifest.json",)"
        << R"( "studio.quillmere.Lanternfly.analytics.ingestHost": "127.0.0.1:9"})";
  }
  void TearDown() override {
    // The application starts the camera daemon on its first launch, which
    // runs on as the user's service would: stop it by the pid the
    // application logged when it started it, bounded.
    if (app_) {
      // The application ends first: one still running would start the
      // daemon stopped below again, and that one would outlive the test.
      if (!app_->wait(std::chrono::seconds(5)) && app_->pid() > 0) {
        ::kill(app_->pid(), SIGTERM);
        if (!app_->wait(std::chrono::seconds(30))) {
          ::kill(app_->pid(), SIGKILL);
          app_->wait(std::chrono::seconds(10));
        }
      }
      for (pid_t daemon : startedDaemons(app_->output())) {
        stopProcess(daemon);
      }
      app_.reset();
    }
    xvfb_.reset();
    std::error_code ec;
    if (!home_.empty()) {
      fs::remove_all(home_, ec);
    }
  }

  // Starts Xvfb on a display it picks itself; returns ":N".
  std::string startXvfb() { return lanternfly::testing::startXvfb(xvfb_, environmentWith({})); }

  Child& startApp(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                  bool captureStdout = false) {
    app_ = std::make_unique<Child>(argv, env, captureStdout);
    return *app_;
  }

  // A frame of the virtual camera, as call applications read it.
  using TapFrame = lanternfly::TapReader::Frame;
  static const uint8_t* pixelOf(const TapFrame& frame, int x, int y) {
    return frame.pixels + size_t(y) * frame.stride + size_t(x) * 4;
  }
  // The camera's saturated stripes along the foot of the frame.
  static bool cameraAtTheFoot(const TapFrame& frame) {
    for (int x = 0; x < 1920; x += 16) {
      const uint8_t* p = pixelOf(frame, x, 1070);
      if (std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]}) > 96) {
        return true;
      }
    }
    return false;
  }
  // Where the middle of the welcome slide lies: centred, where the welcome
  // deck places it, or at the top left, the home placement that the setup
  // sheet sends a slide to when it opens after the slide came.
  static constexpr std::array<std::array<int, 2>, 2> kSlideMiddles{{{960, 540}, {370, 218}}};
  static int brightest(const TapFrame& frame, const std::array<int, 2>& at) {
    const uint8_t* p = pixelOf(frame, at[0], at[1]);
    return std::max({p[0], p[1], p[2]});
  }
  // The welcome slide's dark pane, the camera around it.
  static bool slideOverTheCamera(const TapFrame& frame) {
    return std::any_of(kSlideMiddles.begin(), kSlideMiddles.end(),
                       [&](const auto& at) { return brightest(frame, at) < 90; }) &&
           cameraAtTheFoot(frame);
  }
  // The camera alone: its stripes where the slide would be too.
  static bool cameraWithoutTheSlide(const TapFrame& frame) {
    return std::all_of(kSlideMiddles.begin(), kSlideMiddles.end(),
                       [&](const auto& at) { return brightest(frame, at) > 150; }) &&
           cameraAtTheFoot(frame);
  }

  // The stand-in portal's shared picture (red, green, blue and white
  // quarters) in the pane at the top left, as a live window capture sits.
  static bool theSharedPictureInThePane(const TapFrame& frame) {
    auto near = [&](int x, int y, int r, int g, int b) {
      const uint8_t* p = pixelOf(frame, x, y);
      return std::abs(p[2] - r) < 48 && std::abs(p[1] - g) < 48 && std::abs(p[0] - b) < 48;
    };
    return near(200, 120, 0xE0, 0x10, 0x20) && near(560, 120, 0x20, 0xC0, 0x40) &&
           near(200, 330, 0x30, 0x50, 0xF0) && cameraAtTheFoot(frame);
  }

  // True once a frame of the daemon's tap satisfies `wanted` (bounded: a
  // minute). When none does, the failure says how many frames came and what
  // the last one held where the checks look.
  ::testing::AssertionResult tapShows(bool (*wanted)(const TapFrame&)) {
    bool shown = false;
    int frames = 0;
    std::string last = "no frame";
    try {
      lanternfly::TapReader tap(home_ / "runtime" / "lanternfly" / "source.sock", 5000);
      const auto tapEnd = Clock::now() + std::chrono::seconds(60);
      while (!shown && Clock::now() < tapEnd) {
        tap.readFrame(1000, [&](const TapFrame& frame) {
          ++frames;
          shown = wanted(frame);
          last.clear();
          for (const auto& at : kSlideMiddles) {
            const uint8_t* p = pixelOf(frame, at[0], at[1]);
            last += "BGR " + std::to_string(p[0]) + "," + std::to_string(p[1]) + "," + std::to_string(p[2]) +
                    " at (" + std::to_string(at[0]) + ", " + std::to_string(at[1]) + "), ";
          }
          last += cameraAtTheFoot(frame) ? "the camera at the foot" : "no camera at the foot";
        });
      }
    } catch (const std::exception& e) {
      return ::testing::AssertionFailure() << "tap: " << e.what();
    }
    if (shown) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << frames << " frames in a minute, the last: " << last;
  }

  // The pids of the camera daemons the application says it started.
  static std::vector<pid_t> startedDaemons(const std::string& output) {
    std::vector<pid_t> pids;
    static const std::regex started(R"(Started \S*lanternfly-camd \(pid (\d+)\))");
    for (std::sregex_iterator it(output.begin(), output.end(), started), end; it != end; ++it) {
      pids.push_back(static_cast<pid_t>(std::stol((*it)[1].str())));
    }
    return pids;
  }

  // SIGTERM, then SIGKILL after 5 s; only a process still running the daemon.
  static void stopProcess(pid_t pid) {
    std::error_code ec;
    const auto exe = fs::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec).string();
    if (ec || exe.find("lanternfly-camd") == std::string::npos) {
      return;
    }
    ::kill(pid, SIGTERM);
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (::kill(pid, 0) == 0 && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ::kill(pid, SIGKILL);
  }

  // Installs the build into the temporary home's ~/.local; returns the
  // installed executable.
  std::string install() { return install(home_ / ".local"); }
  std::string install(const fs::path& prefix) {
    Child cmake({LF_CMAKE, "--install", LF_BUILD_DIR, "--prefix", prefix.string()}, environmentWith({}), true);
    const auto status = cmake.wait(std::chrono::seconds(120));
    EXPECT_EQ(status, 0) << cmake.output();
    return (prefix / "bin" / "lanternfly").string();
  }

  std::vector<std::string> appEnvironment(const std::string& display, bool syntheticCamera = true) {
    // The tests follow the application by its info lines; by default the
    // terminal gets only warnings and errors.
    std::vector<std::string> extra = {"LANTERNFLY_LOG_LEVEL=info", "HOME=" + home_.string(),
                                      "XDG_CONFIG_HOME=" + (home_ / "config").string(),
                                      "XDG_DATA_HOME=" + (home_ / "data").string(),
                                      "XDG_STATE_HOME=" + (home_ / "state").string(),
                                      "XDG_CACHE_HOME=" + (home_ / "cache").string(),
                                      "XDG_RUNTIME_DIR=" + (home_ / "runtime").string()};
    if (syntheticCamera) {
      extra.push_back("LANTERNFLY_CAMERA=synthetic");
    }
    if (!display.empty()) {
      extra.push_back("DISPLAY=" + display);
    }
    // The test run's shader cache rather than a cold one in every test's home.
    if (const char* cache = std::getenv("LF_TEST_SHADER_CACHE"); cache != nullptr && *cache != '\0') {
      extra.push_back(std::string("MESA_SHADER_CACHE_DIR=") + cache);
    }
    return environmentWith(extra);
  }

  // Waits for the top-level window titled `title`; 0 when none shows.
  static xcb_window_t waitForWindow(const std::string& display, const std::string& title) {
    for (const auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
      if (const xcb_window_t window = topLevelWindow(display, title)) {
        return window;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return 0;
  }

  // Gives `window` the keyboard focus and types `keys` (xdotool's names).
  void typeInto(const std::string& display, xcb_window_t window, const std::string& keys) {
    Child focus({"xdotool", "windowfocus", "--sync", std::to_string(window)}, appEnvironment(display), true);
    EXPECT_EQ(focus.wait(std::chrono::seconds(20)), 0) << focus.output();
    Child type({"xdotool", "key", "--clearmodifiers", keys}, appEnvironment(display), true);
    EXPECT_EQ(type.wait(std::chrono::seconds(20)), 0) << type.output();
  }

  // The first launch up to the setup sheet over the window; the sheet's window.
  xcb_window_t launchToTheSetupSheet(const std::string& display) {
    Child& app = startApp({install()}, appEnvironment(display));
    EXPECT_TRUE(app.waitForText("setup sheet shown", std::chrono::seconds(90))) << app.output();
    return waitForWindow(display, "Welcome to Lanternfly");
  }

  fs::path home_;
  std::unique_ptr<lanternfly::testing::ChildProcess> xvfb_;
  std::unique_ptr<Child> app_;
};

TEST_F(AppSystemTest, WindowOpensShowsThePictureAndQuitsOnSigterm) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string installed = install();
  Child& app = startApp({installed}, appEnvironment(display));
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  EXPECT_EQ(app.output().find("relocation view"), std::string::npos);
  // A first launch opens the installed welcome deck and places its slide,
  // and presents the setup sheet over the window.
  EXPECT_TRUE(app.waitForText("(welcome deck)", std::chrono::seconds(30))) << app.output();
  bool sheetShown = false;
  for (const auto sheetEnd = Clock::now() + std::chrono::seconds(30); !sheetShown && Clock::now() < sheetEnd;) {
    const auto titles = topLevelTitles(display);
    sheetShown = std::find(titles.begin(), titles.end(), "Welcome to Lanternfly") != titles.end();
    if (!sheetShown) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  EXPECT_TRUE(sheetShown) << "no setup sheet on the first launch\n" << app.output();
  // The screen shows the sheet drawn, in the dark palette with its texts,
  // not a black or empty rectangle.
  ScreenArea sheetOnScreen;
  for (const auto drawnEnd = Clock::now() + std::chrono::seconds(30); Clock::now() < drawnEnd;) {
    sheetOnScreen = screenUnder(display, topLevelWindow(display, "Welcome to Lanternfly"));
    if (sheetOnScreen.windowColour > sheetOnScreen.pixels / 3 && sheetOnScreen.bright > 200) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_GT(sheetOnScreen.windowColour, sheetOnScreen.pixels / 3) << "the sheet is not drawn on the screen";
  EXPECT_GT(sheetOnScreen.bright, 200u) << "no text on the sheet on the screen";

  // The synthetic camera's picture (colour stripes) reaches the preview
  // through the pump: the window itself is all greys.
  const fs::path shot = home_ / "window.xwd";
  size_t colours = 0;
  const auto end = Clock::now() + std::chrono::seconds(120);
  while (Clock::now() < end && colours < 4) {
    // The window alone, counted in its preview band (its top, 9/16 of its
    // width high, less the filmstrip at its foot): the views below the
    // preview have colours of their own.
    Child xwd({"xwd", "-name", "Lanternfly", "-silent", "-display", display, "-out", shot.string()},
              appEnvironment(display));
    ASSERT_EQ(xwd.wait(std::chrono::seconds(20)), 0) << xwd.output();
    colours = saturatedColours(shot, 64, 0.45);
    if (colours < 4) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  }
  EXPECT_GE(colours, 4u) << "no camera picture on the screen";
  if (const char* keep = std::getenv("LANTERNFLY_KEEP_SCREENSHOT")) {
    fs::copy_file(shot, keep, fs::copy_options::overwrite_existing);
  }

  // What call applications see: the daemon's tap shows the composite, the
  // camera's stripes around the welcome slide's dark pane.
  EXPECT_TRUE(tapShows(slideOverTheCamera)) << "the virtual camera never showed the slide over the camera\n"
                                            << app.output();

  // The window manager is told the size rule: content 480x636 to
  // 1280x1086, the height above 366 in proportion 16:9 to the width, with
  // the menu bar's height on top of each.
  const std::vector<uint32_t> hints = lanternflySizeHints(display);
  ASSERT_EQ(hints.size(), 18u) << "no lanternfly window with size hints";
  constexpr uint32_t pMinSize = 1u << 4, pMaxSize = 1u << 5, pAspect = 1u << 7, pBaseSize = 1u << 8;
  EXPECT_EQ(hints[0] & (pMinSize | pMaxSize | pAspect | pBaseSize), pMinSize | pMaxSize | pAspect | pBaseSize);
  const uint32_t bar = hints[16] - 366;
  EXPECT_GT(bar, 10u) << "the menu bar's height";
  EXPECT_LT(bar, 60u);
  EXPECT_EQ(std::vector<uint32_t>(hints.begin() + 5, hints.begin() + 9),
            (std::vector<uint32_t>{480, 636 + bar, 1280, 1086 + bar}));
  EXPECT_EQ(std::vector<uint32_t>(hints.begin() + 11, hints.begin() + 16), (std::vector<uint32_t>{16, 9, 16, 9, 0}));

  // The window carries the application's icon.
  EXPECT_TRUE(hasIcon(display, topLevelWindow(display, "Lanternfly"))) << "no _NET_WM_ICON on the window";

  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  // The quit gives analytics at most 3 s, then the teardown runs.
  const auto status = app.wait(kQuitWait);
  ASSERT_TRUE(status) << "still running " << kQuitWait.count() << " s after SIGTERM\n" << app.output();
  EXPECT_EQ(*status, 0) << app.output();
  // The signal took the ordinary quit, which gives analytics its time.
  EXPECT_NE(app.output().find("quit requested; analytics gets at most 3000 ms"), std::string::npos) << app.output();
  EXPECT_NE(app.output().find("quit"), std::string::npos) << app.output();
  EXPECT_TRUE(fs::exists(home_ / "config" / "Lanternfly" / "settings.json")) << "the window's frame is saved";
}

// A Wayland session (make test-wayland: headless sway with the stand-in
// portal backend): the application runs as a native Wayland client, with no
// X display to fall back on; its composite reaches the virtual camera; keys
// typed on the session's seat reach it; the picker's entry shares the screen
// through the desktop portal into the virtual camera; and Ctrl+Q quits while
// the share runs.
TEST_F(AppSystemTest, AsANativeWaylandClientItCompositesTakesKeysAndSharesTheScreen) {
  if (!waylandTier() || std::getenv("LF_WAYLAND_POINTER") == nullptr) {
    GTEST_SKIP() << "needs the private Wayland session of make test-wayland";
  }
  if (!onPath("wtype") || !onPath("swaymsg")) {
    GTEST_SKIP() << "wtype and swaymsg are not installed (scripts/deps/wayland.txt)";
  }
  // Set up before: once the camera is installed the setup sheet goes, and
  // the main window has the keyboard. The window's size is fixed, so the
  // picker's button has a known place in it.
  std::ofstream(home_ / "config" / "Lanternfly" / "settings.json")
      << R"({"LanternflyUpdateManifestURL": "https://127.0.0.1:9/manifest.json",)"
      << R"( "studio.quillmere.Lanternfly.analytics.ingestHost": "127.0.0.1:9",)"
      << R"( "studio.quillmere.Lanternfly.setupCompleted": true,)"
      << R"( "LanternflyMainWindow.v5": {"x": 0, "y": 0, "width": 1280, "height": 1086}})";
  const fs::path socket = fs::path(std::getenv("XDG_RUNTIME_DIR")) / std::getenv("WAYLAND_DISPLAY");
  const std::string installed = install();
  std::vector<std::string> env = appEnvironment("");
  for (const std::string& e : {"WAYLAND_DISPLAY=" + socket.string(), std::string("QT_QPA_PLATFORM=wayland"),
                               std::string("XDG_SESSION_TYPE=wayland"),
                               "DBUS_SESSION_BUS_ADDRESS=" + std::string(std::getenv("DBUS_SESSION_BUS_ADDRESS"))}) {
    env.push_back(e);
  }
  Child& app = startApp({installed}, env);
  ASSERT_GT(app.pid(), 0);
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  auto onlyTheMainWindow = [&] {
    const auto titles = swayWindowsOf(app.pid());
    return titles == std::vector<std::string>{"Lanternfly"};
  };
  ASSERT_TRUE(app.waitForText("marking extension as installed", std::chrono::seconds(90))) << app.output();
  EXPECT_TRUE(tapShows(slideOverTheCamera)) << "the virtual camera never showed the slide over the camera\n"
                                            << app.output();
  bool alone = false;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !alone && Clock::now() < end;) {
    alone = onlyTheMainWindow();
    if (!alone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(alone) << "sway lists other windows than the application's own xdg-shell main window\n"
                     << commandOutput("swaymsg -t get_tree");

  ASSERT_TRUE(typeOnWayland("v"));
  EXPECT_TRUE(tapShows(cameraWithoutTheSlide)) << "V did not hide the slide\n" << app.output();
  ASSERT_TRUE(typeOnWayland("v"));
  EXPECT_TRUE(tapShows(slideOverTheCamera)) << "V did not bring the slide back\n" << app.output();

  // The deck panel's "Choose window…" button opens the picker; its one
  // entry, double-clicked, opens the portal's choice (the stand-in answers
  // at once) and puts the share on deck; G takes it live.
  const auto window = swayWindowRect("Lanternfly");
  ASSERT_TRUE(window) << commandOutput("swaymsg -t get_tree");
  ASSERT_TRUE(clickOnWayland((*window)[0] + 366, (*window)[1] + 919));
  std::optional<std::array<int, 4>> picker;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !picker && Clock::now() < end;) {
    picker = swayWindowRect("Choose a screen or window to share");
    if (!picker) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(picker) << "the picker did not open\n" << commandOutput("swaymsg -t get_tree");
  // Its entry's row lies under the header: double-clicked down the picker's
  // left part until the picker goes.
  for (int dy = 60; dy < (*picker)[3] - 60 && swayWindowRect("Choose a screen or window to share"); dy += 30) {
    ASSERT_TRUE(clickOnWayland((*picker)[0] + (*picker)[2] / 4, (*picker)[1] + dy, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  ASSERT_TRUE(app.waitForText("Window capture started", std::chrono::seconds(30))) << app.output();
  ASSERT_TRUE(typeOnWayland("g"));
  EXPECT_TRUE(tapShows(theSharedPictureInThePane)) << "the shared screen never reached the virtual camera\n"
                                                   << app.output();

  ASSERT_TRUE(typeOnWayland("-M ctrl q -m ctrl"));
  const auto status = app.wait(kQuitWait);
  ASSERT_TRUE(status) << "still running " << kQuitWait.count() << " s after Ctrl+Q\n" << app.output();
  EXPECT_EQ(*status, 0) << app.output();
  EXPECT_NE(app.output().find("quit requested"), std::string::npos) << app.output();
}

// The real camera backend, wherever there is no camera (CI): the window
// still opens and the process still ends cleanly.
TEST_F(AppSystemTest, WithTheRealCameraBackendTheWindowOpensAndQuits) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string installed = install();
  Child& app = startApp({installed}, appEnvironment(display, false));
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  // Quit once the pump runs (its start compiles the compositor's shaders,
  // which a quit would wait for).
  ASSERT_TRUE(app.waitForText("FramePump running", std::chrono::seconds(120))) << app.output();
  // Without a camera the slide still goes out, over the plain dark
  // background, and the log says why.
  if (app.output().find("no video capture device found") != std::string::npos ||
      app.waitForText("no video capture device found", std::chrono::seconds(10))) {
    EXPECT_TRUE(app.waitForText("no camera picture for", std::chrono::seconds(60))) << app.output();
    EXPECT_EQ(app.output().find("only Lanternfly itself"), std::string::npos) << app.output();
    bool framesArrive = false;
    try {
      lanternfly::TapReader tap(home_ / "runtime" / "lanternfly" / "source.sock", 5000);
      int frames = 0;
      const auto tapEnd = Clock::now() + std::chrono::seconds(60);
      while (frames < 10 && Clock::now() < tapEnd) {
        tap.readFrame(1000, [&](const lanternfly::TapReader::Frame& frame) {
          // A corner is the plain background, not the daemon's test pattern.
          const uint8_t* corner = frame.pixels + size_t(8) * frame.stride + size_t(8) * 4;
          frames += std::max({corner[0], corner[1], corner[2]}) < 40 ? 1 : 0;
        });
      }
      framesArrive = frames >= 10;
    } catch (const std::exception& e) {
      ADD_FAILURE() << "tap: " << e.what();
    }
    EXPECT_TRUE(framesArrive) << "no frames on the virtual camera without a camera\n" << app.output();
  }
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  // The quit gives analytics at most 3 s, then the teardown runs.
  const auto status = app.wait(kQuitWait);
  ASSERT_TRUE(status) << "still running " << kQuitWait.count() << " s after SIGTERM\n" << app.output();
  EXPECT_EQ(*status, 0) << app.output();
}

TEST_F(AppSystemTest, FromTheBuildTreeItOffersToMoveAndQuitsOnSigterm) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  Child& app = startApp({LF_APP_PATH}, appEnvironment(display));
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  EXPECT_NE(app.output().find("relocation view shown"), std::string::npos) << app.output();
  EXPECT_EQ(app.output().find("picked input"), std::string::npos) << "no camera is opened\n" << app.output();
  // The view has no window manager's close button: Escape closes it, which
  // quits. (The signal quits as well, below, should it not.)
  if (onPath("xdotool")) {
    if (const xcb_window_t view = waitForWindow(display, "Lanternfly")) {
      typeInto(display, view, "Escape");
      EXPECT_TRUE(app.waitForText("quit requested", std::chrono::seconds(30))) << app.output();
    }
  }
  ::kill(app.pid(), SIGTERM);
  // The quit gives analytics at most 3 s, then the teardown runs.
  const auto status = app.wait(kQuitWait);
  ASSERT_TRUE(status) << "still running " << kQuitWait.count() << " s after SIGTERM\n" << app.output();
  EXPECT_EQ(*status, 0) << app.output();
}

// Installed anywhere but ~/.local it offers to move itself there: the move
// copies it, starts the copy and ends; the copy, asking for a running
// window as every launch does, must hear that this one is leaving and run
// on once it is gone, not leave the presenter with none.
TEST_F(AppSystemTest, MovedToLocalTheCopyRunsOnOnceTheFirstHasEnded) {
  if (!onPath("xdotool")) {
    GTEST_SKIP() << "xdotool is not installed; the move button cannot be pressed";
  }
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string elsewhere = install(home_ / "Downloads" / "lanternfly");
  Child& app = startApp({elsewhere}, appEnvironment(display));
  ASSERT_TRUE(app.waitForText("relocation view shown", std::chrono::seconds(60))) << app.output();
  const xcb_window_t view = waitForWindow(display, "Lanternfly");
  ASSERT_NE(view, 0u) << app.output();
  // The view is a fixed card: its move button sits across the middle, two
  // thirds of the way down.
  Child geometry({"xdotool", "getwindowgeometry", std::to_string(view)}, appEnvironment(display), true);
  ASSERT_EQ(geometry.wait(std::chrono::seconds(20)), 0) << geometry.output();
  std::smatch size;
  const std::string text = geometry.output();
  ASSERT_TRUE(std::regex_search(text, size, std::regex(R"(Geometry: (\d+)x(\d+))"))) << text;
  const int x = std::stoi(size[1].str()) / 2;
  const int y = std::stoi(size[2].str()) * 674 / 1000;
  Child click({"xdotool", "mousemove", "--window", std::to_string(view), std::to_string(x), std::to_string(y), "click",
               "1"},
              appEnvironment(display), true);
  ASSERT_EQ(click.wait(std::chrono::seconds(20)), 0) << click.output();
  const auto status = app.wait(kQuitWait);
  ASSERT_TRUE(status) << "the first copy still runs after the move\n" << app.output();
  EXPECT_EQ(*status, 0) << app.output();
  EXPECT_EQ(app.output().find("another launch asked for the window"), std::string::npos) << app.output();
  // The first's own "window shown" is its relocation view's; the copy's is the next one.
  const size_t firstOutput = app.output().find("window shown") + 1;

  // The copy is a process of its own (not our child): found by its executable.
  const fs::path moved = home_ / ".local" / "bin" / "lanternfly";
  const auto runningCopy = [&moved]() -> pid_t {
    for (const auto& entry : fs::directory_iterator("/proc")) {
      std::error_code ec;
      const fs::path exe = fs::read_symlink(entry.path() / "exe", ec);
      if (!ec && exe == moved) {
        return static_cast<pid_t>(std::stol(entry.path().filename().string()));
      }
    }
    return 0;
  };
  pid_t copy = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(30); copy == 0 && Clock::now() < end;) {
    copy = runningCopy();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_NE(copy, 0) << "the moved copy was not started\n" << app.output();
  // It waits for the first one's lock, then opens its window and runs on.
  // The copy writes to the stderr it inherited from the first, so its log
  // follows the first's in the same pipe.
  EXPECT_TRUE(app.waitForText("window shown", std::chrono::seconds(60), firstOutput))
      << "the moved copy opened no window\n" << app.output();
  ASSERT_TRUE(waitForWindow(display, "Lanternfly")) << app.output();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_EQ(runningCopy(), copy) << "the moved copy ended instead of running on";
  ::kill(copy, SIGTERM);
  for (const auto end = Clock::now() + kQuitWait; ::kill(copy, 0) == 0 && Clock::now() < end;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_NE(::kill(copy, 0), 0) << "the moved copy still runs after SIGTERM";
  ::kill(copy, SIGKILL);
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::error_code ec;
    if (fs::read_symlink(entry.path() / "exe", ec).string().rfind(home_.string(), 0) == 0) {
      stopProcess(static_cast<pid_t>(std::stol(entry.path().filename().string())));
    }
  }
}

// One application per session: a second launch brings the first's window
// to the front and ends at once with status 0; the first runs on.
TEST_F(AppSystemTest, ASecondLaunchRaisesTheFirstAndExitsZero) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string installed = install();
  Child& first = startApp({installed}, appEnvironment(display));
  ASSERT_TRUE(first.waitForText("window shown", std::chrono::seconds(60))) << first.output();
  Child second({installed}, appEnvironment(display));
  const auto status = second.wait(std::chrono::seconds(60));
  ASSERT_TRUE(status) << "the second launch still runs\n" << second.output();
  EXPECT_EQ(*status, 0) << second.output();
  EXPECT_NE(second.output().find("already running"), std::string::npos) << second.output();
  EXPECT_EQ(second.output().find("window shown"), std::string::npos) << second.output();
  EXPECT_TRUE(first.waitForText("another launch asked for the window", std::chrono::seconds(10))) << first.output();
  EXPECT_FALSE(first.wait(std::chrono::milliseconds(0))) << "the first one ended\n" << first.output();
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  const auto firstStatus = first.wait(kQuitWait);
  ASSERT_TRUE(firstStatus) << first.output();
  EXPECT_EQ(*firstStatus, 0) << first.output();
  // Once the first is gone, a launch runs again.
  Child third({installed}, appEnvironment(display));
  EXPECT_TRUE(third.waitForText("window shown", std::chrono::seconds(60))) << third.output();
  ::kill(third.pid(), SIGTERM);
  EXPECT_TRUE(third.wait(kQuitWait)) << third.output();
  for (pid_t daemon : startedDaemons(third.output())) {
    stopProcess(daemon);
  }
}

// A killed camera daemon is started again by the application (no service
// manager here); meanwhile the camera reads as restarting, never as not
// installed, and the setup sheet does not come back.
TEST_F(AppSystemTest, AKilledDaemonIsStartedAgainWithoutTheSetupSheet) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string installed = install();
  Child& app = startApp({installed}, appEnvironment(display));
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  ASSERT_TRUE(app.waitForText("marking extension as installed", std::chrono::seconds(120))) << app.output();
  const auto daemons = startedDaemons(app.output());
  ASSERT_EQ(daemons.size(), 1u) << app.output();
  auto sheetShown = [&] {
    const auto titles = topLevelTitles(display);
    return std::find(titles.begin(), titles.end(), "Welcome to Lanternfly") != titles.end();
  };
  const bool sheetBefore = sheetShown();
  ASSERT_EQ(::kill(daemons[0], SIGKILL), 0);
  ASSERT_TRUE(app.waitForText("Lost sink binding; restarting the virtual camera", std::chrono::seconds(30)))
      << app.output();
  const auto end = Clock::now() + std::chrono::seconds(90);
  auto installedCount = [&] {
    size_t n = 0;
    for (size_t at = app.output().find("marking extension as installed"); at != std::string::npos;
         at = app.output().find("marking extension as installed", at + 1)) {
      ++n;
    }
    return n;
  };
  bool sheetDuring = false;
  while (Clock::now() < end && installedCount() < 2) {
    sheetDuring = sheetDuring || (!sheetBefore && sheetShown());
    app.waitForText("\n\n\n", std::chrono::milliseconds(200)); // reads the output meanwhile
  }
  EXPECT_EQ(installedCount(), 2u) << "the daemon never came back\n" << app.output();
  EXPECT_EQ(startedDaemons(app.output()).size(), 2u) << app.output();
  EXPECT_FALSE(sheetDuring) << "the setup sheet came back";
  EXPECT_EQ(app.output().find("marking extension as not running"), std::string::npos) << app.output();
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  EXPECT_TRUE(app.wait(kQuitWait)) << app.output();
}

// The install set lists the application where desktops look: a valid
// desktop entry naming the installed executable, and the icon in the
// hicolor theme as SVG and PNG sizes.
TEST_F(AppSystemTest, TheInstallListsTheApplicationWithItsIcon) {
  const std::string installed = install();
  const fs::path share = home_ / ".local" / "share";
  const fs::path entry = share / "applications" / "studio.quillmere.Lanternfly.desktop";
  ASSERT_TRUE(fs::exists(entry));
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("\nExec=" + installed + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nIcon=studio.quillmere.Lanternfly\n"), std::string::npos) << text;
  if (onPath("desktop-file-validate")) {
    Child validate({"desktop-file-validate", entry.string()}, environmentWith({}), true);
    EXPECT_EQ(validate.wait(std::chrono::seconds(20)), 0) << validate.output();
  } else {
    ADD_FAILURE() << "desktop-file-validate is not installed (scripts/deps/app.txt)";
  }
  const fs::path icons = share / "icons" / "hicolor";
  EXPECT_TRUE(fs::exists(icons / "scalable/apps/studio.quillmere.Lanternfly.svg"));
  for (const char* size : {"16x16", "32x32", "48x48", "128x128", "256x256"}) {
    EXPECT_TRUE(fs::exists(icons / size / "apps/studio.quillmere.Lanternfly.png")) << size;
  }
}

// The setup sheet traps nobody: the override and Quit reach the shell by
// their shortcuts while it is up.
TEST_F(AppSystemTest, WhileTheSetupSheetIsUpTheShortcutsWork) {
  if (!onPath("xdotool")) {
    GTEST_SKIP() << "xdotool is not installed (scripts/deps/app.txt)";
  }
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const xcb_window_t sheet = launchToTheSetupSheet(display);
  ASSERT_NE(sheet, 0u) << app_->output();
  const auto before = topLevels(display);
  // The override's shortcut asks first; Escape answers Cancel.
  typeInto(display, sheet, "ctrl+alt+shift+s");
  EXPECT_TRUE(app_->waitForText("alert shown: Skip the setup walkthrough?", std::chrono::seconds(20)))
      << app_->output();
  // No window manager hands the new alert the focus here: give it the keys
  // directly, as a desktop would.
  xcb_window_t alert = 0;
  for (const auto end = Clock::now() + std::chrono::seconds(20); alert == 0 && Clock::now() < end;) {
    for (const auto& shown : topLevels(display)) {
      if (std::find(before.begin(), before.end(), shown) == before.end()) {
        alert = shown.first;
      }
    }
    if (alert == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_NE(alert, 0u) << "no alert window";
  typeInto(display, alert, "Escape");
  bool alertGone = false;
  for (const auto end = Clock::now() + std::chrono::seconds(20); !alertGone && Clock::now() < end;) {
    const auto shown = topLevels(display);
    alertGone = std::none_of(shown.begin(), shown.end(), [&](const auto& w) { return w.first == alert; });
    if (!alertGone) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  }
  ASSERT_TRUE(alertGone) << "Escape did not answer the alert";
  ASSERT_NE(waitForWindow(display, "Welcome to Lanternfly"), 0u) << "Cancel keeps the sheet";

  typeInto(display, waitForWindow(display, "Welcome to Lanternfly"), "ctrl+q");
  const auto status = app_->wait(kQuitWait);
  ASSERT_TRUE(status) << "Ctrl+Q did not quit while the sheet was up\n" << app_->output();
  EXPECT_EQ(*status, 0) << app_->output();
  EXPECT_NE(app_->output().find("quit requested"), std::string::npos) << app_->output();
}

// Closing the window while the sheet is up quits, as closing the window does
// at any other time; closing the sheet (or Escape on it) closes the sheet
// and the application goes on.
TEST_F(AppSystemTest, ClosingTheWindowQuitsAndClosingTheSheetClosesTheSheet) {
  for (const char* closed : {"Lanternfly", "Welcome to Lanternfly"}) {
    const std::string display = startXvfb();
    ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
    ASSERT_NE(launchToTheSetupSheet(display), 0u) << app_->output();
    const xcb_window_t window = waitForWindow(display, closed);
    ASSERT_NE(window, 0u) << closed;
    askToClose(display, window);
    if (std::string(closed) == "Welcome to Lanternfly") {
      ASSERT_TRUE(app_->waitForText("setup sheet closed by the user", std::chrono::seconds(30))) << app_->output();
      bool sheetGone = false;
      for (const auto end = Clock::now() + std::chrono::seconds(20); !sheetGone && Clock::now() < end;) {
        sheetGone = topLevelWindow(display, closed) == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
      EXPECT_TRUE(sheetGone) << "the sheet stayed";
      EXPECT_FALSE(app_->wait(std::chrono::seconds(2))) << "closing the sheet quit\n" << app_->output();
      EXPECT_EQ(app_->output().find("quit requested"), std::string::npos) << app_->output();
      // Quitting is Ctrl+Q.
      typeInto(display, waitForWindow(display, "Lanternfly"), "ctrl+q");
    }
    ASSERT_TRUE(app_->waitForText("quit requested", std::chrono::seconds(30)))
        << "closing " << closed << " did not ask to quit\n"
        << app_->output();
    // Bounded generously: a quit in the middle of start-up can run into the
    // quit deadline, and a sanitizer build then checks for leaks at exit.
    const auto status = app_->wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << "closing " << closed << " asked to quit, but the process did not end\n" << app_->output();
    EXPECT_EQ(*status, 0) << app_->output();
    for (pid_t daemon : startedDaemons(app_->output())) {
      stopProcess(daemon);
    }
    app_.reset();
    xvfb_.reset();
  }
}

// --help and --version print and exit 0 as other programs do, an unknown
// option exits 2 with the usage: with no display at all, and while an
// instance runs (which they leave alone).
TEST_F(AppSystemTest, HelpAndVersionPrintAndExitWhetherOrNotOneRuns) {
  const auto printsAndExits = [&](const std::string& display) {
    const struct {
      const char* option;
      int status;
      const char* says;
    } cases[] = {{"--help", 0, "Usage: lanternfly"},
                 {"--version", 0, "lanternfly "},
                 {"--bogus", 2, "lanternfly: unknown option '--bogus'"}};
    for (const auto& c : cases) {
      Child asked({LF_APP_PATH, c.option}, appEnvironment(display), true);
      const auto status = asked.wait(std::chrono::seconds(30));
      ASSERT_TRUE(status) << c.option;
      EXPECT_EQ(*status, c.status) << asked.output();
      EXPECT_NE(asked.output().find(c.says), std::string::npos) << asked.output();
      EXPECT_EQ(asked.output().find("already running"), std::string::npos) << asked.output();
    }
  };
  printsAndExits("");
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  Child& first = startApp({install()}, appEnvironment(display));
  ASSERT_TRUE(first.waitForText("window shown", std::chrono::seconds(60))) << first.output();
  printsAndExits(display);
  EXPECT_EQ(first.output().find("another launch asked for the window"), std::string::npos) << first.output();
  // The log is the user's: a private folder and file.
  const fs::path folder = home_ / "state" / "Lanternfly";
  EXPECT_EQ(fs::status(folder).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(folder / "lanternfly.log").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_TRUE(first.wait(kQuitWait)) << first.output();
}

// The uninstall removes everything the install and the application put in
// place: the files the manifest lists (the desktop entry among them), the
// camera daemon and its autostart entry, the log; the settings only when
// asked.
TEST_F(AppSystemTest, TheUninstallRemovesWhatTheInstallAndTheApplicationPutInPlace) {
  const std::string display = startXvfb();
  ASSERT_FALSE(display.empty()) << "Xvfb did not report a display";
  const std::string installed = install();
  // This install's list, before another install from the build tree
  // replaces it.
  const fs::path manifest = home_ / "install_manifest.txt";
  fs::copy_file(fs::path(LF_BUILD_DIR) / "install_manifest.txt", manifest);
  {
    std::ifstream in(manifest);
    const std::string listed((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(listed.find((home_ / ".local/share/applications/studio.quillmere.Lanternfly.desktop").string()),
              std::string::npos)
        << listed;
  }
  Child& app = startApp({installed}, appEnvironment(display));
  ASSERT_TRUE(app.waitForText("window shown", std::chrono::seconds(60))) << app.output();
  ASSERT_TRUE(app.waitForText("marking extension as installed", std::chrono::seconds(120))) << app.output();
  const std::vector<pid_t> daemons = startedDaemons(app.output());
  ASSERT_EQ(::kill(app.pid(), SIGTERM), 0);
  ASSERT_TRUE(app.wait(kQuitWait)) << app.output();
  const fs::path prefix = home_ / ".local";
  ASSERT_TRUE(fs::exists(home_ / "config" / "autostart" / "lanternfly-camd.desktop"));
  ASSERT_TRUE(fs::exists(home_ / "state" / "Lanternfly" / "lanternfly.log"));

  const auto uninstall = [&](std::vector<std::string> extra) {
    std::vector<std::string> argv = {std::string(LF_SOURCE_DIR) + "/scripts/uninstall", "--prefix", prefix.string(),
                                     "--manifest", manifest.string()};
    argv.insert(argv.end(), extra.begin(), extra.end());
    Child run(argv, appEnvironment(""), true);
    const auto status = run.wait(std::chrono::seconds(60));
    EXPECT_TRUE(status && *status == 0) << run.output();
    return run.output();
  };
  uninstall({});
  std::vector<std::string> left;
  for (const auto& entry : fs::recursive_directory_iterator(prefix)) {
    if (!entry.is_directory()) {
      left.push_back(entry.path().string());
    }
  }
  EXPECT_TRUE(left.empty()) << left.size() << " files left, the first " << (left.empty() ? "" : left.front());
  EXPECT_FALSE(fs::exists(prefix / "libexec" / "lanternfly")) << "our own folders go too";
  EXPECT_FALSE(fs::exists(home_ / "config" / "autostart" / "lanternfly-camd.desktop"));
  EXPECT_FALSE(fs::exists(home_ / "state" / "Lanternfly"));
  for (pid_t daemon : daemons) {
    EXPECT_NE(::kill(daemon, 0), 0) << "the daemon " << daemon << " runs on";
    stopProcess(daemon);
  }
  EXPECT_TRUE(fs::exists(home_ / "config" / "Lanternfly" / "settings.json")) << "kept unless asked";
  uninstall({"--purge"});
  EXPECT_FALSE(fs::exists(home_ / "config" / "Lanternfly"));
  EXPECT_FALSE(fs::exists(home_ / "data" / "Lanternfly"));
}

// The uninstall removes only files in the prefix it names, whatever the
// manifest lists: the build tree's manifest is the list of its last install,
// which may have gone to another prefix or another home, and a fresh clone
// has none. Nor does a link lead it out of the prefix. It counts what it
// removed. The decks' saved layouts and the usage records waiting to be sent
// (in ~/.local/share/Lanternfly, beside the install's own share/lanternfly)
// and the settings stay unless purged.
TEST_F(AppSystemTest, TheUninstallRemovesOnlyThePrefixItNamesAndKeepsTheLayouts) {
  const fs::path pristine = home_ / "pristine";
  install(pristine);
  std::vector<fs::path> installed;
  for (const auto& entry : fs::recursive_directory_iterator(pristine)) {
    if (!entry.is_directory() || entry.is_symlink()) {
      installed.push_back(entry.path().lexically_relative(pristine));
    }
  }
  ASSERT_FALSE(installed.empty());
  // Each install a hard-linked copy of the pristine one, with its manifest
  // (the list of the files in it, as `cmake --install` writes it).
  const auto place = [&](const fs::path& prefix) {
    fs::remove_all(prefix);
    fs::create_directories(prefix.parent_path());
    fs::copy(pristine, prefix,
             fs::copy_options::recursive | fs::copy_options::copy_symlinks |
                 fs::copy_options::create_hard_links);
    const fs::path manifest = prefix.parent_path() / (prefix.filename().string() + "-manifest.txt");
    std::ofstream list(manifest);
    for (const fs::path& relative : installed) {
      list << (prefix / relative).string() << "\n";
    }
    return manifest;
  };

  const fs::path home = home_ / "home", prefix = home / ".local";
  const fs::path otherPrefix = home_ / "opt" / "lf2", otherHome = home_ / "home2" / ".local";
  const fs::path layout = prefix / "share" / "Lanternfly" / "sessions" / (std::string(64, 'a') + ".zeph");
  const fs::path record =
      prefix / "share" / "Lanternfly" / "StrideMetrics" / "events" / "00000000000000000001-record.json";
  const fs::path settings = home / ".config" / "Lanternfly" / "settings.json";
  struct Row {
    const char* what;
    std::optional<fs::path> manifestOf; // none: no build tree
    std::optional<fs::path> elsewhere;  // another install that must stay whole
    const char* linkedOut;              // a folder of the prefix that is a link to `elsewhere`'s
    bool purge;
  };
  const Row rows[] = {
      {"the manifest of another prefix", otherPrefix, otherPrefix, nullptr, false},
      {"the manifest of another home", otherHome, otherHome, nullptr, false},
      {"no build tree", std::nullopt, std::nullopt, nullptr, false},
      {"its own manifest", prefix, otherPrefix, nullptr, false},
      {"its own manifest, lib a link out", prefix, otherPrefix, "lib", false},
      {"no build tree, purged", std::nullopt, std::nullopt, nullptr, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    fs::remove_all(home);
    fs::remove_all(otherHome.parent_path());
    const fs::path ownManifest = place(prefix);
    std::optional<fs::path> manifest;
    if (row.elsewhere) {
      const fs::path elsewhereManifest = place(*row.elsewhere);
      manifest = row.manifestOf == row.elsewhere ? elsewhereManifest : ownManifest;
    } else if (row.manifestOf) {
      manifest = ownManifest;
    }
    size_t expectedRemoved = installed.size();
    if (row.linkedOut != nullptr) {
      fs::remove_all(prefix / row.linkedOut);
      fs::create_directory_symlink(*row.elsewhere / row.linkedOut, prefix / row.linkedOut);
      for (const fs::path& relative : installed) {
        expectedRemoved -= *relative.begin() == row.linkedOut ? 1 : 0;
      }
    }
    for (const fs::path& kept : {layout, record, settings}) {
      fs::create_directories(kept.parent_path());
      std::ofstream(kept) << "{}";
    }

    std::vector<std::string> argv = {std::string(LF_SOURCE_DIR) + "/scripts/uninstall", "--prefix",
                                     prefix.string()};
    if (manifest) {
      argv.insert(argv.end(), {"--manifest", manifest->string()});
    }
    if (row.purge) {
      argv.push_back("--purge");
    }
    Child run(argv,
              environmentWith({"HOME=" + home.string(), "XDG_RUNTIME_DIR=" + (home_ / "runtime").string()}),
              true);
    const auto status = run.wait(std::chrono::seconds(60));
    ASSERT_TRUE(status) << run.output();
    EXPECT_EQ(*status, 0) << run.output();
    EXPECT_NE(run.output().find("removed " + std::to_string(expectedRemoved) + " files installed in " +
                                prefix.string() + "\n"),
              std::string::npos)
        << run.output();

    std::vector<std::string> left, lost;
    for (const fs::path& relative : installed) {
      if (fs::exists(fs::symlink_status(prefix / relative)) &&
          (row.linkedOut == nullptr || *relative.begin() != row.linkedOut)) {
        left.push_back(relative.string());
      }
      if (row.elsewhere && !fs::exists(fs::symlink_status(*row.elsewhere / relative))) {
        lost.push_back(relative.string());
      }
    }
    EXPECT_TRUE(left.empty()) << left.size() << " files left in the prefix, the first " << left.front();
    EXPECT_TRUE(lost.empty()) << lost.size() << " files of the other install gone, the first "
                              << lost.front();
    for (const fs::path& kept : {layout, record, settings}) {
      EXPECT_EQ(fs::exists(kept), !row.purge) << kept;
    }
    if (!row.purge) {
      EXPECT_NE(run.output().find(
                    "kept your decks' saved layouts (1) and the usage records waiting to be sent (1) in " +
                    (prefix / "share" / "Lanternfly").string()),
                std::string::npos)
          << run.output();
    }
  }
}

// No display, or a display that nothing answers at: one line, exit 1 (never
// Qt's abort).
TEST_F(AppSystemTest, WithoutADisplayItSaysSoInOneLineAndExits1) {
  // A display number with no server behind it.
  int unused = 99;
  while (fs::exists("/tmp/.X11-unix/X" + std::to_string(unused)) ||
         fs::exists("/tmp/.X" + std::to_string(unused) + "-lock")) {
    ++unused;
  }
  for (const std::string& display : {std::string(), ":" + std::to_string(unused)}) {
    Child& app = startApp({LF_APP_PATH}, appEnvironment(display), true);
    ASSERT_GT(app.pid(), 0);
    const auto status = app.wait(std::chrono::seconds(30));
    ASSERT_TRUE(status) << display;
    EXPECT_EQ(*status, 1) << display << "\n" << app.output();
    const std::string& out = app.output();
    EXPECT_NE(out.find("no display"), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
  }
}

} // namespace
