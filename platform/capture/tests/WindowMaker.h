/*
 * Creates, recolours and destroys X11 windows, and holds each call until the server has handled it
 * or a time limit passes. WindowCanvas does the work over its own connection. WindowMakerProcess
 * offers much the same calls, but sends each as one fixed-size Command over a socket pair to a
 * forked child, which runs a WindowCanvas and answers with one number. Requests and replies
 * strictly alternate. Window ids are valid across the whole X server, so a test can use an id from
 * the child on its own connection.
 */
#pragma once
// Makes real X11 windows with known pixels for capture tests, either in this
// process (windows owned by the test's own pid: "ours") or in a forked child
// process (another application's windows). Pixels are window background
// colours, which the server repaints by itself, so no drawing loop is needed.
// Header-only so any test folder can use it.

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <xcb/xcb.h>

namespace lanternfly::testing {

// Positions and sizes are narrowed to 16 bits when the window is created. An empty type leaves
// _NET_WM_WINDOW_TYPE unset.
struct WindowSpec {
  int x = 0;
  int y = 0;
  int width = 200;
  int height = 150;
  uint32_t rgb = 0x808080;
  std::string instance = "app";
  std::string wmClass = "App"; // empty: no WM_CLASS
  std::string title = "Window";
  bool hasTitle = true;
  bool overrideRedirect = false;
  std::string type; // "", "normal", "dialog", "dock"
};

// The windows of one X connection.
class WindowCanvas final {
public:
  explicit WindowCanvas(const std::string& display) {
    c_ = xcb_connect(display.c_str(), nullptr);
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  }
  ~WindowCanvas() { xcb_disconnect(c_); }
  WindowCanvas(const WindowCanvas&) = delete;
  WindowCanvas& operator=(const WindowCanvas&) = delete;

  bool ok() const { return xcb_connection_has_error(c_) == 0; }
  xcb_connection_t* connection() const { return c_; }
  xcb_window_t root() const { return screen_->root; }

  uint32_t create(const WindowSpec& s) {
    const xcb_window_t w = xcb_generate_id(c_);
    // The server reads these values in the order of the mask bits, lowest first, so the background
    // pixel must come before override-redirect. The rgb goes in as a raw pixel, which gives that
    // colour where the root visual lays pixels out as 0xRRGGBB.
    const uint32_t values[] = {s.rgb, s.overrideRedirect ? 1u : 0u};
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, screen_->root, static_cast<int16_t>(s.x), static_cast<int16_t>(s.y),
                      static_cast<uint16_t>(s.width), static_cast<uint16_t>(s.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    if (!s.wmClass.empty()) {
      // WM_CLASS is two strings, each ended by a zero byte, and the length counts both zeros:
      // "app" and "App" make 8 bytes.
      std::string cls = s.instance + '\0' + s.wmClass + '\0';
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                          static_cast<uint32_t>(cls.size()), cls.data());
    }
    if (s.hasTitle) {
      setTitle(w, s.title);
    }
    if (!s.type.empty()) {
      // "dock" becomes _NET_WM_WINDOW_TYPE_DOCK. The properties are set before the window is
      // mapped, so a window manager that reads them on mapping finds them there.
      const xcb_atom_t t = atom("_NET_WM_WINDOW_TYPE_" + upper(s.type));
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32, 1, &t);
    }
    xcb_map_window(c_, w);
    waitViewable(w);
    return w;
  }

  // The position is relative to the parent. A child is viewable only while its ancestors are
  // mapped too; under an unmapped parent this waits out the full limit and still returns the id.
  uint32_t addChild(uint32_t parent, int x, int y, int width, int height, uint32_t rgb) {
    const xcb_window_t w = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, w, parent, static_cast<int16_t>(x), static_cast<int16_t>(y),
                      static_cast<uint16_t>(width), static_cast<uint16_t>(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen_->root_visual, XCB_CW_BACK_PIXEL, &rgb);
    xcb_map_window(c_, w);
    waitViewable(w);
    return w;
  }

  void setTitle(uint32_t w, const std::string& title) {
    xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w, atom("_NET_WM_NAME"), atom("UTF8_STRING"), 8,
                        static_cast<uint32_t>(title.size()), title.data());
    sync();
  }

  // Repaints the window in a new colour (one change the server reports).
  void setColor(uint32_t w, uint32_t rgb) {
    xcb_change_window_attributes(c_, w, XCB_CW_BACK_PIXEL, &rgb);
    // A new background pixel alone repaints nothing; the clear does. Zero width and height reach
    // to the window's right and bottom edges.
    xcb_clear_area(c_, 0, w, 0, 0, 0, 0);
    sync();
  }

  void destroy(uint32_t w) {
    xcb_destroy_window(c_, w);
    sync();
  }

  // Creates the atom if the server doesn't know the name yet, and returns XCB_ATOM_NONE when no
  // reply comes.
  xcb_atom_t atom(const std::string& name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(name.size()), name.c_str()), nullptr);
    const xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    std::free(r);
    return a;
  }

  // The server handles one connection's requests in order, so once this reply is here, the
  // requests sent before it have been processed.
  void sync() { std::free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

private:
  static std::string upper(std::string s) {
    for (char& ch : s) {
      ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    }
    return s;
  }
  // A round trip isn't enough after mapping, since a window manager may take over the map request
  // and carry it out later. So this polls every 2 ms for up to two seconds, then returns without
  // reporting a timeout.
  void waitViewable(xcb_window_t w) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < deadline) {
      xcb_get_window_attributes_reply_t* r =
          xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
      const bool viewable = r && r->map_state == XCB_MAP_STATE_VIEWABLE;
      std::free(r);
      if (viewable) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
};

// A WindowCanvas in a forked child process: its windows belong to another pid.
class WindowMakerProcess final {
public:
  static std::unique_ptr<WindowMakerProcess> spawn(const std::string& display) {
    int sv[2];
    // SOCK_SEQPACKET keeps message boundaries, so one recv takes exactly one Command or one reply.
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv) != 0) {
      return nullptr;
    }
    const pid_t pid = fork();
    if (pid < 0) {
      return nullptr;
    }
    if (pid == 0) {
      // If the child kept its copy of the parent's end, its own recv would not see the socket
      // close.
      close(sv[0]);
      serve(display, sv[1]);
      // _exit skips the exit handlers and the flushing of stdio buffers that the child inherited
      // from the test process.
      _exit(0);
    }
    close(sv[1]);
    return std::unique_ptr<WindowMakerProcess>(new WindowMakerProcess(pid, sv[0]));
  }

  ~WindowMakerProcess() {
    close(fd_); // the child leaves when its socket closes
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Zero means the child is still running. After five seconds it is killed, and the blocking
    // waitpid then reaps it.
    while (waitpid(pid_, nullptr, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  WindowMakerProcess(const WindowMakerProcess&) = delete;
  WindowMakerProcess& operator=(const WindowMakerProcess&) = delete;

  pid_t pid() const { return pid_; }

  uint32_t create(const WindowSpec& s) {
    // Zero-filled because copy() relies on it to end the strings.
    Command c{};
    c.op = Op::Create;
    c.x = s.x;
    c.y = s.y;
    c.width = s.width;
    c.height = s.height;
    c.rgb = s.rgb;
    c.overrideRedirect = s.overrideRedirect;
    c.hasTitle = s.hasTitle;
    copy(c.instance, s.instance);
    copy(c.wmClass, s.wmClass);
    copy(c.title, s.title);
    copy(c.type, s.type);
    return call(c);
  }
  uint32_t addChild(uint32_t parent, int x, int y, int width, int height, uint32_t rgb) {
    Command c{};
    c.op = Op::AddChild;
    c.window = parent;
    c.x = x;
    c.y = y;
    c.width = width;
    c.height = height;
    c.rgb = rgb;
    return call(c);
  }
  void setColor(uint32_t w, uint32_t rgb) {
    Command c{};
    c.op = Op::SetColor;
    c.window = w;
    c.rgb = rgb;
    call(c);
  }
  void destroy(uint32_t w) {
    Command c{};
    c.op = Op::Destroy;
    c.window = w;
    call(c);
  }

private:
  enum class Op : uint32_t { Create, AddChild, SetColor, Destroy };
  // Sent as raw bytes, so it must hold plain values only: a std::string member would carry a
  // pointer that means nothing in the other process.
  struct Command {
    Op op;
    uint32_t window;
    int x, y, width, height;
    uint32_t rgb;
    bool overrideRedirect, hasTitle;
    char instance[64], wmClass[64], title[128], type[32];
  };
  // Writes at most N - 1 bytes and leaves the last one as it was, which is why the Command must
  // start zeroed. A 200-byte title arrives as its first 127 bytes.
  template <size_t N> static void copy(char (&dst)[N], const std::string& s) {
    std::strncpy(dst, s.c_str(), N - 1);
  }

  WindowMakerProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}

  // Returns the child's answer, or 0 when sending fails, nothing comes within five seconds or the
  // reply has the wrong size. That limit exceeds the two seconds waitViewable may take.
  // MSG_NOSIGNAL turns a dead child into an error here instead of a SIGPIPE that would end the
  // test.
  uint32_t call(const Command& c) {
    if (send(fd_, &c, sizeof c, MSG_NOSIGNAL) != sizeof c) {
      return 0;
    }
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 5000) != 1) {
      return 0;
    }
    uint32_t reply = 0;
    return recv(fd_, &reply, sizeof reply, 0) == sizeof reply ? reply : 0;
  }

  static void serve(const std::string& display, int fd) {
    // Connecting here, after the fork, makes the X client the child, so the windows belong to its
    // pid.
    WindowCanvas canvas(display);
    Command c{};
    while (recv(fd, &c, sizeof c, 0) == sizeof c) {
      // Operations that make no window answer 1, since 0 means failure to call(). The answer goes
      // out only after the canvas method has returned.
      uint32_t reply = 1;
      switch (c.op) {
      case Op::Create: {
        WindowSpec s;
        s.x = c.x;
        s.y = c.y;
        s.width = c.width;
        s.height = c.height;
        s.rgb = c.rgb;
        s.overrideRedirect = c.overrideRedirect;
        s.hasTitle = c.hasTitle;
        s.instance = c.instance;
        s.wmClass = c.wmClass;
        s.title = c.title;
        s.type = c.type;
        reply = canvas.create(s);
        break;
      }
      case Op::AddChild:
        reply = canvas.addChild(c.window, c.x, c.y, c.width, c.height, c.rgb);
        break;
      case Op::SetColor:
        canvas.setColor(c.window, c.rgb);
        break;
      case Op::Destroy:
        canvas.destroy(c.window);
        break;
      }
      send(fd, &reply, sizeof reply, MSG_NOSIGNAL);
    }
  }

  const pid_t pid_;
  const int fd_;
};

} // namespace lanternfly::testing
